// The interrupt watch on POSIX: the first Ctrl-C (or SIGTERM) reaches the
// callback so the download can end cleanly; a second one ends the process at
// once, for a shutdown that hangs (a close stuck in the driver, say).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "interrupt_watch.h"

namespace pdt::testing {
namespace {

// The first signal is handed over; then the main thread "hangs" the way a
// stuck close would, and the second signal must end the process with 128 + n.
[[noreturn]] void InterruptTwiceWhileHanging(int signal) {
    alarm(10);  // without the second-signal exit the child dies of SIGALRM instead
    std::atomic<int> handed{0};
    cli::InterruptWatch watch([&handed](int number) { handed.store(number); });
    kill(getpid(), signal);
    while (handed.load() != signal) usleep(1000);
    kill(getpid(), signal);
    for (;;) pause();
}

TEST(InterruptWatchDeathTest, SecondSignalEndsAHangingShutdownAtOnce) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(InterruptTwiceWhileHanging(signal), ::testing::ExitedWithCode(128 + signal),
                    "");
    }
}

}  // namespace
}  // namespace pdt::testing
