/*
 * Finds the running web bridge's login address and its page among token files, and opens that page
 * in the browser. TokenFiles orders a folder's ".token" files newest first. AddressIn takes the
 * first line of a file that IsLocalAddress accepts. FindLoginAddress and FindLoginPage walk that
 * order, and FindLoginPage also needs the ".html" file of the same name. Only a page path is
 * passed to the shell.
 */
#include "login_address.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

namespace pdtbridge {
namespace {

bool IsLocalAddress(const std::string& line) {
    for (const char* start : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
        if (line.rfind(start, 0) != 0) continue;
        // Nothing that a shell or a browser would read as a second argument.
        return std::none_of(line.begin(), line.end(), [](unsigned char c) {
            // Spaces, control characters, quotes and any byte from 0x7F up (so every non-ASCII
            // UTF-8 byte) fail the whole line.
            return c <= ' ' || c == '"' || c >= 0x7F;
        });
    }
    return false;
}

}  // namespace

std::filesystem::path BridgeFolder() {
    wchar_t* local = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
        folder = std::filesystem::path(local) / L"Zebex PDT";
    }
    // The buffer is freed whether or not the call succeeded; on failure the result is an empty
    // path.
    CoTaskMemFree(local);
    return folder;
}

namespace {

// The token files of `folder`, the newest first: an older file may be left
// by a bridge that has ended.
std::vector<std::filesystem::directory_entry> TokenFiles(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::directory_entry> tokens;
    // A missing or unreadable folder sets `error` and yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == L".token" && entry.is_regular_file(error)) {
            tokens.push_back(entry);
        }
    }
    std::sort(tokens.begin(), tokens.end(), [](const auto& a, const auto& b) {
        std::error_code ignored;
        return a.last_write_time(ignored) > b.last_write_time(ignored);
    });
    return tokens;
}

std::optional<std::string> AddressIn(const std::filesystem::path& tokenFile) {
    std::ifstream file(tokenFile);
    std::string line;
    while (std::getline(file, line)) {
        // Token files with CRLF endings would otherwise leave a '\r' at the end of each line,
        // which IsLocalAddress refuses.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (IsLocalAddress(line)) return line;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> FindLoginAddress(const std::filesystem::path& folder) {
    for (const auto& token : TokenFiles(folder)) {
        if (auto address = AddressIn(token.path())) return address;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> FindLoginPage(const std::filesystem::path& folder) {
    for (const auto& token : TokenFiles(folder)) {
        // A token file without its page does not end the search; older files that have both are
        // still tried.
        if (!AddressIn(token.path())) continue;
        std::filesystem::path page = token.path();
        page.replace_extension(L".html");
        std::error_code error;
        if (std::filesystem::is_regular_file(page, error)) return page;
    }
    return std::nullopt;
}

int OpenInBrowser(const std::filesystem::path& page) {
    std::error_code error;
    if (page.extension() != L".html" || !std::filesystem::is_regular_file(page, error)) {
        return ERROR_FILE_NOT_FOUND;
    }
    const auto opened = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success as a value above 32 and failure as an error number of 32 or
    // less.
    return opened > 32 ? 0 : static_cast<int>(opened);
}

}  // namespace pdtbridge
