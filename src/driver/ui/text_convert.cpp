/*
 * Converts between byte strings in a given code page and UTF-16 with the two-pass Win32 calls: the
 * first pass asks for the length, and the second fills a buffer of that size.
 */
#include "driver/ui/text_convert.h"

#include <windows.h>

namespace pdt::ui {

std::wstring CodePageToWide(UINT codePage, std::string_view bytes) {
    // Empty input returns early, since a zero input size makes the conversion call fail.
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    // A failed first pass gives length 0, so the result is an empty string.
    if (length > 0) MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), length);
    return wide;
}

std::wstring Utf8ToWide(std::string_view text) {
    return CodePageToWide(CP_UTF8, text);
}

std::wstring AnsiToWide(std::string_view bytes) {
    return CodePageToWide(CP_ACP, bytes);
}

std::string WideToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

}  // namespace pdt::ui
