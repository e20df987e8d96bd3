#include <windows.h>

#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/serve_install.h"
#include "lib/exit_codes.h"
#include "logon_entry.h"
#include "platform/win32/utf16.h"

namespace pdt::cli {
namespace {

// pdt.exe's arguments come in the ANSI code page (main's argv), and go back
// to it when the launcher starts the bridge: kept as UTF-16 between.
std::wstring FromArgument(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

}  // namespace

int InstallBridgeAtLogon(const std::string& port, const std::vector<std::string>& options) {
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
    std::vector<std::wstring> kept;
    std::string shown;
    for (const std::string& option : options) {
        kept.push_back(FromArgument(option));
        shown += " " + option;
    }
    std::wstring problem;
    if (!pdtbridge::InstallLogonEntry(launcher, *normal, kept, problem)) {
        Complain("serve", "--install: cannot write the logon entry: " + WideToUtf8(problem));
        return kExitFailed;
    }
    Complain("serve", "the bridge starts at each logon of this user as: pdt serve " +
                          WideToUtf8(*normal) + (shown.empty() ? " (no download options)" : shown) +
                          "; pdt serve --uninstall undoes it");
    return kExitOk;
}

int RemoveBridgeAtLogon(const std::string*) {
    std::wstring problem;
    if (!pdtbridge::RemoveLogonEntry(problem)) {
        Complain("serve", "--uninstall: cannot remove the logon entry: " + WideToUtf8(problem));
        return kExitFailed;
    }
    Complain("serve", "the bridge no longer starts at logon");
    return kExitOk;
}

// No journal here: the launcher sends the bridge's output to a file of the
// user's own folder.
bool OutputGoesToJournal() {
    return false;
}

}  // namespace pdt::cli
