#include <cerrno>
#include <cstring>

#include "lib/download/serial_message.h"

namespace pdt::cli {

std::string FixForSystemReason(const std::string& reason) {
    // The system's reason ends as strerror words it.
    auto is = [&reason](int error) {
        const std::string text = std::strerror(error);
        return reason.size() >= text.size() &&
               reason.compare(reason.size() - text.size(), text.size(), text) == 0;
    };
    if (is(EACCES)) {
        return " (add yourself to the dialout group: sudo adduser $USER dialout, then log in "
               "again)";
    }
    if (is(ENOENT) || is(ENODEV) || is(ENXIO)) return " (no such device: see pdt ports)";
    if (is(EBUSY)) return " (another program holds the port)";
    // A regular file or a pipe given as the device.
    if (is(ENOTTY)) return " (not a serial device: see pdt ports)";
    return {};
}

}  // namespace pdt::cli
