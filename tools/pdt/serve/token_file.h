// The login token of `pdt serve`: new at every start, from the system's
// random source, and a file only the user can read that hands it to the
// user's programs (the token on its first line, the login address on its
// second); beside it the page that sends a browser on to the login address;
// and the service's log file, the user's alone too. Per system (posix/,
// win32/).
#pragma once

#include <cstdio>
#include <string>

namespace pdt::cli {

// 32 random bytes as 64 hex digits; empty when the system's source cannot
// be read.
std::string RandomToken();
// Where the token goes when --token-file does not say: one file per port,
// so that two services never write the same file.
std::string DefaultTokenFile(int port);
// The same for the help text, the port as PORT: where DefaultTokenFile looks
// and in what order.
std::string DefaultTokenFilePlaces();

// The page that opens the login address, beside the token file:
// "pdt-serve-8642.token" -> "pdt-serve-8642.html" (any other name: ".html"
// added).
inline std::string OpenerPageFile(const std::string& tokenFile) {
    constexpr char kToken[] = ".token";
    const size_t n = sizeof kToken - 1;
    if (tokenFile.size() > n && tokenFile.compare(tokenFile.size() - n, n, kToken) == 0) {
        return tokenFile.substr(0, tokenFile.size() - n) + ".html";
    }
    return tokenFile + ".html";
}
// Writes `text` into a new file only the user can read, beside `path`, and
// renames it over `path`: no moment when another user could read it, no half
// file. False, with the reason, when it cannot.
bool WriteTokenFile(const std::string& path, const std::string& text, std::string& problem);
// The access the token file is given: "0600" on POSIX, the access list on
// Windows in the system's text form (D:P(A;;FA;;;S-1-5-21-...), the user alone).
std::string TokenFileAccess();
// At the service's end: removes the token file and the page beside it
// (OpenerPageFile), each only while it still holds `token`: another
// service may have written the file since.
void RemoveTokenFiles(const std::string& tokenFile, const std::string& token);

// Whether the user who runs this alone may open `path`: owner and mode 0600 on
// POSIX; on Windows an access list of its own (not inherited) with one entry,
// for that user. `found` describes what is there (for a test's message).
bool OnlyUserMayOpen(const std::string& path, std::string& found);

// The log file of --log, opened to append: made the user's alone (mode 0600;
// on Windows the token file's access list), an existing one of the user's
// narrowed to that too, one of another user's refused (that user could read
// it). A device or pipe (/dev/stderr) is taken as it is. Nothing, with the
// reason, when it cannot be.
std::FILE* OpenPrivateLog(const std::string& path, std::string& problem);

}  // namespace pdt::cli
