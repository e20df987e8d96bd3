// `pdt serve --install` and `--uninstall`: the bridge started at each logon of
// this user, with the download options it was given. Per system: on Windows
// the per-user logon entry that runs the launcher (pdtbridge.exe) beside
// pdt.exe, the options kept beside the port in the user's registry; on Linux
// the Debian package's systemd user unit, the options kept in a drop-in of
// the unit's instance. And how the bridge tells that systemd runs it.
#pragma once

#include <string>
#include <vector>

namespace pdt::cli {

// `options` as `pdt serve` takes them after the device ("--quantity-field=3",
// "--ini=/abs/Driver_.ini"), checked already. Says what it stored. The exit
// code: 0 done, 1 it could not be written, 2 a bad port or no launcher beside
// this program.
int InstallBridgeAtLogon(const std::string& port, const std::vector<std::string>& options);
// `device`: the one whose options to remove, where the system needs it
// (Linux), else null.
int RemoveBridgeAtLogon(const std::string* device);

// Standard output goes to systemd's journal (a unit started the bridge):
// then the login address, token and all, must not be printed.
bool OutputGoesToJournal();

}  // namespace pdt::cli
