// `pdt serve --install COMn` and `--uninstall`: the bridge started at each
// logon of this user, without the installer. Per system: on Windows the
// per-user logon entry that runs the launcher (pdtbridge.exe) beside pdt.exe;
// on Linux the Debian package's systemd user unit does it.
#pragma once

#include <string>

namespace pdt::cli {

// The exit code: 0 done, 1 the entry could not be written, 2 a bad port or
// no launcher beside this program.
int InstallBridgeAtLogon(const std::string& port);
int RemoveBridgeAtLogon();

}  // namespace pdt::cli
