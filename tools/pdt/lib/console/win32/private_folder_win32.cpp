// A new folder under the user's %TEMP% (GetTempPathW), which only that user
// and the administrators may enter; the name is drawn at random and a folder
// that exists already is never taken over (CreateDirectoryW fails on it).
#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <cstdio>

#include "lib/console/private_folder.h"
#include "platform/win32/utf16.h"
#include "platform/win32/windows_error.h"

namespace pdt::cli {

namespace fs = std::filesystem;

namespace {

// `wide` in the ANSI code page, or nothing when a letter has no ANSI form.
// Where the ANSI code page is UTF-8 (Windows' "Use Unicode UTF-8" option),
// every letter has one.
bool ToAnsi(const std::wstring& wide, std::string& ansi) {
    if (wide.empty()) return false;
    if (GetACP() == CP_UTF8) {
        ansi = WideToUtf8(wide);
        return !ansi.empty();
    }
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(),
                                         static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy) return false;
    ansi.assign(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), static_cast<int>(wide.size()),
                        ansi.data(), size, nullptr, &lossy);
    return !lossy;
}

std::wstring RandomName() {
    unsigned char bytes[8] = {};
    BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    wchar_t text[2 * sizeof bytes + 1];
    for (size_t i = 0; i < sizeof bytes; ++i) {
        std::swprintf(text + 2 * i, 3, L"%02x", bytes[i]);
    }
    return text;
}

}  // namespace

PrivateFolder::PrivateFolder(const std::string& prefix) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
        throw PrivateFolderError("cannot find the temporary folder (%TEMP%): " +
                                 WindowsErrorText(GetLastError()));
    }
    const std::wstring base(temp, length);
    const std::wstring widePrefix = Utf8ToWide(prefix);
    DWORD error = ERROR_ALREADY_EXISTS;
    std::wstring path;
    for (int attempt = 0; attempt < 16 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        path = base + widePrefix + RandomName();
        error = CreateDirectoryW(path.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        throw PrivateFolderError("cannot make a temporary folder in " +
                                 WideToUtf8(base) + ": " +
                                 WindowsErrorText(error));
    }
    path_ = fs::path(path);
    if (ToAnsi(path, narrowPath_)) return;
    // A user name the ANSI code page cannot spell: the short name is ASCII.
    wchar_t shortPath[MAX_PATH + 1];
    const DWORD shortLength = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH + 1);
    if (shortLength == 0 || shortLength > MAX_PATH ||
        !ToAnsi(std::wstring(shortPath, shortLength), narrowPath_)) {
        std::error_code ec;
        fs::remove(path_, ec);
        throw PrivateFolderError("the temporary folder " + WideToUtf8(path) +
                                 " has no name in the system's code page; set TEMP to a folder "
                                 "whose path is in Latin letters");
    }
}

}  // namespace pdt::cli
