#include <windows.h>

#include <iterator>
#include <string>
#include <system_error>

#include "platform/system_text.h"
#include "platform/win32/windows_error.h"

namespace pdt {

std::string WindowsErrorText(DWORD code) {
    wchar_t words[512] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, words, static_cast<DWORD>(std::size(words)),
                                  nullptr);
    while (length > 0 && (words[length - 1] == L'\r' || words[length - 1] == L'\n' ||
                          words[length - 1] == L' ' || words[length - 1] == L'.')) {
        --length;
    }
    std::string text = "error " + std::to_string(code);
    if (length == 0) return text;
    const int size = WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) return text;
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(length), utf8.data(), size, nullptr,
                        nullptr);
    return text + ": " + utf8;
}

WindowsError::WindowsError(const std::string& call, DWORD code)
    : std::runtime_error(call + " failed: " + WindowsErrorText(code)), code_(code) {}

// libstdc++ words a std::system_error as "CONTEXT: MESSAGE" (or MESSAGE alone),
// MESSAGE being code().message(): the context is ours, the message is the
// runtime's ANSI text and is worded anew.
std::string ExceptionText(const std::exception& error) {
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    if (!system || system->code().category() != std::system_category()) return error.what();
    std::string context = system->what();
    const std::string message = system->code().message();
    if (context.size() >= message.size() &&
        context.compare(context.size() - message.size(), message.size(), message) == 0) {
        context.erase(context.size() - message.size());
    } else {
        context.clear();  // worded some other way: nothing of it can be trusted to be UTF-8
    }
    return context + WindowsErrorText(static_cast<DWORD>(system->code().value()));
}

}  // namespace pdt
