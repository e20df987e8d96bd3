// pdtbridge: starts the web bridge (`pdt.exe serve`) with no console window,
// and opens its page. pdt.exe is a console program: started by the logon entry
// or a Start-menu shortcut it would open a console window, and closing that
// window would end the bridge. This launcher is a GUI-subsystem program, so it
// opens no window of its own, and starts pdt.exe with CREATE_NO_WINDOW, which
// gives it a console that is never shown. (A script host or a scheduled task
// could hide the window too, but scripts are often blocked by policy and a
// task needs the Task Scheduler's service and an action per user.)
//
//   pdtbridge start [COMn]    the bridge for COMn (default: the chosen port),
//                             with the chosen options (`pdt serve --install`),
//                             its output in %LOCALAPPDATA%\Zebex PDT\bridge.log
//   pdtbridge open            the running bridge's page in the browser; when
//                             none runs, starts it for the chosen port first
//   pdtbridge install COMn    start the bridge for COMn at each logon of this
//                             user (the chosen options stay as they are)
//   pdtbridge uninstall       no longer start it at logon
//   pdtbridge --version
//
// Exit codes: 0 done, 1 failed (the reason is shown), 2 bad use.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "login_address.h"
#include "logon_entry.h"
#include "pdt_version.h"
#include "platform/win32/utf16.h"

namespace {

using namespace pdtbridge;
using pdt::WideToUtf8;

constexpr wchar_t kTitle[] = L"Zebex PDT web bridge";
// How long "open" waits for a bridge it started to write its address.
constexpr auto kStartWait = std::chrono::seconds(15);

// A message for the user: on standard error or the console of the command
// line that started us, else (from the Start menu, at logon) in a message box.
void Report(const std::wstring& text, UINT icon = MB_ICONERROR) {
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    bool attached = false;
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        if (AttachConsole(ATTACH_PARENT_PROCESS)) {
            attached = true;
            out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
        }
    }
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | icon);
        return;
    }
    DWORD written = 0;
    const std::wstring line = L"pdtbridge: " + text + L"\r\n";
    if (!WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
        const std::string bytes = WideToUtf8(line);
        WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    if (attached) CloseHandle(out);
}

int Usage() {
    Report(L"usage: pdtbridge start [COMn] | open | install COMn | uninstall | --version");
    return 2;
}

// Starts pdt.exe serve PORT with the chosen options from our own folder with
// no window, its standard output and error into bridge.log (the address it
// prints first, its request lines), and returns at once.
bool StartBridge(const std::wstring& port, std::wstring& problem) {
    const std::filesystem::path pdt = std::filesystem::path(BesideThisProgram(kPdtName));
    const std::filesystem::path folder = BridgeFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE log = CreateFileW((folder / L"bridge.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = log;
    startup.hStdError = log;
    std::wstring command = ServeCommandLine(pdt.wstring(), port, ChosenOptions());
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(pdt.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr,
                                        folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    const DWORD status = GetLastError();
    for (HANDLE handle : {log, input}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    if (!started) {
        problem = L"cannot start " + command + L" (error " + std::to_wstring(status) + L")";
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

int Start(const std::vector<std::wstring>& args) {
    std::optional<std::wstring> port;
    if (args.size() == 1) {
        port = NormalisePort(args[0]);
        if (!port) {
            Report(L"'" + args[0] + L"' is not a COM port (COM1 to COM256)");
            return 2;
        }
    } else if (args.empty()) {
        port = ChosenPort();
        if (!port) {
            Report(L"no port is chosen for the web bridge: pdtbridge install COMn");
            return 1;
        }
    } else {
        return Usage();
    }
    std::wstring problem;
    if (!StartBridge(*port, problem)) {
        Report(L"the web bridge did not start: " + problem);
        return 1;
    }
    return 0;
}

int Open() {
    const std::filesystem::path folder = BridgeFolder();
    std::optional<std::filesystem::path> page = FindLoginPage(folder);
    if (!page) {
        const std::optional<std::wstring> port = ChosenPort();
        if (!port) {
            Report(L"The web bridge is not running, and no port is chosen for it.\n\n"
                   L"Start it at each logon with \"pdtbridge install COM3\" (COM3 being the "
                   L"cradle's port), or once with \"pdt serve COM3\".",
                   MB_ICONINFORMATION);
            return 1;
        }
        std::wstring problem;
        if (!StartBridge(*port, problem)) {
            Report(L"The web bridge did not start: " + problem);
            return 1;
        }
        const auto deadline = std::chrono::steady_clock::now() + kStartWait;
        while (!(page = FindLoginPage(folder)) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        if (!page) {
            Report(L"The web bridge for " + *port + L" gave no address. What it said is in " +
                   (folder / L"bridge.log").wstring() + L".");
            return 1;
        }
    }
    if (const int error = OpenInBrowser(*page)) {
        Report(L"cannot open " + page->wstring() + L" in the browser (error " +
               std::to_wstring(error) + L")");
        return 1;
    }
    return 0;
}

int Install(const std::vector<std::wstring>& args) {
    if (args.size() != 1) return Usage();
    const std::optional<std::wstring> port = NormalisePort(args[0]);
    if (!port) {
        Report(L"'" + args[0] + L"' is not a COM port (COM1 to COM256)");
        return 2;
    }
    std::wstring problem;
    if (!InstallLogonEntry(ThisProgramPath(), *port, std::nullopt, problem)) {
        Report(L"cannot write the logon entry: " + problem);
        return 1;
    }
    return 0;
}

int Uninstall(const std::vector<std::wstring>& args) {
    if (!args.empty()) return Usage();
    std::wstring problem;
    if (!RemoveLogonEntry(problem)) {
        Report(L"cannot remove the logon entry: " + problem);
        return 1;
    }
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(argv + (count > 0 ? 1 : 0), argv + count);
    LocalFree(argv);
    if (args.empty()) return Usage();
    const std::wstring mode = args.front();
    args.erase(args.begin());
    if (mode == L"start") return Start(args);
    if (mode == L"open" && args.empty()) return Open();
    if (mode == L"install") return Install(args);
    if (mode == L"uninstall") return Uninstall(args);
    if (mode == L"--version" && args.empty()) {
        Report(L"pdtbridge " PDT_VERSION_STRING, MB_ICONINFORMATION);
        return 0;
    }
    return Usage();
}
