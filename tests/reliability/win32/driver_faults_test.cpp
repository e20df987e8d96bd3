// PDT.dll against a terminal that misbehaves, end to end under Wine: the
// simulated terminal sits on a pty mapped to a COM port and fails in one way
// per port (see CMakeLists.txt). Whatever happens on the line, the host gets
// the records so far or its variant back untouched, the dialog still closes,
// and the process stays idle once the line has gone quiet.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "process_figures.h"
#include "support/driver_host.h"

namespace pdt::testing {
namespace {

using namespace pdthost;

// A loaded process may spend a little time on the autopilot's polling and
// Wine's own threads (Wine polls a pended WaitCommEvent about every
// millisecond: 0.05 to 0.14 of a core measured over the quiet window, once
// 0.21 on a loaded machine); a driver thread spinning on a dead line takes a
// core, and a dialog that keeps posting itself messages about half of one
// (the other half is the wineserver's, which this does not count).
constexpr double kIdleCpuShare = 0.3;
constexpr int kQuietMillis = 300;
constexpr int kIdleWindowMillis = 1500;
// Longer than any step needs; then the autopilot cancels so nothing hangs.
constexpr int kAutopilotMillis = 20000;

struct Fault {
    const char* id;
    int port;
    size_t recordsBeforeLoss;  // what the host gets with OK
    size_t tableRecords;       // what the simulator serves
};

// Must match the peers in CMakeLists.txt.
const Fault kFaults[] = {
    {"HangUpMidTransfer", 1, 10, 40},  // the pty's other side closes
    {"SilentTerminal", 2, 5, 40},         {"HeaderOf5000Bytes", 4, 10, 10},
    {"ZeroLengthFrame", 5, 10, 10},       {"ChecksumError", 8, 10, 10},
    {"GarbageInsteadOfAnswers", 9, 0, 0},
};

// Waits for the records (or the dialog), lets the line go quiet and measures
// the process's CPU time over a quiet stretch with the dialog still open.
std::vector<Step> LossThen(size_t records, Step last, double& cpuShare) {
    auto window = std::make_shared<CpuWindow>();
    return {records > 0 ? WaitRecords(static_cast<int>(records)) : WaitDialog(),
            WaitQuiet(kQuietMillis),
            Inspect([window](HWND) { window->Start(); }),
            WaitQuiet(kIdleWindowMillis),
            Inspect([window, &cpuShare](HWND) { cpuShare = window->Share(); }),
            std::move(last)};
}

class DriverFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(DriverFaults, EndsWithTheRightResultAndAnIdleProcess) {
    const Fault& fault = GetParam();
    LoadedDriver driver(TerminalSettings(fault.port));
    const auto table = GeneratedPairs(fault.tableRecords);
    const decltype(table) expected(table.begin(), table.begin() + fault.recordsBeforeLoss);

    double cpuShare = 1;
    Outcome kept;
    Receive(*driver.library, LossThen(fault.recordsBeforeLoss, Press(Button::Ok), cpuShare), kept,
            kAutopilotMillis);
    EXPECT_EQ(kept.report.failure, "") << Describe(kept.report);
    if (expected.empty())
        EXPECT_TRUE(kept.Untouched());
    else
        EXPECT_EQ(kept.Pairs(), expected);
    EXPECT_LT(cpuShare, kIdleCpuShare);

    Outcome cancelled;
    Receive(*driver.library, LossThen(fault.recordsBeforeLoss, Press(Button::Cancel), cpuShare),
            cancelled, kAutopilotMillis);
    EXPECT_EQ(cancelled.report.failure, "") << Describe(cancelled.report);
    EXPECT_TRUE(cancelled.Untouched());
    EXPECT_LT(cpuShare, kIdleCpuShare);
}

INSTANTIATE_TEST_SUITE_P(Terminal, DriverFaults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             return std::string(info.param.id);
                         });

// The reload tests use two instances of the library, copies of PDT.dll so
// that they are two. Both are loaded before the process's first reading: under
// Wine 8 a DLL with thread-local storage loaded after serial waits can hang
// Wine's loader for good (tests/wine/README.md), which no host on Windows
// meets. CTest runs each of these tests in a process of its own.
using Instances = std::optional<LoadedDriver>[2];

void LoadBoth(Instances& instances, int port) {
    for (int i = 0; i < 2; ++i) instances[i].emplace(TerminalSettings(port), CopyOfDll(port, i + 1));
}

// A host may load the library again after it has freed it: the second
// instance, with its own settings read at its load, downloads like the first
// once the first is gone.
TEST(DriverReload, SecondLoadAfterADownload) {
    const auto expected = GeneratedPairs(10);
    Instances instances;
    LoadBoth(instances, 8);
    for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE("instance " + std::to_string(load));
        Outcome outcome;
        Receive(*instances[load - 1]->library, {WaitRecords(10), Press(Button::Ok)}, outcome,
                kAutopilotMillis);
        EXPECT_EQ(outcome.report.failure, "") << Describe(outcome.report);
        EXPECT_EQ(outcome.Pairs(), expected);
        instances[load - 1].reset();  // freed before the next one is used
    }
}

// The same after an exchange that stopped half-way (the terminal fell silent
// after five records): the library freed, the process goes on and raises and
// catches an exception of its own, as any host does, then uses the library
// again.
TEST(DriverReload, FreeAfterAFailedExchange) {
    Instances instances;
    LoadBoth(instances, 1);
    for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE("instance " + std::to_string(load));
        {
            Outcome outcome;
            Receive(*instances[load - 1]->library,
                    {WaitRecords(5), WaitQuiet(kQuietMillis), Press(Button::Ok)}, outcome,
                    kAutopilotMillis);
            EXPECT_EQ(outcome.report.failure, "") << Describe(outcome.report);
            EXPECT_EQ(outcome.Pairs().size(), 5u);
            instances[load - 1].reset();
        }
        bool caught = false;
        try {
            throw std::runtime_error("the host's own exception");
        } catch (const std::runtime_error&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
    }
}

}  // namespace
}  // namespace pdt::testing
