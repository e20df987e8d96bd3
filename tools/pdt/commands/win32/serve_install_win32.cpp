#include <windows.h>

#include <string>

#include "commands/serve_install.h"
#include "commands/command.h"
#include "lib/exit_codes.h"
#include "logon_entry.h"
#include "platform/win32/utf16.h"

namespace pdt::cli {
int InstallBridgeAtLogon(const std::string& port) {
    const auto normal = pdtbridge::NormalisePort(Utf8ToWide(port));
    if (!normal) {
        Complain("serve", "--install: \"" + port + "\" is not a COM port (COM1 to COM256)");
        return kExitUsage;
    }
    // The logon entry runs the launcher, a program without a console window.
    const std::wstring launcher = pdtbridge::BesideThisProgram(pdtbridge::kLauncherName);
    if (GetFileAttributesW(launcher.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Complain("serve", "--install: " + WideToUtf8(launcher) +
                              " is not there; it starts the bridge without a console window "
                              "(the installer puts it beside pdt.exe)");
        return kExitUsage;
    }
    std::wstring problem;
    if (!pdtbridge::InstallLogonEntry(launcher, *normal, problem)) {
        Complain("serve", "--install: cannot write the logon entry: " + WideToUtf8(problem));
        return kExitFailed;
    }
    Complain("serve", "the bridge for " + WideToUtf8(*normal) +
                          " starts at each logon of this user (pdt serve --uninstall undoes it)");
    return kExitOk;
}

int RemoveBridgeAtLogon() {
    std::wstring problem;
    if (!pdtbridge::RemoveLogonEntry(problem)) {
        Complain("serve", "--uninstall: cannot remove the logon entry: " + WideToUtf8(problem));
        return kExitFailed;
    }
    Complain("serve", "the bridge no longer starts at logon");
    return kExitOk;
}

}  // namespace pdt::cli
