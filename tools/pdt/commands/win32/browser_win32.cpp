/*
 * Opens a page in the user's browser through the bridge's shell call, turning a nonzero error
 * number from it into a message for the caller.
 */
#include <filesystem>
#include <string>

#include "commands/browser.h"
#include "login_address.h"
#include "platform/win32/utf16.h"

namespace pdt::cli {

bool OpenInBrowser(const std::string& page, std::string& problem) {
    if (const int error = pdtbridge::OpenInBrowser(std::filesystem::path(Utf8ToWide(page)))) {
        problem = "the shell answered error " + std::to_string(error);
        return false;
    }
    return true;
}

}  // namespace pdt::cli
