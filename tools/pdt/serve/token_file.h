// The login token of `pdt serve`: new at every start, from the system's
// random source, and a file only the user can read that hands it to the
// user's programs (the token on its first line, the login address on its
// second). Per system (posix/, win32/).
#pragma once

#include <string>

namespace pdt::cli {

// 32 random bytes as 64 hex digits; empty when the system's source cannot
// be read.
std::string RandomToken();
// Where the token goes when --token-file does not say: one file per port,
// so that two services never write the same file.
std::string DefaultTokenFile(int port);
// Writes `text` into a new file only the user can read, beside `path`, and
// renames it over `path`: no moment when another user could read it, no half
// file. False, with the reason, when it cannot.
bool WriteTokenFile(const std::string& path, const std::string& text, std::string& problem);
// The access the token file is given: "0600" on POSIX, the access list on
// Windows in the system's text form (D:P(A;;FA;;;S-1-5-21-...), the user alone).
std::string TokenFileAccess();
// Whether the user who runs this alone may open `path`: owner and mode 0600 on
// POSIX; on Windows an access list of its own (not inherited) with one entry,
// for that user. `found` describes what is there (for a test's message).
bool OnlyUserMayOpen(const std::string& path, std::string& found);

}  // namespace pdt::cli
