// The host process's own resource figures, for the tests and the soak run that
// check a download leaves nothing behind: Win32 handles, threads, memory, CPU.
#pragma once

#include <windows.h>

#include <cstddef>

namespace pdthost {

struct ProcessFigures {
    DWORD handles = 0;  // Win32 handles the process holds
    int threads = 0;
    size_t privateBytes = 0;  // commit charge: everything the process and Wine hold
    size_t crtHeapBytes = 0;  // blocks in use on the C runtime's heap: new, malloc
    size_t workingSet = 0;
    size_t peakWorkingSet = 0;
    double cpuSeconds = 0;  // user + kernel
};

ProcessFigures CurrentProcessFigures();

// The handles the process holds, counted by asking for each handle value in
// turn. GetProcessHandleCount is the direct answer on Windows, but Wine
// answers it with 0; a handle that GetHandleInformation accepts is open on
// both.
DWORD CountOpenHandles();

int CountThreads();

// Bytes in use on the C runtime's heap, which serves every new and malloc of
// the host and of PDT.dll (both take their heap from msvcrt.dll). Unlike the
// commit charge it leaves out what Windows or Wine keep for themselves.
size_t CrtHeapInUse();
double ProcessCpuSeconds();

// CPU time the process spends over a stretch of wall time: start it, let the
// stretch pass, read the share (0.25 = a quarter of one core).
class CpuWindow {
  public:
    void Start();
    double Share() const;

  private:
    double cpuStart_ = 0;
    ULONGLONG wallStart_ = 0;
};

}  // namespace pdthost
