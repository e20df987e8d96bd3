#include <string>

#include "commands/browser.h"
#include "login_address.h"

namespace pdt::cli {

bool OpenInBrowser(const std::string& address, std::string& problem) {
    if (const int error = pdtbridge::OpenInBrowser(address)) {
        problem = "the shell answered error " + std::to_string(error);
        return false;
    }
    return true;
}

}  // namespace pdt::cli
