// pdt ports: the serial devices present, with what the system knows of each.
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "option_scanner.h"
#include "port_details.h"

namespace pdt::cli {
namespace {

// Shown for --help or -h; no option of this command takes a value.
constexpr const char* kHelp = R"(usage: pdt ports [--json]

Lists the serial devices present: /dev/ttyS* with a UART behind them, ttyUSB*
(USB-serial adapters) and ttyACM* (USB modems), each with its stable names
under /dev/serial/by-id (use those with --device: they survive re-plugging)
and what the system knows of it: the driver of the device behind the tty,
USB vendor:product, manufacturer, product and serial number.

  --json      the same as a JSON array, one object per device with pyserial's
              list_ports fields (device, name, description, hwid, vid, pid,
              serial_number, location, manufacturer, product, interface) and
              subsystem, driver and by_id; a field the system does not tell
              is null
  -h, --help  this text
)";

}  // namespace

// Checks the arguments in order, so the first one that is not --help, -h or --json ends the
// command with kExitUsage, even when --help comes later.
int PortsCommand(const Args& args) {
    bool json = false;
    OptionScanner options(args);
    while (options.Next()) {
        if (options.Arg() == "--help" || options.Arg() == "-h") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (options.Arg() == "--json") {
            json = true;
            continue;
        }
        std::fprintf(stderr, "pdt ports: unexpected argument \"%s\" (see pdt help ports)\n",
                     options.Arg().c_str());
        return kExitUsage;
    }
    // Tests point this at a fake /dev and /sys.
    const char* root = std::getenv("PDT_PORTS_ROOT");
    // Passes an empty root when PDT_PORTS_ROOT is unset.
    const auto ports = DescribePorts(root ? root : "");
    // The JSON form is printed even when no device was found. Only the text form reports that
    // case, on standard error and still with exit code 0.
    if (json) {
        std::fputs(PortsJson(ports).c_str(), stdout);
        return kExitOk;
    }
    if (ports.empty()) {
        std::fprintf(stderr, "pdt ports: no serial devices found\n");
        return kExitOk;
    }
    std::fputs(PortsText(ports).c_str(), stdout);
    return kExitOk;
}

}  // namespace pdt::cli
