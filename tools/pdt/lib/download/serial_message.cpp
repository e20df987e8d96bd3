#include "lib/download/serial_message.h"

namespace pdt::cli {

std::string SerialMessage(const serial::SerialError& error) {
    std::string message = error.what();
    const std::string& reason = error.SystemReason();
    if (reason.empty()) return message;
    return message + ": " + reason + FixForSystemReason(reason);
}

}  // namespace pdt::cli
