// The session with the reception dialog's rules over the in-memory line,
// driven as the dialog drives it (DialogDriver): the programming of the line,
// a failed construction, a whole exchange with the simulated terminal
// answering every byte the port writes, what the dialog's rules keep as the
// protocol has it (no time-out, no early end, no ESC of its own at the end,
// ESC to every byte after it, ESC at every close, no start dropped), the
// clean start on the dialog's clock, and terminals and lines that fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "must_end.h"
#include "serial/serial_error.h"
#include "session_fixture.h"
#include "support/memory_line.h"
#include "support/simulated_terminal_wire.h"
#include "terminal_simulator.h"

namespace pdt::testing {
namespace {

using namespace std::chrono_literals;
using serial::LineSettings;
using serial::MemoryWire;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Bytes = std::vector<uint8_t>;

// Empty frames (length 0, checksum 0).
Bytes EmptyFrames(size_t count) {
    return Bytes(2 * count, 0);
}

// The simulated terminal answers on the thread that writes; after an ESC, an
// ENQ finds it started again, as a user would.
void Serve(serial::MemoryWire& wire, sim::TerminalSimulator& terminal) {
    AnswerOnWire(wire, terminal, AfterEsc::StartsOver);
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

// The terminal's answers from the opening ENQ to the end of its header, for
// `descriptor` (17 bytes: table 0).
Bytes AnswersUpToTheHeader(const std::string& descriptor) {
    Bytes bytes = {sim::kAck, sim::kBel, sim::kAck, sim::kAck, sim::kAck, sim::kStx};
    for (char c : descriptor) bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(sim::kEtx);
    return bytes;
}

class DialogSessionTest : public ::testing::Test {
  protected:
    DialogDriver Dialog(const std::shared_ptr<MemoryWire>& line, RecordList& records,
                        const std::string& port = "COM4") {
        return DialogDriver(port, settings, records, serial::MemoryLineFactory(line));
    }
    // Runs the dialog's loop until the port has written `count` bytes in all
    // (what the dialog's clock sends: an ENQ).
    static bool RunUntilWritten(DialogDriver& dialog, MemoryWire& line, size_t count) {
        dialog.RunUntil([&] {
            return line.Written().size() >= count || !dialog.Session().NextDeadline();
        });
        return line.WaitForWritten(count, 5s);
    }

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
};

TEST_F(DialogSessionTest, OpensWithTheConfiguredParametersThenAppliesEachOnce) {
    DialogDriver dialog = Dialog(wire, results);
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
TEST_F(DialogSessionTest, KeepValuesGiveTheDefaultsAndStopBitsAreClamped) {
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
        DialogDriver dialog("COM1", s, results, serial::MemoryLineFactory(line));
        EXPECT_THAT(line->StatesSet(), Each(c.expected));  // at open and after
    }
}

TEST_F(DialogSessionTest, RefusedConfiguredRateFailsConstruction) {
    wire->RefuseBaud(19200);
    EXPECT_THROW(Dialog(wire, results), serial::NotSupportedError);
    EXPECT_FALSE(wire->IsOpen());
}

// A parameter refused after the port opened and its threads started: the
// constructor closes the port (threads joined) before the exception leaves,
// so nothing runs on, or touches, the session that never was.
TEST_F(DialogSessionTest, ParameterRefusedAfterOpenLeavesNoThreadRunning) {
    for (size_t refused = 2; refused <= 5; ++refused) {
        SCOPED_TRACE(refused);
        auto line = std::make_shared<MemoryWire>();
        line->RefuseConfigureFrom(refused);
        EXPECT_THROW(Dialog(line, results), serial::NotSupportedError);
        EXPECT_FALSE(line->IsOpen());  // closed only after both threads ended
    }
}

TEST_F(DialogSessionTest, PortZeroStaysClosedAndTheFirstRequestSaysSo) {
    DialogDriver dialog = Dialog(wire, results, "COM0");
    EXPECT_FALSE(wire->IsOpen());
    try {
        dialog.Start();
        FAIL() << "no exception";
    } catch (const serial::PortNotOpenError& error) {
        EXPECT_STREQ(error.what(), "Port COM0 not open");
    }
}

// The whole table, and then the protocol as it stands: no ESC of the
// session's own when the transfer is done, an ESC to every byte the terminal
// sends after it (state 17), and the ESC of the dialog's close.
TEST_F(DialogSessionTest, WholeExchangeWithTheSimulatedTerminal) {
    sim::SimConfig config;
    config.fileName = "SCAN.DAT";
    config.records = sim::GenerateRecords(40);
    sim::TerminalSimulator terminal(config);
    Serve(*wire, terminal);
    DialogDriver dialog = Dialog(wire, results);
    dialog.Start();
    EXPECT_EQ(dialog.RunToEnd(), (Outcome{Ending::kComplete, {}}));
    EXPECT_EQ(dialog.Session().Records().size(), 40u);
    EXPECT_THAT(dialog.Lines(), Contains("Файл: SCAN.DAT"));
    EXPECT_THAT(dialog.Lines(), Contains("Записей: 40"));
    EXPECT_THAT(dialog.Ends(), ElementsAre(ExchangeEnd::kComplete));
    ASSERT_TRUE(wire->WaitUntilRead(5s));
    const size_t atTheEnd = wire->Written().size();
    EXPECT_EQ(wire->Written().back(), sim::kAck) << "no ESC at a complete end";
    EXPECT_FALSE(terminal.SessionEnded());

    wire->SetWriteObserver({});
    wire->Feed(Bytes{'x', sim::kAck});
    ASSERT_TRUE(wire->WaitForWritten(atTheEnd + 2, 5s));
    const Bytes written = wire->Written();
    EXPECT_EQ(Bytes(written.begin() + static_cast<std::ptrdiff_t>(atTheEnd), written.end()),
              (Bytes{sim::kEsc, sim::kEsc}));
    dialog.Close();
    EXPECT_EQ(wire->Written().size(), atTheEnd + 3);
    EXPECT_EQ(wire->Written().back(), sim::kEsc);  // the close's
    EXPECT_EQ(AsRecords(results), Expected(config.records));
}

// An empty or absent table ends nothing: the session asks for the table as
// the protocol does, and the terminal's answer decides what follows. No
// time-out ends the wait either.
TEST_F(DialogSessionTest, EmptyOrAbsentTableGoesOnAsTheProtocolHasIt) {
    for (const char* descriptor : {"ATABLE0 00000 02 ", "\xFFTABLE0 00000 00 "}) {
        SCOPED_TRACE(descriptor);
        auto line = std::make_shared<MemoryWire>();
        RecordList records;
        DialogDriver dialog = Dialog(line, records);
        dialog.Start();
        ASSERT_TRUE(RunUntilWritten(dialog, *line, 1));  // the ENQ
        line->Feed(AnswersUpToTheHeader(descriptor));
        // U, T, ENQ, STX R X ETX, then the header's ACK and ENQ.
        ASSERT_TRUE(line->WaitForWritten(1 + 1 + 1 + 1 + 4 + 2, 5s));
        ASSERT_TRUE(dialog.RunUntil([&] { return dialog.Lines().size() >= 2; }));
        EXPECT_EQ(line->Written().back(), sim::kEnq);
        EXPECT_THAT(dialog.Lines(), ElementsAre("Записей: 0", std::string("Полей в записи: ") +
                                                                 (descriptor[0] == 'A' ? "2" : "0")));
        EXPECT_FALSE(dialog.Session().Ended());
        EXPECT_FALSE(dialog.Session().NextDeadline()) << "no time-out, no repeat";
        line->Feed(Bytes{sim::kAck});  // the table's ENQ answered: the request follows
        ASSERT_TRUE(line->WaitForWritten(10 + 5, 5s));
        EXPECT_EQ(line->Written()[10], sim::kStx);
    }
}

// A terminal whose header sets no end and that floods empty frames: the
// session takes records up to the cap, answers the frame that would complete
// one more with ESC, says why in the dialog's lines and in the log, and keeps
// the records. The frames that keep coming (a million in all) cost nothing.
TEST_F(DialogSessionTest, HostileTerminalEndsAtTheRecordCap) {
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
        MemoryLog::Instance().TakeEntries();
        {
            DialogDriver dialog = Dialog(line, records);
            dialog.Start();
            EXPECT_EQ(dialog.RunToEnd(60s), (Outcome{Ending::kTooManyRecords, {}}));
            FeedPaced(*line, EmptyFrames(kFloodAfterTheEnd));
            EXPECT_THAT(dialog.Ends(), ElementsAre(ExchangeEnd::kTooManyRecords));
            EXPECT_EQ(dialog.Lines().back(),
                      "Обмен прерван: терминал прислал больше 99999 записей");
            dialog.Close();
        }
        EXPECT_EQ(records.Count(), size_t{kMaxRecordsPerExchange});
        EXPECT_THAT(MemoryLog::Instance().TakeEntries(),
                    ElementsAre("? Обмен прерван: терминал прислал больше 99999 записей"));
        EXPECT_TRUE(terminal.SessionEnded());  // the ESC reached it
    }
}

// The line stalls, and the transmit ring fills in the middle of a batch: the
// exchange ends with one log line, the rest of the batch is taken, and the
// next exchange, once the line moves again, reads the whole table.
TEST_F(DialogSessionTest, ReplyThatCannotBeQueuedEndsTheExchangeAndTheNextOneCompletes) {
    sim::SimConfig config;  // the terminal of the next exchange
    config.records = sim::GenerateRecords(40);
    sim::TerminalSimulator terminal(config);
    wire->StallWrites(true);
    MemoryLog::Instance().TakeEntries();
    DialogDriver dialog = Dialog(wire, results);
    dialog.Start();
    ASSERT_TRUE(dialog.RunUntil([&] { return !dialog.Session().NextDeadline(); }));  // the ENQ
    ASSERT_TRUE(wire->WaitForStalledWrite(5s));

    // Every frame a record (an absent table), 17 replies before the first.
    sim::SimConfig hostile;
    hostile.servedTableAbsent = true;
    Bytes first = {sim::kAck, sim::kBel, sim::kAck, sim::kAck, sim::kAck, sim::kStx};
    for (uint8_t b : sim::BuildHeader(hostile)) first.push_back(b);
    first.insert(first.end(), {sim::kAck, sim::kAck});
    const Bytes frames = EmptyFrames(1 + 3000);  // the file name, then the records
    first.insert(first.end(), frames.begin(), frames.end());
    wire->Feed(first);
    ASSERT_TRUE(dialog.RunUntil([&] { return dialog.RecordEvents() >= 3000; }));
    // The ring (4096 bytes) fills at the 1080th frame of 2000.
    wire->Feed(EmptyFrames(2000));
    EXPECT_EQ(dialog.RunToEnd(), (Outcome{Ending::kPcFailure, {}}));
    EXPECT_THAT(dialog.Ends(), ElementsAre(ExchangeEnd::kPcFailure));
    EXPECT_EQ(dialog.Lines().back(), "Обмен прерван: сбой на стороне компьютера");
    EXPECT_THAT(MemoryLog::Instance().TakeEntries(),
                ElementsAre("! Обмен прерван: сбой на стороне компьютера: "
                            "Buffer too small for port COM4"));

    wire->StallWrites(false);
    ASSERT_TRUE(wire->WaitForWritten(4096, 5s));
    Serve(*wire, terminal);
    dialog.Start();
    EXPECT_EQ(dialog.RunToEnd(), (Outcome{Ending::kComplete, {}}));
    EXPECT_EQ(AsRecords(dialog.Session().Records()), Expected(config.records));
}

// Every "Запрос" sends its ENQ, in the order asked: one asked while the
// earlier one still waits for the quiet line sends that one's ENQ at once.
// One whose ENQ the port cannot take raises that error, from the click or
// from the dialog's timer (that it changes nothing else is core's, see
// download_exchange_test.cpp).
TEST_F(DialogSessionTest, EveryStartSendsItsEnqAndARefusedOneChangesNothing) {
    DialogDriver dialog = Dialog(wire, results);
    dialog.Start();
    ASSERT_TRUE(RunUntilWritten(dialog, *wire, 1));
    dialog.Start();
    dialog.Start();  // while the one before waits for the quiet line
    ASSERT_TRUE(wire->WaitForWritten(2, 5s)) << "the earlier start's ENQ, at once";
    EXPECT_EQ(wire->Written().size(), 2u);
    ASSERT_TRUE(RunUntilWritten(dialog, *wire, 3));
    EXPECT_EQ(wire->Written(), (Bytes{sim::kEnq, sim::kEnq, sim::kEnq}));

    // The line takes nothing from the first ENQ on; quick clicks fill the
    // ring with their ENQs, each sent by the next click, until one finds no
    // room; the ENQ of the last, due on the dialog's timer, finds none either.
    auto stalled = std::make_shared<MemoryWire>();
    stalled->StallWrites(true);
    DialogDriver held = Dialog(stalled, results);
    held.Start();
    ASSERT_TRUE(held.RunUntil([&] { return !held.Session().NextDeadline(); }));  // the ENQ
    ASSERT_TRUE(stalled->WaitForStalledWrite(5s));
    constexpr size_t kRing = serial::ComPort::kQueueSize;
    size_t clicks = 0;  // the first one's ENQ waits for the quiet line
    for (;; ++clicks) {
        try {
            held.Start();
        } catch (const serial::OutputBufferTooSmallError& error) {
            EXPECT_STREQ(error.what(), "Buffer too small for port COM4");
            break;
        }
    }
    EXPECT_EQ(clicks, kRing) << "the first ENQ and one a click but the last, in a full ring";
    try {
        held.RunUntil([] { return false; }, 5s);
        ADD_FAILURE() << "the timer's ENQ that does not fit was not refused";
    } catch (const serial::OutputBufferTooSmallError& error) {
        EXPECT_STREQ(error.what(), "Buffer too small for port COM4");
    }
    EXPECT_FALSE(held.Session().NextDeadline()) << "the refused start waits for nothing more";
    EXPECT_FALSE(held.Session().Ended());
}

// Every exchange starts clean, on the dialog's clock. Bytes that come before
// an exchange asked for anything (the rest of a frame of an earlier
// program's download, with ACKs in it) are dropped, not answered; bytes out
// of turn right after the ENQ (an older answer arriving late) are skipped
// until the terminal's ACK; one wrong byte that nothing follows still ends
// the exchange as out of turn once the quiet time has passed (the dialog's
// timer), and so does a flood past the bound.
TEST_F(DialogSessionTest, ExchangeStartsCleanAfterAnEarlierOneEndedEarly) {
    const Bytes staleTail = {'1', '2', sim::kAck, sim::kBel, sim::kAck, 0x42, sim::kAck};
    struct Case {
        const char* name;
        Bytes before;            // fed before the start
        Bytes afterEnq;          // fed as the ENQ goes out, before the terminal's answer
        bool terminalAnswers;    // the simulated terminal answers after `afterEnq`
        std::optional<Ending> end;  // none: the exchange completes
    };
    const Case cases[] = {
        {"tail before the exchange", staleTail, {}, true, std::nullopt},
        {"late bytes after the ENQ", {}, {'7', '7', 0x88, sim::kBel}, true, std::nullopt},
        {"one wrong answer", {}, {0x88}, false, Ending::kWrongAnswer},
        {"a flood past the bound", {}, Bytes(2000, 'x'), false, Ending::kWrongAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto caseWire = std::make_shared<MemoryWire>();
        RecordList caseResults;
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
        DialogDriver dialog = Dialog(caseWire, caseResults);
        if (!c.before.empty()) {
            caseWire->Feed(c.before);
            ASSERT_TRUE(caseWire->WaitUntilRead(5s));
        }
        dialog.Start();
        const std::optional<Outcome> outcome = dialog.RunToEnd();
        ASSERT_TRUE(outcome);
        if (!c.end) {
            EXPECT_EQ(outcome->ending, Ending::kComplete);
            EXPECT_EQ(AsRecords(dialog.Session().Records()), Expected(config.records));
            EXPECT_EQ(caseWire->Written().front(), sim::kEnq);  // nothing answered before it
            continue;
        }
        EXPECT_EQ(outcome->ending, *c.end);
        EXPECT_EQ(caseWire->Written(), Bytes{sim::kEnq}) << "no answer, and no ESC of its own";
    }
}

// The adapter is pulled while a reply goes out: the exchange ends as a lost
// device, the port's line is in the driver's log, the dialog is woken for
// it, and the close neither waits nor fails.
TEST_F(DialogSessionTest, PulledAdapterEndsTheExchangeAndIsLogged) {
    sim::SimConfig config;
    config.records = sim::GenerateRecords(10);
    sim::TerminalSimulator terminal(config);
    Serve(*wire, terminal);
    wire->FailWritesFrom(20);  // a field frame's ACK
    MemoryLog::Instance().TakeEntries();
    MustEndWithin(20s, "the dialog's session with a pulled adapter", [&] {
        DialogDriver dialog = Dialog(wire, results);
        dialog.Start();
        EXPECT_EQ(dialog.RunToEnd(), (Outcome{Ending::kDeviceLost, "memory line failure"}));
        EXPECT_TRUE(dialog.Session().DeviceLost());
        dialog.Close();
    });
    EXPECT_THAT(MemoryLog::Instance().TakeEntries(),
                ElementsAre("! COM4: device lost, reception ended: memory line failure"));
    EXPECT_EQ(results.Count(), 1u);  // the field frames up to the 19th byte's ACK
}

}  // namespace
}  // namespace pdt::testing
