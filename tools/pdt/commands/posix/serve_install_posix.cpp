#include "commands/serve_install.h"
#include "commands/command.h"
#include "lib/exit_codes.h"

namespace pdt::cli {

// systemd starts the bridge at logon here, through the Debian package's user
// unit, whose instance is the device below /dev.
int InstallBridgeAtLogon(const std::string& port) {
    Complain("serve", "--install is for Windows; here: systemctl --user enable --now pdt-serve@" +
                          (port.rfind("/dev/", 0) == 0 ? port.substr(5) : port));
    return kExitUsage;
}

int RemoveBridgeAtLogon() {
    Complain("serve",
             "--uninstall is for Windows; here: systemctl --user disable --now pdt-serve@DEVICE");
    return kExitUsage;
}

}  // namespace pdt::cli
