/*
 * Gathers the host process's own resource figures from Win32 and C runtime queries.
 * CurrentProcessFigures calls each counter in turn. CpuWindow compares CPU seconds with tick time
 * over an interval. A failing query leaves its figure at 0, except for the thread count, which is
 * -1.
 */
#include "process_figures.h"

#include <tlhelp32.h>

#include <malloc.h>
#include <psapi.h>

#include <algorithm>

namespace pdthost {

namespace {

// Handle values are multiples of 4 and both Windows and Wine hand out the
// lowest free one, so the table is dense: a long run of unused values past the
// last open handle means there are no more.
constexpr ULONG_PTR kHandleStep = 4;
// Counted in handle-value units, so the probe gives up after 1024 unused values in a row.
constexpr ULONG_PTR kUnusedRunToStop = 4096;
constexpr ULONG_PTR kHighestHandleProbed = 1u << 24;

// FILETIME counts 100-ns units, so dividing by 1e7 gives seconds: 25,000,000 becomes 2.5 s.
double Seconds(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 1e7;
}

}  // namespace

DWORD CountOpenHandles() {
    DWORD open = 0;
    ULONG_PTR unusedRun = 0;
    // Starts at 4 because value 0 is never a handle.
    for (ULONG_PTR value = kHandleStep;
         value < kHighestHandleProbed && unusedRun < kUnusedRunToStop; value += kHandleStep) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++open;
            unusedRun = 0;
        } else {
            unusedRun += kHandleStep;
        }
    }
    return open;
}

int CountThreads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

size_t CrtHeapInUse() {
    _HEAPINFO entry{};
    size_t inUse = 0;
    // Walks until the end of the heap or an error, summing only the blocks in use.
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY) inUse += entry._size;
    return inUse;
}

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    return Seconds(kernel) + Seconds(user);
}

ProcessFigures CurrentProcessFigures() {
    ProcessFigures figures;
    figures.handles = CountOpenHandles();
    figures.threads = CountThreads();
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory))) {
        // Wine leaves PrivateUsage at 0 but fills PagefileUsage, which is the
        // same commit charge on Windows.
        figures.privateBytes = std::max<size_t>(memory.PrivateUsage, memory.PagefileUsage);
        figures.workingSet = memory.WorkingSetSize;
        figures.peakWorkingSet = memory.PeakWorkingSetSize;
    }
    figures.crtHeapBytes = CrtHeapInUse();
    figures.cpuSeconds = ProcessCpuSeconds();
    return figures;
}

void CpuWindow::Start() {
    cpuStart_ = ProcessCpuSeconds();
    wallStart_ = GetTickCount64();
}

double CpuWindow::Share() const {
    const double wall = static_cast<double>(GetTickCount64() - wallStart_) / 1000.0;
    // Share is CPU seconds over wall seconds: 0.5 s of CPU over 2 s gives 0.25. It is 0 before any
    // tick has passed.
    return wall > 0 ? (ProcessCpuSeconds() - cpuStart_) / wall : 0;
}

}  // namespace pdthost
