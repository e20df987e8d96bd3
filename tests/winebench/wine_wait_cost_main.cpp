// wine_wait_cost: what one pended WaitCommEvent costs the process under Wine,
// with no driver in it. Wine serves each pended wait on a thread of its own
// that it ends without the loader's thread shutdown, and a few hundred bytes
// of that thread stay behind on the process's commit charge. The soak run
// prints this figure beside its own, so memory that grows with the serial
// waits can be told from memory the driver keeps.
//
//   wine_wait_cost --com N [--waits W]      (an echo peer behind COMn)
//
// Prints: waits=W private_grew_kb=K bytes_per_wait=B crt_heap_grew_kb=C
// Exit status: 0 measured, 1 bad use or the port failed.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

#include "overlapped.h"
#include "process_figures.h"

namespace {

using winebench::OnePendedWait;
using winebench::OpenAsEchoLine;
using winebench::Overlapped;

constexpr int kWarmUpWaits = 200;  // Wine and the C runtime settle their own pools first

int MeasureOn(HANDLE port, int waits) {
    Overlapped wait, io;
    pdthost::ProcessFigures before;
    for (int done = -kWarmUpWaits; done < waits; ++done) {
        if (done == 0) before = pdthost::CurrentProcessFigures();
        if (!OnePendedWait(port, wait, io)) {
            std::fprintf(stderr, "wine_wait_cost: wait %d: error %lu\n", done, GetLastError());
            return 1;
        }
    }
    const pdthost::ProcessFigures after = pdthost::CurrentProcessFigures();
    const long long privateGrew =
        static_cast<long long>(after.privateBytes) - static_cast<long long>(before.privateBytes);
    const long long heapGrew =
        static_cast<long long>(after.crtHeapBytes) - static_cast<long long>(before.crtHeapBytes);
    std::printf("waits=%d private_grew_kb=%lld bytes_per_wait=%lld crt_heap_grew_kb=%lld\n", waits,
                privateGrew / 1024, privateGrew / waits, heapGrew / 1024);
    return 0;
}

int Measure(int com, int waits) {
    const std::wstring name = L"\\\\.\\COM" + std::to_wstring(com);
    const HANDLE port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE || !OpenAsEchoLine(port)) {
        std::fprintf(stderr, "wine_wait_cost: COM%d: error %lu\n", com, GetLastError());
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
        return 1;
    }
    const int status = MeasureOn(port, waits);
    CloseHandle(port);
    return status;
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &count);
    int com = 0, waits = 2000;
    for (int i = 1; raw && i + 1 < count; i += 2) {
        const std::wstring option = raw[i];
        const int value = _wtoi(raw[i + 1]);
        if (option == L"--com") {
            com = value;
        } else if (option == L"--waits") {
            waits = value;
        } else {
            com = 0;
        }
    }
    LocalFree(raw);
    if (com < 1 || waits < 1) {
        std::fprintf(stderr, "usage: wine_wait_cost --com N [--waits W]\n");
        return 1;
    }
    return Measure(com, waits);
}
