// The bridge at logon: the port rule, the command that starts the bridge, and
// the registry values that hold the user's choice and the logon entry.
//
// The installer (installer/zebex-pdt.wxs) writes the same values under the same
// names when it is run with AUTOSTART=1 BRIDGE_PORT=COMn, and reads the choice
// back at an upgrade; `pdtbridge install` and `uninstall` write and remove them
// for a user without the installer, and so do `pdt serve --install COMn` and
// `--uninstall` (through the launcher beside pdt.exe). Keep both sides alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pdtbridge {

// HKEY_CURRENT_USER\<kChoiceKey>: "Autostart" ("1"), "Port" ("COM3") and
// "Options" (REG_MULTI_SZ, one argument of `pdt serve` each:
// "--quantity-field=3", "--ini=C:\Shop\Driver_.ini"; absent: none).
inline constexpr wchar_t kChoiceKey[] = L"Software\\Zebex\\PDT\\Bridge";
// HKEY_CURRENT_USER\<kRunKey>, value <kRunValue>: the logon entry. The per-user
// Run key rather than a service: the bridge runs as the user who logs on, in
// that user's session, reachable only from there, and stops at logoff.
inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValue[] = L"Zebex PDT web bridge";

// "COM3", "com3" -> "COM3"; COM1 to COM256 only. Anything else (a path, a
// space, a quote) is refused, since the port becomes part of a command line.
std::optional<std::wstring> NormalisePort(const std::wstring& text);

// What starts the bridge, quoted for CreateProcess: "<pdt.exe>" serve COM3
// and the options, each one argument however it is written.
// The one place that knows the bridge's command line.
std::wstring ServeCommandLine(const std::wstring& pdtExe, const std::wstring& port,
                              const std::vector<std::wstring>& options = {});

// One argument quoted as CommandLineToArgvW and the C runtime read it back.
std::wstring QuoteArgument(const std::wstring& argument);

// The full path of the running program (pdt.exe or pdtbridge.exe).
std::wstring ThisProgramPath();
// The installer puts pdt.exe and the launcher in one folder: each finds the
// other beside itself.
std::wstring BesideThisProgram(const std::wstring& name);
inline constexpr wchar_t kLauncherName[] = L"pdtbridge.exe";
inline constexpr wchar_t kPdtName[] = L"pdt.exe";

// The logon entry's command: "<pdtbridge.exe>" start COM3.
std::wstring LogonCommandLine(const std::wstring& launcherExe, const std::wstring& port);

// The port of the user's choice (kChoiceKey's "Port"), if any.
std::optional<std::wstring> ChosenPort();
// The bridge's options of the user's choice (kChoiceKey's "Options"): those
// that start with "--"; none without the value.
std::vector<std::wstring> ChosenOptions();

// Writes the choice and the logon entry; `options` replace the stored ones
// (none: they stay as they are). False with a reason on failure.
bool InstallLogonEntry(const std::wstring& launcherExe, const std::wstring& port,
                       const std::optional<std::vector<std::wstring>>& options,
                       std::wstring& problem);

// Removes the logon entry and the choice; what is not there is no failure.
bool RemoveLogonEntry(std::wstring& problem);

}  // namespace pdtbridge
