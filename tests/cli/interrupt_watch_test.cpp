// The interrupt watch on POSIX: the first Ctrl-C (or SIGTERM) reaches the
// callback so the download can end cleanly; a second one ends the process at
// once, for a shutdown that hangs (a close stuck in the driver, say).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "lib/console/atomic_file.h"
#include "lib/console/interrupt_watch.h"

namespace pdt::testing {
namespace {

// The first signal is handed over; then the main thread "hangs" the way a
// stuck close would, and the second signal must end the process with 128 + n.
// With `output`, a download's output is open (its temporary file made) when
// the signals come.
[[noreturn]] void InterruptTwiceWhileHanging(int signal, const std::string& output = {}) {
    alarm(10);  // without the second-signal exit the child dies of SIGALRM instead
    std::unique_ptr<cli::RecordOutput> file;
    if (!output.empty()) file = cli::OpenRecordOutput(output);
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

// The forced exit leaves no hidden temporary file beside the output, and the
// file that was there stays as it was.
TEST(InterruptWatchDeathTest, ForcedExitTakesTheUnfinishedOutputAlong) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("pdt-forced-exit-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path output = dir / "stock.csv";
    std::ofstream(output) << "old\n";
    EXPECT_EXIT(InterruptTwiceWhileHanging(SIGINT, output.string()),
                ::testing::ExitedWithCode(128 + SIGINT), "");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"stock.csv"});
    std::ifstream in(output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old\n");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace pdt::testing
