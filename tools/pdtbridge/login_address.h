// Where the Start menu's "Web bridge" entry finds the running bridge's login
// address: the bridge (`pdt.exe serve`) writes its token file into the user's
// local application data, with the page's login address
// (http://127.0.0.1:PORT/?token=...) on a line of its own, and beside it a
// page that sends a browser on to that address (pdt-serve-PORT.html). The
// browser is given the page's path: a browser's command line is readable by
// the PC's other users, so the token never goes on one.
//
// This is the one place that knows the token file's folder and form: adjust it
// here when the bridge's token file changes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pdtbridge {

// %LOCALAPPDATA%\Zebex PDT: the folder of the bridge's token files and of the
// output of a bridge started by pdtbridge (bridge.log).
std::filesystem::path BridgeFolder();

// The login address in the newest "*.token" file of `folder`: its first line
// that is an http address on this PC (127.0.0.1, localhost or [::1]); nothing
// else is opened, whatever the file holds. None when no file has one.
std::optional<std::string> FindLoginAddress(const std::filesystem::path& folder);

// The page beside the newest token file of `folder` that holds a login
// address on this PC (FindLoginAddress's): "pdt-serve-8642.token" ->
// "pdt-serve-8642.html". None when no such file has its page.
std::optional<std::filesystem::path> FindLoginPage(const std::filesystem::path& folder);

// Opens `page` (an .html file, as FindLoginPage gives it) in the user's
// browser; 0 on success, else the shell's error number.
int OpenInBrowser(const std::filesystem::path& page);

}  // namespace pdtbridge
