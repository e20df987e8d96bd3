// `pdt serve --open`: the page that sends the browser on to the login
// address (a file beside the token file, the user's alone) opened in the
// user's browser, per system (xdg-open; on Windows the shell, as the Start
// menu's "Web bridge"). The browser's command line names the file, never the
// token: other users of the PC can read a command line.
#pragma once

#include <string>

namespace pdt::cli {

// False, with the reason, when the browser could not be asked.
bool OpenInBrowser(const std::string& page, std::string& problem);

}  // namespace pdt::cli
