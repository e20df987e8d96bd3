// PortExchange over the in-memory line: where the port's threads meet the
// owner's wait. A whole download, an interrupt from another thread, a cancel
// or a lost device that came before the start, and a deadline the event
// thread brings forward (a byte out of turn that no ACK follows).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "must_end.h"
#include "session/port_exchange.h"
#include "support/memory_line.h"
#include "support/simulated_terminal_wire.h"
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
    sim::TerminalSimulator terminal(config);  // an ENQ out of turn starts it over
    AnswerOnWire(*wire, terminal);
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

// Where the `nth` ACK (from 1) stands among the bytes the PC writes in a
// whole download of `config`'s table, counted from 1.
size_t PositionOfAck(const sim::SimConfig& config, size_t nth) {
    auto wire = std::make_shared<serial::MemoryWire>();
    sim::TerminalSimulator terminal(config);
    AnswerOnWire(*wire, terminal);
    DriverSettings settings;
    RecordList records;
    {
        PortExchange port("COM4", settings, records, serial::MemoryLineFactory(wire));
        port.Start(ExchangeRules{});
        while (!port.Ended()) port.Wait(10s);
    }
    const Bytes written = wire->Written();
    for (size_t at = 0, seen = 0; at < written.size(); ++at) {
        if (written[at] == sim::kAck && ++seen == nth) return at + 1;
    }
    return 0;
}

// The adapter is pulled while the PC answers: the write of that byte fails as
// a vanished USB device's does. The opening ENQ goes out on the writer
// thread, every ACK on the event thread (answered at once from inside the
// received bytes' call, under the exchange's lock). Either way the exchange
// ends at once as a lost device with the records it had, and the owner's
// wait returns.
TEST_F(PortExchangeTest, PulledAdapterWhileAReplyGoesOutEndsTheExchange) {
    sim::SimConfig config;
    config.records = sim::GenerateRecords(50);  // three fields each
    struct Case {
        const char* name;
        size_t failingByte;  // among the bytes written, from 1
        size_t records;      // complete before that byte
    };
    const auto ack = [&](size_t nth) { return PositionOfAck(config, nth); };
    // The 1st ACK answers the header, the 2nd the file name, the k-th (k > 2)
    // field frame k - 2: a record is complete with every third one.
    const Case cases[] = {
        {"the opening ENQ", 1, 0},        {"the 1st ACK", ack(1), 0},
        {"the 3rd ACK", ack(3), 0},       {"the 10th ACK", ack(10), 2},
        {"the 40th ACK", ack(40), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.failingByte, 0u);
        auto line = std::make_shared<serial::MemoryWire>();
        sim::TerminalSimulator terminal(config);
        AnswerOnWire(*line, terminal);
        line->FailWritesFrom(c.failingByte);
        RecordList kept;
        MustEndWithin(20s, std::string("a download whose write fails at ") + c.name, [&] {
            PortExchange port("COM4", settings, kept, serial::MemoryLineFactory(line));
            port.Start(ExchangeRules{});
            const Outcome outcome = RunToEnd(port);
            EXPECT_EQ(outcome.ending, Ending::kDeviceLost);
            EXPECT_EQ(outcome.detail, "memory line failure");
            EXPECT_TRUE(port.DeviceLost());
        });
        EXPECT_EQ(kept.Count(), c.records);
        EXPECT_EQ(line->Written().size(), c.failingByte - 1);
    }
}

