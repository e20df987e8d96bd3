#include "lib/options/download_options.h"
#include "serial/port_info.h"

namespace pdt::cli {

// The port PDT.dll would open: COMn of iComNum (its low 16 bits, as the
// driver takes them).
std::optional<std::string> DefaultPort(const DriverSettings& settings) {
    return serial::ComPortName(settings.portNumber & 0xFFFF);
}

}  // namespace pdt::cli
