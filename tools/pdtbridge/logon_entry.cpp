/*
 * Reads and writes the per-user registry values that hold the bridge's chosen port and options and
 * its Run-key logon entry, and builds the command lines that start the bridge. NormalisePort
 * checks ports taken from the registry. QuoteArgument escapes each option for the line that
 * ServeCommandLine builds. InstallLogonEntry stores the choice before the Run value, and
 * RemoveLogonEntry deletes the Run value first. Registry failures come back as false, with a
 * readable message in `problem`.
 */
#include "logon_entry.h"

#include <windows.h>

#include <cwctype>

namespace pdtbridge {
namespace {

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// FormatMessageW allocates the text; when it has none for the code, "error N" stands in, and the
// trailing line break is trimmed so the message fits on one line.
std::wstring SystemMessage(LONG code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : L"error " + std::to_wstring(code);
    LocalFree(text);
    while (!message.empty() && std::iswspace(message.back())) message.pop_back();
    return message;
}

bool SetString(const wchar_t* key, const wchar_t* name, const std::wstring& value,
               std::wstring& problem) {
    // The size is in bytes and counts the terminating null: "COM3" is 5 wide characters, 10 bytes.
    const LONG status = RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(),
                                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    if (status == ERROR_SUCCESS) return true;
    problem = std::wstring(L"HKEY_CURRENT_USER\\") + key + L": " + SystemMessage(status);
    return false;
}

bool DeleteValue(const wchar_t* key, const wchar_t* name, std::wstring& problem) {
    const LONG status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
    // A missing key or value is what removing wants.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return true;
    problem = std::wstring(L"HKEY_CURRENT_USER\\") + key + L": " + SystemMessage(status);
    return false;
}

}  // namespace

std::optional<std::wstring> NormalisePort(const std::wstring& text) {
    // Four to six characters leave one to three digits after "COM": "com12" gives "COM12", while
    // "COM0", "COM03", "COM257" and "COM3 " (its space fails the digit test) are refused.
    if (text.size() < 4 || text.size() > 6) return std::nullopt;
    std::wstring prefix = text.substr(0, 3);
    for (auto& c : prefix) c = static_cast<wchar_t>(std::towupper(c));
    if (prefix != L"COM") return std::nullopt;
    const std::wstring digits = text.substr(3);
    // A leading zero is refused, so each port has a single spelling.
    if (digits[0] == L'0') return std::nullopt;
    int number = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        number = number * 10 + (c - L'0');
    }
    if (number > 256) return std::nullopt;
    return L"COM" + digits;
}

std::wstring ThisProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit makes GetModuleFileNameW return the full buffer size, so only a
        // shorter length means the whole path was read; otherwise the buffer doubles (260, 520,
        // and so on) and the call is repeated.
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring BesideThisProgram(const std::wstring& name) {
    const std::wstring self = ThisProgramPath();
    const size_t slash = self.find_last_of(L"\\/");
    // "C:\Tools\pdtbridge.exe" and "pdt.exe" give "C:\Tools\pdt.exe"; a path without a separator
    // yields the bare name.
    return (slash == std::wstring::npos ? std::wstring() : self.substr(0, slash + 1)) + name;
}