// A request goes out whole or not at all. The line takes nothing, and the
// transmit ring (4096 bytes) fills with the replies of a first exchange of
// 4072 records, its ESC and the handshake of a second one, up to 2 bytes
// short: the header request (STX R X ETX) does not fit. The terminal must
// never see its STX without its ETX: the exchange ends as the PC's failure,
// and what it sends then is its ESC.
TEST_F(PortExchangeTest, RequestThatDoesNotFitTheRingIsNotSentInPart) {
    wire->HoldWrites(true);
    PortExchange port("COM4", settings, records, serial::MemoryLineFactory(wire));
    port.Start(ExchangeRules{});
    port.Wait(300ms);  // runs the clock past the clean start's quiet line: the ENQ goes
    ASSERT_TRUE(wire->WaitForStalledWrite(5s));
    constexpr size_t kRecords = 4072;
    Bytes terminal = {sim::kAck, sim::kBel, sim::kAck, sim::kAck, sim::kAck, sim::kStx};
    for (char c : std::string("ATABLE0 04072 01 ")) terminal.push_back(static_cast<uint8_t>(c));
    terminal.insert(terminal.end(), {sim::kEtx, sim::kAck, sim::kAck});
    const Bytes frames(2 * (1 + kRecords), 0);  // the file name, then one empty field a record
    terminal.insert(terminal.end(), frames.begin(), frames.end());
    wire->Feed(terminal);
    EXPECT_EQ(RunToEnd(port), (Outcome{Ending::kComplete, {}}));
    EXPECT_EQ(records.Count(), kRecords);

    port.Start(ExchangeRules{});
    port.Wait(300ms);
    // U, T and ENQ fit; then the header request is due.
    wire->Feed(Bytes{sim::kAck, sim::kBel, sim::kAck, sim::kAck});
    EXPECT_EQ(RunToEnd(port).ending, Ending::kPcFailure);
    wire->HoldWrites(false);
    ASSERT_TRUE(wire->WaitForWritten(4096, 5s));
    const Bytes written = wire->Written();
    const Bytes tail(written.end() - 4, written.end());
    EXPECT_EQ(tail, (Bytes{'T', sim::kEnq, sim::kEsc, sim::kEsc}))
        << "after the handshake's ENQ only the end's ESC";
    for (size_t at = 0; at < written.size(); ++at) {
        if (written[at] != sim::kStx) continue;
        const bool whole = at + 3 < written.size() && written[at + 3] == sim::kEtx;
        const bool wholeCu = at + 4 < written.size() && written[at + 4] == sim::kEtx;
        EXPECT_TRUE(whole || wholeCu) << "a request cut short at byte " << at;
    }
}

// The event thread feeds a transfer while the owner starts anew again and
// again (the dialog's "Запрос") and a third thread reads the records (the
// bridge's status): no event of an older exchange reaches a newer one's
// count, and every exchange's records are numbered from 1. Under
// ThreadSanitizer (tsan preset) this also shows that the session's lock
// covers the machine and the record list.
TEST_F(PortExchangeTest, RestartsAndReadersWhileBytesArriveNeverMixExchanges) {
    sim::SimConfig config;
    config.records = sim::GenerateRecords(200);
    sim::TerminalSimulator terminal(config);  // an ENQ out of turn starts it over
    AnswerOnWire(*wire, terminal);
    PortExchange port("COM4", settings, records, serial::MemoryLineFactory(wire));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const auto seen = port.Records();
            EXPECT_LE(seen.size(), 200u);
        }
    });
    uint32_t lastExchange = 0;
    int mismatches = 0;
    for (int round = 0; round < 20; ++round) {
        port.Start(ExchangeRules::Dialog());
        int32_t recordsSeen = 0;
        uint32_t exchange = 0;
        // Runs the clock until some records of this exchange have come.
        for (int i = 0; i < 1000 && recordsSeen < 5 * (round % 4 + 1); ++i) {
            port.Wait(50ms);
            for (const ProgressEvent& event : port.TakeProgress()) {
                if (event.exchange < lastExchange) ++mismatches;
                if (event.exchange != exchange) {
                    exchange = event.exchange;
                    recordsSeen = 0;
                }
                if (event.kind != ProgressEvent::Kind::kRecordReceived) continue;
                if (event.index != ++recordsSeen) ++mismatches;
            }
        }
        EXPECT_GT(recordsSeen, 0) << "round " << round;
        lastExchange = exchange;
    }
    done = true;
    reader.join();
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace pdt::testing
