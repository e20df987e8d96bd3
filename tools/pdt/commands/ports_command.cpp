// pdt ports: the serial ports present, with what the system knows of each.
#include <cstdio>
#include <cstdlib>

#include "commands/command.h"
#include "lib/exit_codes.h"
#include "lib/options/option_table.h"
#include "lib/output/port_listing.h"
#include "serial/port_info.h"

namespace pdt::cli {
namespace {

constexpr std::string_view kName = "ports";

const OptionTable& PortsOptionTable() {
    // Built once, on the first call, and shared by parsing and help, so the help always lists
    // exactly the options that are accepted.
    static const OptionTable table{
        "ports",
        {
            {.name = "--json",
             .kind = OptionEntry::Kind::kFlag,
             .help = "the same as a JSON array, one object per port with pyserial's\n"
                     "list_ports fields (device, name, description, hwid, vid, pid,\n"
                     "serial_number, location, manufacturer, product, interface)\n"
                     "and friendly_name, subsystem, driver and by_id; a field the\n"
                     "system does not tell is null"},
            kHelpOption,
        }};
    return table;
}

std::string PortsHelp() {
    // The raw string holds the platform description; the per-option help is appended from the same
    // table.
    return R"help(usage: pdt ports [--json]

Lists the serial ports present, each with what the system knows of it. On
Linux: /dev/ttyS* with a UART behind them, ttyUSB* (USB-serial adapters) and
ttyACM* (USB modems), each with its stable names under /dev/serial/by-id (use
those with --device: they survive re-plugging), the driver of the device
behind the tty, USB vendor:product, manufacturer, product and serial number.
On Windows: the COM ports, with the name Device Manager shows ("USB Serial
Port (COM5)"), the driver, USB vendor:product, manufacturer and serial number.

)help" + OptionsHelp(PortsOptionTable());
}

int PortsCommand(const Args& args) {
    return WithUsage(kName, [&] {
        // Help is checked before anything else, so --help wins even when given together with
        // --json.
        const ParsedOptions parsed = ParseOptions(PortsOptionTable(), args);
        if (parsed.help) return PrintHelp(PortsHelp());
        // Tests point this at a fake /dev and /sys.
        const char* root = std::getenv("PDT_PORTS_ROOT");
        // Without PDT_PORTS_ROOT an empty root is passed.
        const auto ports = serial::ListPorts(root ? root : "");
        // With --json the list is printed even when no port was found; only the text form
        // complains about none.
        if (parsed.Has("--json")) {
            std::fputs(PortsJson(ports).c_str(), stdout);
        } else if (ports.empty()) {
            // Finding no ports is not a failure: the message goes to standard error and the exit
            // code stays kExitOk.
            Complain(kName, "no serial devices found");
        } else {
            std::fputs(PortsText(ports).c_str(), stdout);
        }
        // Every path that reaches here, with or without ports, returns success.
        return kExitOk;
    });
}

const CommandRegistration kPorts({"ports", "list the serial devices present", PortsCommand, 40});

}  // namespace
}  // namespace pdt::cli
