#include "lib/options/download_options.h"

namespace pdt::cli {

// A POSIX system has no COM numbers of its own: the device must be named.
std::optional<std::string> DefaultPort(const DriverSettings&) {
    return std::nullopt;
}

}  // namespace pdt::cli
