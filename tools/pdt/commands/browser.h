// `pdt serve --open`: the login address opened in the user's browser, per
// system (xdg-open; on Windows the shell, as the Start menu's "Web bridge").
#pragma once

#include <string>

namespace pdt::cli {

// False, with the reason, when the browser could not be asked.
bool OpenInBrowser(const std::string& address, std::string& problem);

}  // namespace pdt::cli
