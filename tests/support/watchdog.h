// The watchdog of a Windows test program: a thread started first thing in the
// program that, when the program has not ended in time, writes where it stands
// to standard error and ends the process with its own exit code. A hang under
// Wine is then a failure with a reason, well before CTest's time-out.
//
// Where the program stands is kept in a few crumbs of text: the gtest test
// running (the test main keeps it), the wait it is in (LoadLibrary,
// ReceiveData...) and the step of the dialog autopilot. Any thread writes
// them; the watchdog reads them without taking a lock.
//
// The watchdog must work in the worst hang we know: Wine's loader spinning
// with the loader lock held (tests/wine/README.md). So its thread exists from
// the program's start, and when it fires it calls nothing that needs the
// loader lock, the C runtime or the heap: WriteFile on standard error, then
// TerminateProcess.
#pragma once

#include <string>
#include <string_view>

namespace pdt::testing {

// The exit code of a process the watchdog ended (CTest reports it as failed).
inline constexpr unsigned kWatchdogExitCode = 99;
// Its time when neither the runner nor the user sets PDT_WATCHDOG_SECONDS:
// a little under CTest's default limit of 300 s for a test.
inline constexpr unsigned kDefaultWatchdogSeconds = 270;

enum class Crumb {
    kTest,  // the gtest test running
    kWait,  // what the program waits for: LoadLibrary, ReceiveData...
    kStep,  // the step of the dialog autopilot
};

// Sets a crumb; an empty text clears it. Texts longer than a line are cut.
void SetCrumb(Crumb crumb, std::string_view text);

// A crumb for the life of a scope; the one before comes back afterwards.
class ScopedCrumb {
  public:
    ScopedCrumb(Crumb crumb, std::string_view text);
    ~ScopedCrumb();
    ScopedCrumb(const ScopedCrumb&) = delete;
    ScopedCrumb& operator=(const ScopedCrumb&) = delete;

  private:
    Crumb crumb_;
    std::string previous_;
};

// Starts the process's watchdog (once): it fires after PDT_WATCHDOG_SECONDS
// seconds when that is set (0: no watchdog), else after `defaultSeconds`.
// Call it first in main, before any DLL is loaded or any port opened.
void StartWatchdog(unsigned defaultSeconds = kDefaultWatchdogSeconds);

// The seconds after which this process's watchdog fires; 0 when none runs.
unsigned WatchdogSeconds();

}  // namespace pdt::testing
