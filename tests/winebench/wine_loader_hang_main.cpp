// wine_loader_hang: why a Wine test process loads every DLL it will use
// before its first serial wait. It pends W serial waits on COMn (an echo peer
// behind it), then loads DLL. Under Wine 8 the load never returns once W > 0
// and the DLL has a TLS directory (every MinGW DLL, PDT.dll among them): the
// main thread spins inside LoadLibrary with the loader lock held, and the
// program's watchdog ends it with the place it stood. With W = 0 it loads.
// The mechanism is in tests/wine/README.md.
//
//   tests/wine/with-peers.sh --com 3 echo --
//       build/win64/tests/winebench/wine_loader_hang.exe --com 3 --waits 5 Z:/path/to/PDT.dll
//   (one command line)
//
// Prints "waits done" and then "loaded" when the load returns (exit status 0);
// the watchdog's lines and exit status 99 when it has not returned after 20 s
// (PDT_WATCHDOG_SECONDS overrides); 1 on bad use or a port that fails.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

#include "overlapped.h"
#include "support/watchdog.h"

namespace {

using pdt::testing::Crumb;
using pdt::testing::SetCrumb;
using winebench::Overlapped;

constexpr unsigned kWatchdogSeconds = 20;

std::string Narrow(const std::wstring& text) {
    std::string out(text.size() * 3 + 1, '\0');
    out.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                                       static_cast<int>(text.size()), out.data(),
                                                       static_cast<int>(out.size()), nullptr,
                                                       nullptr)));
    return out;
}

int PendWaits(int com, int waits) {
    const std::wstring name = L"\\\\.\\COM" + std::to_wstring(com);
    const HANDLE port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE || !winebench::OpenAsEchoLine(port)) {
        std::fprintf(stderr, "wine_loader_hang: COM%d: error %lu\n", com, GetLastError());
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
        return 1;
    }
    Overlapped wait, io;
    for (int done = 0; done < waits; ++done) {
        SetCrumb(Crumb::kWait, "pended serial wait " + std::to_string(done + 1) + " of " +
                                   std::to_string(waits));
        if (!winebench::OnePendedWait(port, wait, io)) {
            std::fprintf(stderr, "wine_loader_hang: wait %d: error %lu\n", done + 1,
                         GetLastError());
            CloseHandle(port);
            return 1;
        }
    }
    CloseHandle(port);
    return 0;
}

}  // namespace

int main() {
    pdt::testing::StartWatchdog(kWatchdogSeconds);
    int count = 0;
    LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &count);
    int com = 0, waits = -1;
    std::wstring dll;
    for (int i = 1; raw && i < count; ++i) {
        const std::wstring arg = raw[i];
        if (arg == L"--com" && i + 1 < count) {
            com = _wtoi(raw[++i]);
        } else if (arg == L"--waits" && i + 1 < count) {
            waits = _wtoi(raw[++i]);
        } else if (dll.empty()) {
            dll = arg;
        } else {
            com = 0;
        }
    }
    LocalFree(raw);
    if (com < 1 || waits < 0 || dll.empty()) {
        std::fprintf(stderr, "usage: wine_loader_hang --com N --waits W DLL\n");
        return 1;
    }
    SetCrumb(Crumb::kTest, "wine_loader_hang --waits " + std::to_string(waits));
    if (PendWaits(com, waits) != 0) return 1;
    std::printf("waits done: %d\n", waits);
    std::fflush(stdout);

    SetCrumb(Crumb::kWait, "LoadLibrary " + Narrow(dll) + " after " + std::to_string(waits) +
                               " pended serial waits");
    const HMODULE module = LoadLibraryW(dll.c_str());
    SetCrumb(Crumb::kWait, "");
    if (!module) {
        std::fprintf(stderr, "wine_loader_hang: LoadLibrary: error %lu\n", GetLastError());
        return 1;
    }
    std::printf("loaded\n");
    FreeLibrary(module);
    return 0;
}
