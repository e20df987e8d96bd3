// TerminalSession over the in-memory line: the programming of the line, a
// failed construction, a whole exchange with the simulated terminal
// answering every byte the port writes, and terminals and lines that fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "support/memory_line.h"
#include "serial/serial_error.h"
#include "terminal_simulator.h"

namespace pdt::testing {
namespace {

using namespace std::chrono_literals;
using serial::LineSettings;
using serial::MemoryWire;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

// Empty frames (length 0, checksum 0).
Bytes EmptyFrames(size_t count) {
    return Bytes(2 * count, 0);
}

// The simulated terminal answers on the writer thread, as the bytes leave the
// port. After an ESC, an ENQ finds it started again, as a user would.
void Serve(serial::MemoryWire& wire, sim::TerminalSimulator& terminal) {
    wire.SetWriteObserver([&wire, &terminal](const Bytes& bytes) {
        Bytes answer;
        for (uint8_t b : bytes) {
            if (b == sim::kEnq && terminal.SessionEnded()) terminal.Reset();
            auto part = terminal.OnPcByte(b);
            answer.insert(answer.end(), part.begin(), part.end());
        }
        if (!answer.empty()) wire.Feed(answer);
    });
}

// Feeds bytes no faster than the port reads them: the memory line raises one
// event per feed, and the port takes at most its ring's size per read.
void FeedPaced(serial::MemoryWire& wire, const Bytes& bytes) {
    constexpr size_t kPiece = 4096;
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        const size_t end = std::min(bytes.size(), at + kPiece);
        wire.Feed(Bytes(bytes.begin() + at, bytes.begin() + end));
        ASSERT_TRUE(wire.WaitUntilRead(5s));
    }
}

class TerminalSessionTest : public ::testing::Test {
  protected:
    std::shared_ptr<MemoryWire> wire = std::make_shared<MemoryWire>();
    DriverSettings settings = [] {
        DriverSettings s;
        s.baud = 19200;
        s.dataBits = 7;
        s.stopBits = 2;
        s.parity = 2;
        s.barcodeField = 1;
        s.quantityField = 3;
        return s;
    }();
    RecordList results;
    testing::KeptProgress progress;
};

TEST_F(TerminalSessionTest, OpensWithTheConfiguredParametersThenAppliesEachOnce) {
    TerminalSession session("COM4", settings, results, progress, serial::MemoryLineFactory(wire));
    EXPECT_EQ(wire->OpenedPort(), "COM4");
    // At open, then baud, data bits, stop bits and parity once more each,
    // with RTS held on every time.
    const LineSettings configured{19200, 7, serial::Parity::kEven, serial::StopBits::kTwo, true};
    EXPECT_THAT(wire->StatesSet(), ElementsAre(configured, configured, configured, configured,
                                               configured));
}

// The settings' historical "leave as is" values give the historical defaults
// (5760 baud, 8 data bits, no parity, one stop bit) at open, never what the
// port had, and the programming after open leaves them so; stop bits other
// than 2 mean one.
TEST_F(TerminalSessionTest, KeepValuesGiveTheDefaultsAndStopBitsAreClamped) {
    struct Case {
        const char* name;
        std::function<void(DriverSettings&)> change;
        LineSettings expected;  // from a line at 1200 7E2, RTS off
    };
    const auto none = serial::Parity::kNone;
    const auto one = serial::StopBits::kOne;
    const auto two = serial::StopBits::kTwo;
    const Case cases[] = {
        {"stop bits 0 -> one", [](auto& s) { s.stopBits = 0; }, {9600, 8, none, one, true}},
        {"stop bits 4 -> two", [](auto& s) { s.stopBits = 4; }, {9600, 8, none, two, true}},
        {"stop bits 3 -> one", [](auto& s) { s.stopBits = 3; }, {9600, 8, none, one, true}},
        {"parity 5 -> none", [](auto& s) { s.parity = 5; }, {9600, 8, none, one, true}},
        {"parity 4 is space", [](auto& s) { s.parity = 4; },
         {9600, 8, serial::Parity::kSpace, one, true}},
        {"data bits 9 -> 8", [](auto& s) { s.dataBits = 9; }, {9600, 8, none, one, true}},
        {"baud 0 -> 5760", [](auto& s) { s.baud = 0; }, {5760, 8, none, one, true}},
        {"baud 38400", [](auto& s) { s.baud = 38400; }, {38400, 8, none, one, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = std::make_shared<MemoryWire>();
        line->SetInitialState({1200, 7, serial::Parity::kEven, two, false});
        DriverSettings s;  // 9600 8N1
        c.change(s);
        TerminalSession session("COM1", s, results, progress, serial::MemoryLineFactory(line));
        EXPECT_THAT(line->StatesSet(), Each(c.expected));  // at open and after
    }
}

TEST_F(TerminalSessionTest, RefusedConfiguredRateFailsConstruction) {
    wire->RefuseBaud(19200);
    EXPECT_THROW(
        TerminalSession("COM4", settings, results, progress, serial::MemoryLineFactory(wire)),
        serial::NotSupportedError);
    EXPECT_FALSE(wire->IsOpen());
}

// A parameter refused after the port opened and its threads started: the
// constructor closes the port (threads joined) before the exception leaves,
// so nothing runs on, or touches, the session that never was.
TEST_F(TerminalSessionTest, ParameterRefusedAfterOpenLeavesNoThreadRunning) {
    for (size_t refused = 2; refused <= 5; ++refused) {
        SCOPED_TRACE(refused);
        auto line = std::make_shared<MemoryWire>();
        line->RefuseConfigureFrom(refused);
        EXPECT_THROW(
            TerminalSession("COM4", settings, results, progress, serial::MemoryLineFactory(line)),
            serial::NotSupportedError);
        EXPECT_FALSE(line->IsOpen());  // closed only after both threads ended
    }
}

TEST_F(TerminalSessionTest, PortZeroStaysClosedAndTheFirstRequestSaysSo) {
    TerminalSession session("COM0", settings, results, progress, serial::MemoryLineFactory(wire));
    EXPECT_FALSE(wire->IsOpen());
    try {
        session.StartExchange();
        FAIL() << "no exception";
    } catch (const serial::PortNotOpenError& error) {
        EXPECT_STREQ(error.what(), "Port COM0 not open");
    }
}

TEST_F(TerminalSessionTest, WholeExchangeWithTheSimulatedTerminal) {
    sim::SimConfig config;
    config.fileName = "SCAN.DAT";
    config.records = sim::GenerateRecords(40);
    sim::TerminalSimulator terminal(config);
    Serve(*wire, terminal);

    {
        TerminalSession session("COM4", settings, results, progress,
                                serial::MemoryLineFactory(wire));
        session.StartExchange();
        ASSERT_TRUE(testing::WaitForTransferDone(session, 10s));
        session.StopExchange();
    }

    EXPECT_EQ(testing::AsRecords(results), testing::Expected(config.records));
    EXPECT_THAT(progress.Lines(), Contains("Файл: SCAN.DAT"));
    EXPECT_THAT(progress.Lines(), Contains("Записей: 40"));
    EXPECT_EQ(wire->Written().back(), 0x1B);  // the ESC of StopExchange went out
    EXPECT_TRUE(terminal.SessionEnded());
}

// A terminal whose header sets no end and that floods empty frames: the
// session takes records up to the cap, answers the frame that would complete
// one more with ESC, says why in the dialog's lines and in the log, and keeps
// the records. The frames that keep coming (a million in all) cost nothing.
TEST_F(TerminalSessionTest, HostileTerminalEndsAtTheRecordCap) {
    struct Case {
        const char* name;
        std::function<void(sim::SimConfig&)> header;
    };
    const Case cases[] = {
        {"endless empty frames", [](auto& c) { c.servedTableAbsent = true; }},
        {"count 00000 then frames",
         [](auto& c) {
             c.announcedRecords = "00000";
             c.announcedFields = "00";
         }},
        {"count that is no number", [](auto& c) { c.announcedRecords = "0000/"; }},
    };
    constexpr size_t kFloodAfterTheEnd = 900'000;  // frames, the ESC ignored
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimConfig config;
        config.endlessEmptyFrames = true;
        c.header(config);
        sim::TerminalSimulator terminal(config);
        auto line = std::make_shared<MemoryWire>();
        Serve(*line, terminal);
        RecordList records;
        KeptProgress shown;
        MemoryLog::Instance().TakeEntries();
        {
            TerminalSession session("COM4", settings, records, shown,
                                    serial::MemoryLineFactory(line));
            session.StartExchange();
            ASSERT_TRUE(shown.WaitForEnds(1, 60s));
            EXPECT_EQ(session.State(), -1);
            FeedPaced(*line, EmptyFrames(kFloodAfterTheEnd));
            EXPECT_EQ(session.State(), -1);
        }
        EXPECT_EQ(records.Count(), size_t{kMaxRecordsPerExchange});
        EXPECT_THAT(shown.Ends(), ElementsAre(ExchangeEnd::kTooManyRecords));
        EXPECT_EQ(shown.Lines().back(), "Обмен прерван: терминал прислал больше 99999 записей");
        EXPECT_THAT(MemoryLog::Instance().TakeEntries(),
                    ElementsAre("? Обмен прерван: терминал прислал больше 99999 записей"));
        EXPECT_TRUE(terminal.SessionEnded());  // the ESC reached it
    }
}

// The line stalls, and the transmit ring fills in the middle of a batch: the
// exchange ends with one log line, the rest of the batch is taken, and the
// next exchange, once the line moves again, reads the whole table.
TEST_F(TerminalSessionTest, ReplyThatCannotBeQueuedEndsTheExchangeAndTheNextOneCompletes) {
    sim::SimConfig config;  // the terminal of the next exchange
    config.records = sim::GenerateRecords(40);
    sim::TerminalSimulator terminal(config);
    wire->StallWrites(true);
    MemoryLog::Instance().TakeEntries();
    TerminalSession session("COM4", settings, results, progress, serial::MemoryLineFactory(wire));
    session.StartExchange();
    ASSERT_TRUE(wire->WaitForStalledWrite(5s));  // the ENQ, held up with all that follows

    // Every frame a record (an absent table), 17 replies before the first.
    sim::SimConfig hostile;
    hostile.servedTableAbsent = true;
    Bytes first = {sim::kAck, sim::kBel, sim::kAck, sim::kAck, sim::kAck, sim::kStx};
    for (uint8_t b : sim::BuildHeader(hostile)) first.push_back(b);
    first.insert(first.end(), {sim::kAck, sim::kAck});
    const Bytes frames = EmptyFrames(1 + 3000);  // the file name, then the records
    first.insert(first.end(), frames.begin(), frames.end());
    wire->Feed(first);
    ASSERT_TRUE(progress.WaitForRecords(3000, 5s));
    // The ring (4096 bytes) fills at the 1080th frame of 2000.
    wire->Feed(EmptyFrames(2000));
    ASSERT_TRUE(progress.WaitForEnds(1, 5s));
    EXPECT_THAT(progress.Ends(), ElementsAre(ExchangeEnd::kPcFailure));
    EXPECT_EQ(session.State(), -1);
    EXPECT_EQ(progress.Lines().back(), "Обмен прерван: сбой на стороне компьютера");
    EXPECT_THAT(MemoryLog::Instance().TakeEntries(),
                ElementsAre("! Обмен прерван: сбой на стороне компьютера: "
                            "Buffer too small for port COM4"));

    wire->StallWrites(false);
    ASSERT_TRUE(wire->WaitForWritten(4096, 5s));
    Serve(*wire, terminal);
    session.StartExchange();
    ASSERT_TRUE(testing::WaitForTransferDone(session, 10s));
    EXPECT_EQ(testing::AsRecords(results), testing::Expected(config.records));
}

// Memory runs out while the last record is reported: the exchange ends
// rather than completing without it, and the next one reads every record.
TEST_F(TerminalSessionTest, RecordThatCannotBeKeptEndsTheExchangeAndTheNextOneCompletes) {
    KeptProgress failing(40);
    sim::SimConfig config;
    config.records = sim::GenerateRecords(40);
    sim::TerminalSimulator terminal(config);
    Serve(*wire, terminal);
    MemoryLog::Instance().TakeEntries();
    TerminalSession session("COM4", settings, results, failing, serial::MemoryLineFactory(wire));
    session.StartExchange();
    ASSERT_TRUE(failing.WaitForEnds(1, 10s));
    EXPECT_THAT(failing.Ends(), ElementsAre(ExchangeEnd::kPcFailure));
    EXPECT_THAT(MemoryLog::Instance().TakeEntries(),
                ElementsAre("! Обмен прерван: сбой на стороне компьютера: нехватка памяти"));

    session.StartExchange();
    ASSERT_TRUE(testing::WaitForTransferDone(session, 10s));
    EXPECT_EQ(testing::AsRecords(results), testing::Expected(config.records));
}

// Every exchange starts clean. Bytes that come before an exchange asked for
// anything (the rest of a frame of an earlier program's download, with ACKs
// in it) are dropped, not answered; bytes out of turn right after the ENQ (an
// older answer arriving late) are skipped until the terminal's ACK; one wrong
// byte that nothing follows still ends the exchange as out of turn, and so
// does a flood past the bound.
TEST_F(TerminalSessionTest, ExchangeStartsCleanAfterAnEarlierOneEndedEarly) {
    const Bytes staleTail = {'1', '2', sim::kAck, sim::kBel, sim::kAck, 0x42, sim::kAck};
    struct Case {
        const char* name;
        Bytes before;            // fed before StartExchange
        Bytes afterEnq;          // fed as the ENQ goes out, before the terminal's answer
        bool terminalAnswers;    // the simulated terminal answers after `afterEnq`
        std::optional<ExchangeEnd> end;  // none: the exchange completes
    };
    const Case cases[] = {
        {"tail before the exchange", staleTail, {}, true, std::nullopt},
        {"late bytes after the ENQ", {}, {'7', '7', 0x88, sim::kBel}, true, std::nullopt},
        {"one wrong answer", {}, {0x88}, false, ExchangeEnd::kOutOfTurn},
        {"a flood past the bound", {}, Bytes(2000, 'x'), false, ExchangeEnd::kOutOfTurn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto caseWire = std::make_shared<MemoryWire>();
        RecordList caseResults;
        KeptProgress caseProgress;
        sim::SimConfig config;
        config.records = sim::GenerateRecords(5);
        sim::TerminalSimulator terminal(config);
        caseWire->SetWriteObserver([&](const Bytes& bytes) {
            Bytes answer;
            for (uint8_t b : bytes) {
                if (b == sim::kEnq && !c.afterEnq.empty() && caseWire->Written().size() == 1) {
                    answer.insert(answer.end(), c.afterEnq.begin(), c.afterEnq.end());
                }
                if (!c.terminalAnswers) continue;
                auto part = terminal.OnPcByte(b);
                answer.insert(answer.end(), part.begin(), part.end());
            }
            if (!answer.empty()) caseWire->Feed(answer);
        });
        TerminalSession session("COM4", settings, caseResults, caseProgress,
                                serial::MemoryLineFactory(caseWire));
        if (!c.before.empty()) {
            caseWire->Feed(c.before);
            ASSERT_TRUE(caseWire->WaitUntilRead(5s));
        }
        session.StartExchange();
        if (!c.end) {
            ASSERT_TRUE(testing::WaitForTransferDone(session, 10s));
            EXPECT_EQ(testing::AsRecords(caseResults), testing::Expected(config.records));
            EXPECT_EQ(caseWire->Written().front(), sim::kEnq);  // nothing answered before it
            continue;
        }
        // The owner settles the opening now and then, as pdt's loop does.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (caseProgress.Ends().empty() && std::chrono::steady_clock::now() < limit) {
            session.SettleOpening();
            caseProgress.WaitForEnds(1, 20ms);
        }
        EXPECT_THAT(caseProgress.Ends(), ElementsAre(*c.end));
        EXPECT_EQ(session.State(), -1);
    }
}

}  // namespace
}  // namespace pdt::testing
