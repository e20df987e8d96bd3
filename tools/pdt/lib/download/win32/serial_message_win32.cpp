#include "lib/download/serial_message.h"

namespace pdt::cli {

// The system's texts are in the user's language on Windows: no fix is
// matched against them.
std::string FixForSystemReason(const std::string&) {
    return {};
}

}  // namespace pdt::cli
