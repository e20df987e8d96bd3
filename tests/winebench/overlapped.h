// An event handle and the OVERLAPPED that uses it, for the Wine bench's own
// programs, which talk to a COM port with overlapped Win32 I/O directly; and
// one pended serial wait on a port with an echo peer behind it.
#pragma once

#include <windows.h>

namespace winebench {

class Overlapped {
  public:
    static constexpr DWORD kWaitMs = 5000;

    Overlapped() { overlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() { CloseHandle(overlapped_.hEvent); }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    // The OVERLAPPED for the next operation, its event reset.
    OVERLAPPED* Start() {
        ResetEvent(overlapped_.hEvent);
        return &overlapped_;
    }
    OVERLAPPED* raw() { return &overlapped_; }
    // Completes a started operation: returns the transferred count, or -1 on
    // failure or when it has not completed within kWaitMs.
    long Finish(HANDLE port, BOOL started) {
        DWORD transferred = 0;
        if (!started && GetLastError() != ERROR_IO_PENDING) return -1;
        if (WaitForSingleObject(overlapped_.hEvent, kWaitMs) != WAIT_OBJECT_0) return -1;
        if (!GetOverlappedResult(port, &overlapped_, &transferred, FALSE)) return -1;
        return static_cast<long>(transferred);
    }

  private:
    OVERLAPPED overlapped_{};
};

// Reads return at once with what is there; waits are for a received byte.
inline bool OpenAsEchoLine(HANDLE port) {
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    return SetCommTimeouts(port, &timeouts) && SetCommMask(port, EV_RXCHAR);
}

// Starts a wait for a received byte (Wine serves it on a thread of its own),
// sends one byte to the echo peer so that the wait ends with its echo, then
// takes the echo off the line.
inline bool OnePendedWait(HANDLE port, Overlapped& wait, Overlapped& io) {
    DWORD events = 0;
    const BOOL waitStarted = WaitCommEvent(port, &events, wait.Start());
    if (!waitStarted && GetLastError() != ERROR_IO_PENDING) return false;
    const char byte = 'w';
    if (io.Finish(port, WriteFile(port, &byte, 1, nullptr, io.Start())) != 1) return false;
    if (wait.Finish(port, waitStarted) < 0) return false;
    char echo[16];
    return io.Finish(port, ReadFile(port, echo, sizeof echo, nullptr, io.Start())) >= 0;
}

}  // namespace winebench
