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

#include "process_figures.h"

namespace {

constexpr int kWarmUpWaits = 200;  // Wine and the C runtime settle their own pools first

class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_;
};

bool Complete(HANDLE port, OVERLAPPED& overlapped, BOOL started) {
    if (started) return true;
    if (GetLastError() != ERROR_IO_PENDING) return false;
    DWORD transferred = 0;
    return GetOverlappedResult(port, &overlapped, &transferred, TRUE) != FALSE;
}

// Starts a wait for a received byte, sends one to the echo peer so the wait
// ends with its echo, then takes the echo off the line.
bool OnePendedWait(HANDLE port, HANDLE waitEvent, HANDLE ioEvent) {
    OVERLAPPED wait{};
    wait.hEvent = waitEvent;
    DWORD events = 0;
    const BOOL waitStarted = WaitCommEvent(port, &events, &wait);
    if (!waitStarted && GetLastError() != ERROR_IO_PENDING) return false;
    OVERLAPPED write{};
    write.hEvent = ioEvent;
    const char byte = 'w';
    if (!Complete(port, write, WriteFile(port, &byte, 1, nullptr, &write))) return false;
    if (!Complete(port, wait, waitStarted)) return false;
    OVERLAPPED read{};
    read.hEvent = ioEvent;
    char echo[16];
    return Complete(port, read, ReadFile(port, echo, sizeof echo, nullptr, &read));
}

bool OpenAsEchoLine(HANDLE port) {
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};  // reads return what is there at once
    return SetCommTimeouts(port, &timeouts) && SetCommMask(port, EV_RXCHAR);
}

int Measure(int com, int waits) {
    const std::wstring name = L"\\\\.\\COM" + std::to_wstring(com);
    OwnedHandle port(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    OwnedHandle waitEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OwnedHandle ioEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!port.valid() || !waitEvent.valid() || !ioEvent.valid() || !OpenAsEchoLine(port.get())) {
        std::fprintf(stderr, "wine_wait_cost: COM%d: error %lu\n", com, GetLastError());
        return 1;
    }
    pdthost::ProcessFigures before;
    for (int done = -kWarmUpWaits; done < waits; ++done) {
        if (done == 0) before = pdthost::CurrentProcessFigures();
        if (!OnePendedWait(port.get(), waitEvent.get(), ioEvent.get())) {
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
