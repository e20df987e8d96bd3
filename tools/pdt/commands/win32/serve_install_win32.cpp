#include <windows.h>

#include <string>

#include "commands/serve_install.h"
#include "commands/command.h"
#include "lib/exit_codes.h"
#include "logon_entry.h"

namespace pdt::cli {
namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                        length, nullptr, nullptr);
    return text;
}

}  // namespace

int InstallBridgeAtLogon(const std::string& port) {
    const auto normal = pdtbridge::NormalisePort(Wide(port));
    if (!normal) {
        Complain("serve", "--install: \"" + port + "\" is not a COM port (COM1 to COM256)");
        return kExitUsage;
    }
    // The logon entry runs the launcher, a program without a console window.
    const std::wstring launcher = pdtbridge::BesideThisProgram(pdtbridge::kLauncherName);
    if (GetFileAttributesW(launcher.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Complain("serve", "--install: " + Narrow(launcher) +
                              " is not there; it starts the bridge without a console window "
                              "(the installer puts it beside pdt.exe)");
        return kExitUsage;
    }
    std::wstring problem;
    if (!pdtbridge::InstallLogonEntry(launcher, *normal, problem)) {
        Complain("serve", "--install: cannot write the logon entry: " + Narrow(problem));
        return kExitFailed;
    }
    Complain("serve", "the bridge for " + Narrow(*normal) +
                          " starts at each logon of this user (pdt serve --uninstall undoes it)");
    return kExitOk;
}

int RemoveBridgeAtLogon() {
    std::wstring problem;
    if (!pdtbridge::RemoveLogonEntry(problem)) {
        Complain("serve", "--uninstall: cannot remove the logon entry: " + Narrow(problem));
        return kExitFailed;
    }
    Complain("serve", "the bridge no longer starts at logon");
    return kExitOk;
}

}  // namespace pdt::cli
