// PortExchange over the in-memory line: where the port's threads meet the
// owner's wait. A whole download, an interrupt from another thread, a cancel
// or a lost device that came before the start, and a deadline the event
// thread brings forward (a byte out of turn that no ACK follows).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "session/port_exchange.h"
#include "support/memory_line.h"
#include "terminal_simulator.h"

namespace pdt::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

bool Eventually(const std::function<bool()>& condition) {
    const auto until = Clock::now() + 10s;
    while (!condition()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class PortExchangeTest : public ::testing::Test {
  protected:
    // Waits as the tool does, until the exchange has ended, without a
    // redraw tick: only a wake-up or a deadline ends each wait (a missed
    // wake-up still ends at the exchange's own time-out, 60 s).
    Outcome RunToEnd(PortExchange& port) {
        for (int i = 0; i < 100 && !port.Ended(); ++i) {
            port.Wait(120s);
            port.TakeProgress();
        }
        return port.Ended().value_or(Outcome{Ending::kPcFailure, "never ended"});
    }

    std::shared_ptr<serial::MemoryWire> wire = std::make_shared<serial::MemoryWire>();
    DriverSettings settings;
    RecordList records;
};

TEST_F(PortExchangeTest, DownloadsTheTableAndEndsWithEsc) {
    sim::SimConfig config;
    config.records = sim::GenerateRecords(20);
    sim::TerminalSimulator terminal(config);
    wire->SetWriteObserver([this, &terminal](const Bytes& bytes) {
        Bytes answer;
        for (uint8_t b : bytes) {
            auto part = terminal.OnPcByte(b);
            answer.insert(answer.end(), part.begin(), part.end());
        }
        if (!answer.empty()) wire->Feed(answer);
    });
    {
        PortExchange port("COM4", settings, records, serial::MemoryLineFactory(wire));
        port.Start(ExchangeRules{});
        EXPECT_EQ(RunToEnd(port), (Outcome{Ending::kComplete, {}}));
    }  // closed: every byte queued has gone out
    EXPECT_EQ(records.Snapshot().size(), 20u);
    ASSERT_FALSE(wire->Written().empty());
    EXPECT_EQ(wire->Written().back(), sim::kEsc);
}

TEST_F(PortExchangeTest, InterruptFromAnotherThreadEndsTheWait) {
    PortExchange port("COM4", settings, records, serial::MemoryLineFactory(wire));
    port.Start(ExchangeRules{});
    std::thread canceller([&] {
        EXPECT_TRUE(wire->WaitForWritten(1, 5s));  // the ENQ: nobody answers
        port.Interrupt();
    });
    const auto started = Clock::now();
    EXPECT_EQ(RunToEnd(port), (Outcome{Ending::kInterrupted, kBeforeAnswer}));
    EXPECT_LT(Clock::now() - started, 30s);  // not at the time-out's 60 s
    canceller.join();
    EXPECT_TRUE(wire->WaitForWritten(2, 5s));
    EXPECT_EQ(wire->Written(), (Bytes{sim::kEnq, sim::kEsc}));
}

// A Cancel before the start, or a device gone: every later exchange ends at
// once, and only the interrupted one says so to the terminal.
TEST_F(PortExchangeTest, EarlierInterruptOrLostDeviceEndsEachLaterStartAtOnce) {
    {
        PortExchange port("COM4", settings, records, serial::MemoryLineFactory(wire));
        port.Interrupt();
        port.Start(ExchangeRules{});
        EXPECT_EQ(port.Ended(), (Outcome{Ending::kInterrupted, kBeforeAnswer}));
        EXPECT_FALSE(port.PauseUntil(Clock::now() + 10s));
    }
    EXPECT_EQ(wire->Written(), Bytes{sim::kEsc});
    auto lost = std::make_shared<serial::MemoryWire>();
    PortExchange port("COM4", settings, records, serial::MemoryLineFactory(lost));
    lost->Vanish();
    ASSERT_TRUE(Eventually([&] { return port.DeviceLost(); }));
    port.Start(ExchangeRules{});
    ASSERT_TRUE(port.Ended());
    EXPECT_EQ(port.Ended()->ending, Ending::kDeviceLost);
}

// The byte arrives while the owner sleeps towards the 60 s time-out: the
// event thread wakes it for the held byte's earlier deadline.
TEST_F(PortExchangeTest, HeldByteEndsTheExchangeWithoutWaitingForTheTimeOut) {
    PortExchange port("COM4", settings, records, serial::MemoryLineFactory(wire));
    port.Start(ExchangeRules{});
    std::thread owner([&] { EXPECT_EQ(RunToEnd(port).ending, Ending::kWrongAnswer); });
    EXPECT_TRUE(wire->WaitForWritten(1, 5s));  // the ENQ
    wire->Feed(Bytes{'z'});
    const auto started = Clock::now();
    owner.join();
    EXPECT_LT(Clock::now() - started, 30s);  // the time-out would take 60 s
}

}  // namespace
}  // namespace pdt::testing