std::wstring QuoteArgument(const std::wstring& argument) {
    // An empty argument still gets quotes, so it counts as one argument.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    // Backslashes are themselves except before a quote, where each is
    // doubled and the quote escaped; those before the closing quote doubled.
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Trace: a\"b becomes "a\\\"b", because the one pending backslash before the quote turns
        // into three, followed by the quote.
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::wstring ServeCommandLine(const std::wstring& pdtExe, const std::wstring& port,
                              const std::vector<std::wstring>& options) {
    // The bridge's own options (its listening address, its token file) keep
    // their defaults, which the Start menu's "Web bridge" entry relies on to
    // find the running bridge (login_address.h); the download options and
    // --allow-origin are the user's.
    std::wstring command = Quoted(pdtExe) + L" serve " + port;
    // Each option passes QuoteArgument, so one containing spaces stays one argument; the port goes
    // in unquoted, so it has to be one that NormalisePort returned.
    for (const std::wstring& option : options) command += L" " + QuoteArgument(option);
    return command;
}

std::wstring LogonCommandLine(const std::wstring& launcherExe, const std::wstring& port) {
    return Quoted(launcherExe) + L" start " + port;
}

std::optional<std::wstring> ChosenPort() {
    wchar_t value[64];
    // The size is in bytes, 128 for 64 characters; a longer stored value fails the read and gives
    // none, and a value that reads is checked again, so a hand-edited entry with a space or quote
    // is dropped.
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kChoiceKey, L"Port", RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return NormalisePort(value);
}

std::vector<std::wstring> ChosenOptions() {
    std::vector<std::wstring> options;
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kChoiceKey, L"Options", RRF_RT_REG_MULTI_SZ, nullptr,
                     nullptr, &size) != ERROR_SUCCESS ||
        size == 0) {
        return options;
    }
    // The first call only measures; the extra character guarantees a terminating null even if the
    // stored list lacks its final ones, and a list that grows between the two calls makes the
    // second fail.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, kChoiceKey, L"Options", RRF_RT_REG_MULTI_SZ, nullptr,
                     text.data(), &size) != ERROR_SUCCESS) {
        return options;
    }
    // Walks the null-separated strings up to the first empty one: "--ini=C:\x", "foo", then the
    // empty end yields only "--ini=C:\x", since "foo" lacks the "--".
    for (size_t pos = 0; pos < text.size() && text[pos] != L'\0';) {
        const size_t end = text.find(L'\0', pos);
        const std::wstring option = text.substr(pos, end - pos);
        if (option.rfind(L"--", 0) == 0) options.push_back(option);
        pos = end + 1;
    }
    return options;
}

bool InstallLogonEntry(const std::wstring& launcherExe, const std::wstring& port,
                       const std::optional<std::vector<std::wstring>>& options,
                       std::wstring& problem) {
    // std::nullopt leaves the stored options as they are; an empty list deletes the value.
    if (options) {
        if (options->empty()) {
            if (!DeleteValue(kChoiceKey, L"Options", problem)) return false;
        } else {
            std::wstring list;
            // Each option ends in a null and one more closes the list: {"--a", "--bc"} gives 10
            // wide characters, 20 bytes.
            for (const std::wstring& option : *options) list += option + L'\0';
            list += L'\0';
            const LONG status = RegSetKeyValueW(
                HKEY_CURRENT_USER, kChoiceKey, L"Options", REG_MULTI_SZ, list.c_str(),
                static_cast<DWORD>(list.size() * sizeof(wchar_t)));
            if (status != ERROR_SUCCESS) {
                problem = std::wstring(L"HKEY_CURRENT_USER\\") + kChoiceKey + L": " +
                          SystemMessage(status);
                return false;
            }
        }
    }
    // The && chain stops at the first failure and leaves values already written in place; the Run
    // value comes last, so the logon entry appears only once the port it names is stored.
    return SetString(kChoiceKey, L"Autostart", L"1", problem) &&
           SetString(kChoiceKey, L"Port", port, problem) &&
           SetString(kRunKey, kRunValue, LogonCommandLine(launcherExe, port), problem);
}

bool RemoveLogonEntry(std::wstring& problem) {
    if (!DeleteValue(kRunKey, kRunValue, problem)) return false;
    // The choice's key holds nothing else; its parent (the dialogs' window
    // positions live there too) stays.
    const LONG status = RegDeleteKeyW(HKEY_CURRENT_USER, kChoiceKey);
    // RegDeleteKeyW removes only a key without subkeys; a key already gone counts as removed.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return true;
    problem = std::wstring(L"HKEY_CURRENT_USER\\") + kChoiceKey + L": " + SystemMessage(status);
    return false;
}

}  // namespace pdtbridge
