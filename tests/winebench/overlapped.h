// An event handle and the OVERLAPPED that uses it, for the Wine bench's own
// programs, which talk to a COM port with overlapped Win32 I/O directly.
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

}  // namespace winebench
