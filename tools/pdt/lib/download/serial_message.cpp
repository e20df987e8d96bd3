#include "lib/download/serial_message.h"

namespace pdt::cli {

std::string SerialMessage(const serial::SerialError& error) {
    std::string message = error.what();
    std::string reason = error.SystemReason();
    if (reason.empty()) return message;
    // "Can't open /dev/ttyUSB0" already names the device that the system's
    // reason starts with ("/dev/ttyUSB0: No such file or directory").
    const size_t colon = reason.find(": ");
    if (colon != std::string::npos && colon > 0 && message.size() >= colon &&
        message.compare(message.size() - colon, colon, reason, 0, colon) == 0) {
        reason.erase(0, colon + 2);
    }
    return message + ": " + reason + FixForSystemReason(reason);
}

}  // namespace pdt::cli
