// The download exchange's rules over a fake clock: the clean start, the
// silence that ends it, the opening repeated while waiting, the early ends,
// the machine's end sorted into an Ending, and the bytes it sends. The
// exchange reads no clock, so every time here is exact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/exchange/download_exchange.h"
#include "core/protocol/protocol_machine.h"
#include "core/protocol/protocol_wire.h"
#include "recording_outlets.h"
#include "terminal_script.h"

namespace pdt::testing {
namespace {

using namespace std::chrono_literals;
using Time = DownloadExchange::Time;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t ENQ = wire::ENQ;
constexpr uint8_t ACK = wire::ACK;
constexpr uint8_t ESC = wire::ESC;
constexpr uint8_t U = wire::kGreetingU;

// At 9600 8N1 a character takes 1041 us: the quiet time is its floor, 50 ms,
// and the settle limit two frames' time, 536 ms.
constexpr Time kQuiet = 50ms;
constexpr Time kSettleLimit = 536ms;

ExchangeRules Rules(int32_t timeoutSeconds, bool wait = false,
                    std::optional<std::chrono::seconds> waitLimit = std::nullopt,
                    std::optional<std::chrono::milliseconds> probe = std::nullopt) {
    ExchangeRules rules;
    rules.timeoutSeconds = timeoutSeconds;
    rules.wait = wait;
    rules.waitLimit = waitLimit;
    rules.probe = probe;
    return rules;
}

TerminalScript Table(int records) {
    TerminalScript script;
    for (int i = 1; i <= records; ++i) script.records.push_back({"CODE" + std::to_string(i), "1"});
    return script;
}

// Drives one exchange as a caller would: Tick at each deadline as the clock
// moves on, and everything the exchange hands out gathered.
class Driver {
  public:
    explicit Driver(ExchangeRules rules = {}, ExchangeOutput* output = nullptr)
        : exchange(settings, rules, records, output) {}

    void Start() {
        exchange.Start(now);
        Collect();
    }
    // Moves the clock to `until`, ticking at every deadline on the way.
    void RunUntil(Time until) {
        for (int guard = 0; guard < 100'000; ++guard) {
            const auto due = exchange.NextDeadline();
            if (!due || *due > until) break;
            now = std::max(now, *due);
            exchange.Tick(now);
            Collect();
        }
        now = until;
        exchange.Tick(now);
        Collect();
    }
    void RunFor(Time span) { RunUntil(now + span); }
    void Stop() {
        exchange.Stop();
        Collect();
    }
    void Feed(const Bytes& bytes) {
        exchange.Feed(bytes.data(), bytes.size(), now);
        Collect();
    }
    // Starts and runs until the ENQ has gone out on a quiet line.
    void Open() {
        Start();
        RunFor(kQuiet);
        ASSERT_EQ(wire, Bytes{ENQ});
    }
    const Outcome& Ended() const { return *exchange.Ended(); }
    int Count(ProgressEvent::Kind kind) const {
        int n = 0;
        for (const auto& e : events) n += e.kind == kind;
        return n;
    }

    DriverSettings settings;
    RecordList records;
    DownloadExchange exchange;
    Time now{1000};
    Bytes wire;  // everything sent, in order
    std::vector<ProgressEvent> events;
    int drops = 0;

  private:
    void Collect() {
        const Bytes out = exchange.TakeOutput();
        wire.insert(wire.end(), out.begin(), out.end());
        for (auto& e : exchange.TakeProgress()) events.push_back(e);
        drops += exchange.TakeDropInput();
    }
};

// What the protocol machine alone answers to `terminal`: the replies the
// exchange must send, byte for byte.
Bytes MachineReplies(const Bytes& terminal, const DriverSettings& settings) {
    RecordingOutlets outlets;
    ProtocolMachine machine(settings, outlets);
    machine.StartExchange();
    for (uint8_t b : terminal) machine.ProcessByte(b);
    return outlets.TakeSent();
}

TEST(CleanStartTest, QuietTimeAndSettleLimitFollowTheLine) {
    struct Case {
        int32_t baud, dataBits, parity, stopBits;
        int64_t quietMs, settleMs;
    } cases[] = {
        {9600, 8, 0, 1, 50, 536},      // floors: 10 characters take 10.4 ms
        {115200, 8, 0, 1, 50, 300},    // two frames take 45 ms: the floor
        {300, 8, 0, 1, 334, 3000},     // two frames take 17 s: the ceiling
        {1200, 7, 2, 2, 92, 3000},     // 11 bits a character
        {0, 9, 5, 3, 50, 893},         // kept values: 5760 8N1
        {19200, 8, 1, 2, 50, 322},     // 12 bits: 625 us a character
    };
    for (const Case& c : cases) {
        DriverSettings s;
        s.baud = c.baud;
        s.dataBits = c.dataBits;
        s.parity = c.parity;
        s.stopBits = c.stopBits;
        const CleanStart start(s);
        EXPECT_EQ(start.QuietTime().count(), c.quietMs) << c.baud;
        EXPECT_EQ(start.SettleLimit().count(), c.settleMs) << c.baud;
    }
}

// Bytes that arrive after the start are dropped until the line has been
// quiet for the quiet time; the ENQ goes out only then.
TEST(DownloadExchangeTest, EnqGoesOutOnlyOnceTheLineIsQuiet) {
    Driver d;
    d.Start();
    EXPECT_EQ(d.drops, 1);
    const Time begun = d.now;
    EXPECT_EQ(d.exchange.NextDeadline(), begun + kQuiet);
    d.RunFor(30ms);
    d.Feed({ACK, 'x'});  // the tail of something older: an ACK among it is no answer
    EXPECT_EQ(d.exchange.NextDeadline(), begun + 30ms + kQuiet);
    d.RunFor(49ms);
    EXPECT_TRUE(d.wire.empty());
    d.RunFor(1ms);
    EXPECT_EQ(d.wire, Bytes{ENQ});
    EXPECT_FALSE(d.exchange.Answered());
    EXPECT_EQ(d.Count(ProgressEvent::Kind::kTerminalAnswered), 0);
    d.Feed({ACK});
    EXPECT_TRUE(d.exchange.Answered());
    EXPECT_EQ(d.wire, (Bytes{ENQ, U}));
}

// A line that never goes quiet delays the ENQ by the settle limit only.
TEST(DownloadExchangeTest, BusyLineDelaysTheEnqByTheSettleLimitOnly) {
    Driver d;
    const Time begun = d.now;
    d.Start();
    while (d.now + 20ms < begun + kSettleLimit) {
        d.Feed({'x'});
        d.RunFor(20ms);
    }
    d.RunUntil(begun + kSettleLimit - 1ms);
    EXPECT_TRUE(d.wire.empty());
    d.RunUntil(begun + kSettleLimit);
    EXPECT_EQ(d.wire, Bytes{ENQ});
    EXPECT_FALSE(d.exchange.Ended());
}

// In the opening, a byte out of turn followed by the ACK is skipped; one
// that no ACK follows within the quiet time reaches the machine and ends the
// exchange as out of turn.
TEST(DownloadExchangeTest, HeldByteIsSkippedOrHandedOverAfterTheQuietTime) {
    {
        Driver d;
        d.Open();
        d.Feed({'z'});
        EXPECT_EQ(d.exchange.NextDeadline(), d.now + kQuiet);
        d.RunFor(kQuiet - 1ms);
        d.Feed({ACK});
        EXPECT_TRUE(d.exchange.Answered());
        EXPECT_EQ(d.wire, (Bytes{ENQ, U}));
        d.RunFor(kQuiet);
        EXPECT_FALSE(d.exchange.Ended());
    }
    {
        Driver d;
        d.Open();
        d.Feed({'z'});
        d.RunFor(kQuiet - 1ms);
        EXPECT_FALSE(d.exchange.Ended());
        d.RunFor(1ms);
        ASSERT_TRUE(d.exchange.Ended());
        EXPECT_EQ(d.Ended(), (Outcome{Ending::kWrongAnswer, {}}));
        EXPECT_EQ(d.wire, (Bytes{ENQ, ESC}));
    }
    {
        // At most two frames' bytes are skipped; the next one is out of turn.
        Driver d;
        d.Open();
        const size_t limit = 2 * (wire::kMaxFrameData + 2);
        d.Feed(Bytes(limit, 'z'));
        EXPECT_FALSE(d.exchange.Ended());
        d.Feed({'z'});
        ASSERT_TRUE(d.exchange.Ended());
        EXPECT_EQ(d.Ended().ending, Ending::kWrongAnswer);
    }
}

// The ends, each from the opening ENQ: what the terminal sends, what the PC
// then does, the ending, and the records kept.
struct EndCase {
    const char* name;
    Bytes terminal;            // fed at once after the ENQ
    enum { kNothing, kStop, kLineLost, kSendFailed, kSilence } then;
    Outcome outcome;
    size_t records;
    bool escAtEnd = true;
};

Bytes BadChecksumAtRecord(int records, int bad) {
    TerminalScript script = Table(records);
    Bytes bytes = script.Bytes();
    // The frames after the header: name, then one per field (2 a record).
    Bytes before = script.HandshakeAndHeader();
    before.push_back(ACK);
    before.push_back(ACK);
    wire::AppendFrame(before, script.fileName);
    for (int r = 0; r < bad - 1; ++r) {
        wire::AppendFrame(before, script.records[r][0]);
        wire::AppendFrame(before, script.records[r][1]);
    }
    wire::AppendFrame(before, script.records[bad - 1][0]);
    before.back() = static_cast<uint8_t>(before.back() + 1);  // its checksum
    return before;
}

Bytes AbsentTableHeader() {
    TerminalScript script = Table(2);
    script.table = 1;  // table 0, asked for, is absent
    return script.HandshakeAndHeader();
}

Bytes EmptyTableHeader() {
    TerminalScript script = Table(0);
    return script.HandshakeAndHeader();
}

const EndCase kEndCases[] = {
    {"complete", Table(3).Bytes(), EndCase::kNothing, {Ending::kComplete, {}}, 3},
    {"empty_table", EmptyTableHeader(), EndCase::kNothing, {Ending::kEmptyTable, {}}, 0},
    {"absent_table", AbsentTableHeader(), EndCase::kNothing, {Ending::kAbsentTable, {}}, 0},
    {"bad_checksum_then_silence", BadChecksumAtRecord(3, 2), EndCase::kSilence,
     {Ending::kTimedOut, ""}, 1},
    {"wrong_handshake", {ACK, 'Q'}, EndCase::kNothing, {Ending::kWrongAnswer, {}}, 0},
    {"stop_before_answer", {}, EndCase::kStop, {Ending::kInterrupted, kBeforeAnswer}, 0},
    {"stop_after_answer", {ACK, wire::BEL}, EndCase::kStop, {Ending::kInterrupted, ""}, 0},
    {"stop_mid_table", BadChecksumAtRecord(3, 3), EndCase::kStop, {Ending::kInterrupted, ""}, 2},
    {"line_lost", {ACK}, EndCase::kLineLost, {Ending::kDeviceLost, "gone"}, 0, false},
    {"line_lost_after_complete", Table(2).Bytes(), EndCase::kLineLost, {Ending::kComplete, {}}, 2},
    {"send_failed", {ACK}, EndCase::kSendFailed, {Ending::kPcFailure, {}}, 0},
    {"silence_never_answered", {}, EndCase::kSilence, {Ending::kTimedOut, kNeverAnswered}, 0},
    {"silence_after_answer", {ACK}, EndCase::kSilence, {Ending::kTimedOut, ""}, 0},
};

class EndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndTest, EndsSoAndSendsTheMachinesRepliesThenEsc) {
    const EndCase& c = GetParam();
    Driver d;
    d.Open();
    d.Feed(c.terminal);
    switch (c.then) {
        case EndCase::kNothing:
            break;
        case EndCase::kStop:
            ASSERT_FALSE(d.exchange.Ended());
            d.exchange.Stop();
            break;
        case EndCase::kLineLost:
            d.exchange.LineLost("gone");
            break;
        case EndCase::kSendFailed:
            ASSERT_FALSE(d.exchange.Ended());
            d.exchange.SendFailed();
            break;
        case EndCase::kSilence:
            d.RunFor(59'999ms);
            ASSERT_FALSE(d.exchange.Ended());
            d.RunFor(1ms);
            break;
    }
    d.RunFor(0ms);
    ASSERT_TRUE(d.exchange.Ended());
    EXPECT_EQ(d.Ended(), c.outcome);
    EXPECT_EQ(d.records.Snapshot().size(), c.records);
    EXPECT_EQ(d.exchange.NextDeadline(), std::nullopt);

    Bytes expected = MachineReplies(c.terminal, d.settings);
    if (c.then == EndCase::kSendFailed) expected.push_back(ESC);  // the machine abandons it
    if (c.escAtEnd) expected.push_back(ESC);
    EXPECT_EQ(d.wire, expected);

    // Ended: later bytes, ticks and stops change nothing.
    d.Feed(Table(1).Bytes());
    d.exchange.Stop();
    d.exchange.LineLost("again");
    d.RunFor(120s);
    EXPECT_EQ(d.Ended(), c.outcome);
    EXPECT_EQ(d.wire, expected);
}

INSTANTIATE_TEST_SUITE_P(Ends, EndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Silence counts from the last byte, not from the ENQ.
TEST(DownloadExchangeTest, EveryByteMovesTheTimeOut) {
    Driver d;
    d.Open();
    EXPECT_EQ(d.exchange.NextDeadline(), d.now + 60s);
    EXPECT_EQ(d.exchange.GivesUpAt(), d.now + 60s);
    d.Feed({ACK});
    d.RunFor(40s);
    d.Feed({wire::BEL});
    EXPECT_EQ(d.exchange.NextDeadline(), d.now + 60s);
    d.RunFor(59s);
    EXPECT_FALSE(d.exchange.Ended());
    d.RunFor(1s);
    EXPECT_EQ(d.Ended(), (Outcome{Ending::kTimedOut, ""}));
}

TEST(DownloadExchangeTest, NoTimeOutWaitsForEver) {
    Driver d(Rules(0));
    d.Open();
    EXPECT_EQ(d.exchange.NextDeadline(), std::nullopt);
    d.RunFor(3600s);
    EXPECT_FALSE(d.exchange.Ended());
}

// Waiting: the start (clean, then ENQ) is repeated every second until a
// terminal answers, for at most the limit; the silence does not count.
TEST(DownloadExchangeTest, WaitingRepeatsTheOpeningEverySecondUpToTheLimit) {
    Driver d(Rules(1, true, 3s));
    d.Open();
    const Time first = d.now;
    EXPECT_EQ(d.exchange.GivesUpAt(), first + 3s);
    EXPECT_EQ(d.exchange.NextDeadline(), first + 1s);
    d.RunUntil(first + 1s);
    EXPECT_EQ(d.drops, 2);  // each repeat drops the input again
    EXPECT_EQ(d.wire, Bytes{ENQ});
    d.Feed({'x'});  // dropped while settling
    d.RunUntil(first + 1s + kQuiet);
    EXPECT_EQ(d.wire, (Bytes{ENQ, ENQ}));
    d.RunUntil(first + 3s - 1ms);
    EXPECT_EQ(d.wire, (Bytes{ENQ, ENQ, ENQ}));
    EXPECT_FALSE(d.exchange.Ended());
    d.RunUntil(first + 3s);
    ASSERT_TRUE(d.exchange.Ended());
    EXPECT_EQ(d.Ended(), (Outcome{Ending::kNoTerminal, {}}));
    EXPECT_EQ(d.wire, (Bytes{ENQ, ENQ, ENQ, ESC}));
}

TEST(DownloadExchangeTest, WaitingWithoutLimitGoesOnUntilAnAnswerThenTheTimeOutCounts) {
    Driver d(Rules(5, true));
    d.Open();
    EXPECT_EQ(d.exchange.GivesUpAt(), std::nullopt);
    d.RunFor(100s);
    EXPECT_FALSE(d.exchange.Ended());
    EXPECT_EQ(d.wire.size(), 100u);  // one ENQ a second
    d.RunFor(kQuiet);
    d.Feed({ACK});
    EXPECT_TRUE(d.exchange.Answered());
    d.RunFor(10s);  // no repeat once answered
    EXPECT_EQ(d.Ended(), (Outcome{Ending::kTimedOut, ""}));
    EXPECT_EQ(d.wire.size(), 101u + 2);  // U, ESC
    EXPECT_EQ(d.wire.back(), ESC);
}

TEST(DownloadExchangeTest, StopWhileTheLineSettlesSendsOnlyTheEsc) {
    Driver d;
    d.Start();
    d.RunFor(10ms);
    d.Stop();
    EXPECT_EQ(d.Ended(), (Outcome{Ending::kInterrupted, kBeforeAnswer}));
    EXPECT_EQ(d.wire, Bytes{ESC});
    d.RunFor(1s);
    EXPECT_EQ(d.wire, Bytes{ESC});
}

// Watch's probe: the ENQ, ESC right after the answer, or after the probe's
// time without one.
TEST(DownloadExchangeTest, ProbeEndsAtTheAnswerOrAfterItsTime) {
    {
        Driver d(Rules(60, false, std::nullopt, 500ms));
        d.Open();
        d.Feed({ACK});
        EXPECT_EQ(d.Ended(), (Outcome{Ending::kComplete, {}}));
        EXPECT_TRUE(d.exchange.Answered());
        EXPECT_EQ(d.wire, (Bytes{ENQ, U, ESC}));
    }
    {
        Driver d(Rules(60, false, std::nullopt, 500ms));
        d.Open();
        EXPECT_EQ(d.exchange.NextDeadline(), d.now + 500ms);
        d.RunFor(499ms);
        EXPECT_FALSE(d.exchange.Ended());
        d.RunFor(1ms);
        EXPECT_EQ(d.Ended(), (Outcome{Ending::kTimedOut, kNeverAnswered}));
        EXPECT_FALSE(d.exchange.Answered());
        EXPECT_EQ(d.wire, (Bytes{ENQ, ESC}));
    }
}

// After an end, Start runs a new exchange from a clean line: the records of
// the last one go with its ENQ and the events carry the new number.
TEST(DownloadExchangeTest, StartsAgainAfterAnEnd) {
    Driver d;
    d.Open();
    d.Feed(Table(2).Bytes());
    ASSERT_EQ(d.Ended().ending, Ending::kComplete);
    const uint32_t first = d.exchange.Number();
    d.wire.clear();
    d.Start();
    EXPECT_FALSE(d.exchange.Ended());
    EXPECT_FALSE(d.exchange.Answered());
    d.Feed({ACK});  // settling: dropped
    EXPECT_EQ(d.records.Snapshot().size(), 2u) << "kept until the new ENQ goes";
    d.RunFor(kQuiet);
    EXPECT_EQ(d.wire, Bytes{ENQ});
    EXPECT_TRUE(d.records.Snapshot().empty());
    d.Feed(Table(1).Bytes());
    EXPECT_EQ(d.Ended().ending, Ending::kComplete);
    EXPECT_EQ(d.exchange.Number(), first + 1);
    EXPECT_EQ(d.events.back().exchange, first + 1);
    EXPECT_EQ(d.records.Snapshot().size(), 1u);
}

// A port's transmit ring as the exchange sees it: each reply taken whole, or
// refused whole while `full`.
class RingOutput : public ExchangeOutput {
  public:
    void Send(const uint8_t* data, size_t count) override {
        if (full) throw std::runtime_error("Buffer too small for port COM4");
        calls.emplace_back(data, data + count);
    }
    Bytes Sent() const {
        Bytes all;
        for (const Bytes& call : calls) all.insert(all.end(), call.begin(), call.end());
        return all;
    }

    bool full = false;
    std::vector<Bytes> calls;
};

// A reply the output refuses ends the exchange as the PC's failure, with its
// cause; the rest of that batch goes with it, and what follows is the ESC.
// A request is handed over as one reply, never in parts.
TEST(DownloadExchangeTest, ReplyThatCannotBeSentEndsTheExchangeWithItsCause) {
    RingOutput ring;
    Driver d(Rules(60), &ring);
    d.Start();
    d.RunFor(kQuiet);
    d.Feed({ACK, wire::BEL, ACK});
    EXPECT_THAT(ring.calls, ::testing::ElementsAre(Bytes{ENQ}, Bytes{U}, Bytes{wire::kGreetingT},
                                                  Bytes{ENQ}));
    ring.full = true;
    d.Feed({ACK, 'x', 'y'});  // the header's request is due
    ASSERT_TRUE(d.exchange.Ended());
    EXPECT_EQ(d.Ended(), (Outcome{Ending::kPcFailure, {}}));
    EXPECT_EQ(d.exchange.MachineState(), ProtocolMachine::kStopped);
    const std::exception_ptr cause = d.exchange.TakeFailure();
    ASSERT_TRUE(cause);
    EXPECT_THROW(std::rethrow_exception(cause), std::runtime_error);
    EXPECT_FALSE(d.exchange.TakeFailure()) << "once";
    EXPECT_TRUE(d.exchange.TakeRefusal()) << "the end's ESC did not fit either";
    EXPECT_EQ(ring.calls.size(), 4u);
    EXPECT_TRUE(d.wire.empty()) << "nothing waits for TakeOutput with an output";
}

// The dialog's rules: the machine alone decides. No ESC of the exchange's
// own at a complete end, an ESC to every byte after it, and the close's ESC
// whatever the state; the end is the exchange's Ending all the same, once.
TEST(DialogRulesTest, TheMachineRestsAfterItsEndAndTheCloseAlwaysSendsEsc) {
    Driver d(ExchangeRules::Dialog());
    d.Open();
    const Bytes terminal = Table(2).Bytes();
    d.Feed(terminal);
    ASSERT_TRUE(d.exchange.Ended());
    EXPECT_EQ(d.Ended(), (Outcome{Ending::kComplete, {}}));
    EXPECT_EQ(d.wire, MachineReplies(terminal, d.settings)) << "no ESC at the end";
    EXPECT_EQ(d.exchange.NextDeadline(), std::nullopt);
    d.Feed({'x', ACK});
    d.RunFor(120s);
    Bytes expected = MachineReplies(terminal, d.settings);
    expected.insert(expected.end(), {ESC, ESC});
    EXPECT_EQ(d.wire, expected) << "state 17 answers every byte with ESC";
    d.Stop();
    expected.push_back(ESC);
    EXPECT_EQ(d.wire, expected);
    EXPECT_EQ(d.Ended(), (Outcome{Ending::kComplete, {}}));
    EXPECT_EQ(d.records.Snapshot().size(), 2u);

    // Out of turn: the machine stops answering; the close still sends ESC.
    Driver wrong(ExchangeRules::Dialog());
    wrong.Open();
    wrong.Feed({ACK, 'Q', ACK});
    EXPECT_EQ(wrong.Ended(), (Outcome{Ending::kWrongAnswer, {}}));
    EXPECT_EQ(wrong.wire, (Bytes{ENQ, U}));
    wrong.Stop();
    EXPECT_EQ(wrong.wire, (Bytes{ENQ, U, ESC}));
}

// No time-out, no repeat and no early end: an empty or an absent table goes
// on as the protocol has it, and so does a silent terminal.
TEST(DialogRulesTest, NoTimeOutAndNoEarlyEnd) {
    for (const Bytes& header : {EmptyTableHeader(), AbsentTableHeader()}) {
        Driver d(ExchangeRules::Dialog());
        d.Open();
        EXPECT_EQ(d.exchange.NextDeadline(), std::nullopt);
        EXPECT_EQ(d.exchange.GivesUpAt(), std::nullopt);
        d.Feed(header);
        d.RunFor(3600s);
        EXPECT_FALSE(d.exchange.Ended());
        EXPECT_EQ(d.wire, MachineReplies(header, d.settings));
        EXPECT_EQ(d.exchange.MachineState(), ProtocolMachine::kAwaitTableAck);
        d.Stop();
        EXPECT_EQ(d.Ended(), (Outcome{Ending::kInterrupted, ""}));
        EXPECT_EQ(d.wire.back(), ESC);
    }
}

// Every start the dialog asks for sends its ENQ, in the order asked: a
// "Запрос" or the close while an earlier start still waits for the quiet
// line sends that one's ENQ first.
TEST(DialogRulesTest, AStartIsNeverDropped) {
    Driver d(ExchangeRules::Dialog());
    d.Start();
    d.RunFor(10ms);
    d.Start();
    EXPECT_EQ(d.wire, Bytes{ENQ});
    EXPECT_EQ(d.exchange.NextDeadline(), d.now + kQuiet) << "the new start waits for its own";
    d.RunFor(kQuiet);
    EXPECT_EQ(d.wire, (Bytes{ENQ, ENQ}));
    d.Start();
    d.Stop();
    EXPECT_EQ(d.wire, (Bytes{ENQ, ENQ, ENQ, ESC}));
    EXPECT_EQ(d.Ended(), (Outcome{Ending::kInterrupted, kBeforeAnswer}));
}

// Under the dialog's rules a start whose ENQ cannot be sent changes nothing:
// the exchange that ran goes on (its state, number and records), and the
// refusal is the caller's to show. A close whose ESC cannot be sent is the
// caller's to show too.
TEST(DialogRulesTest, ARefusedEnqChangesNothing) {
    RingOutput ring;
    Driver d(ExchangeRules::Dialog(), &ring);
    d.Start();
    d.RunFor(kQuiet);
    TerminalScript script = Table(2);
    const Bytes all = script.Bytes();
    d.Feed(Bytes(all.begin(), all.end() - 4));  // up to the last record's barcode's checksum
    const int32_t state = d.exchange.MachineState();
    const uint32_t number = d.exchange.Number();
    const size_t records = d.records.Snapshot().size();
    ring.full = true;
    d.Start();
    d.RunFor(kQuiet);
    ASSERT_TRUE(d.exchange.TakeRefusal());
    EXPECT_EQ(d.exchange.MachineState(), state);
    EXPECT_EQ(d.exchange.Number(), number);
    EXPECT_EQ(d.records.Snapshot().size(), records);
    EXPECT_EQ(d.exchange.NextDeadline(), std::nullopt);
    ring.full = false;
    d.Feed(Bytes(all.end() - 4, all.end()));  // the rest of the table
    EXPECT_EQ(d.Ended(), (Outcome{Ending::kComplete, {}}));
    EXPECT_EQ(d.records.Snapshot().size(), 2u);
    ring.full = true;
    d.Stop();
    EXPECT_TRUE(d.exchange.TakeRefusal());
}

TEST(DownloadExchangeTest, NothingBeforeStart) {
    Driver d;
    EXPECT_EQ(d.exchange.NextDeadline(), std::nullopt);
    d.Stop();
    d.exchange.LineLost("gone");
    d.exchange.SendFailed();
    d.Feed({ACK});
    d.RunFor(100s);
    EXPECT_TRUE(d.wire.empty());
    EXPECT_FALSE(d.exchange.Ended());
}

}  // namespace
}  // namespace pdt::testing
