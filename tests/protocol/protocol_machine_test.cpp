#include "core/protocol/protocol_machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "recording_outlets.h"
#include "terminal_script.h"

namespace pdt::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogLine;
using testing::RecordingOutlets;
using testing::TerminalScript;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t NAK = 0x15;
constexpr uint8_t EOT = 0x04;

class ProtocolMachineTest : public ::testing::Test {
  protected:
    DriverSettings settings;
    RecordingOutlets outlets;
    ProtocolMachine machine{settings, outlets};

    // Table 0 with two records of three fields; the file name frame is "ABC".
    TerminalScript script{.table = 0,
                          .tableCount = 9,
                          .fileName = "ABC",
                          .records = {{"A1", "x", "5"}, {"B2", "y", "7"}}};

    void Feed(const Bytes& bytes) {
        for (uint8_t b : bytes) machine.ProcessByte(b);
    }

    // A started exchange fed with the script until the machine reaches
    // `state`; what was sent and logged on the way is forgotten.
    void Reach(int32_t state) {
        machine.StartExchange();
        for (uint8_t b : script.Bytes()) {
            if (machine.State() == state) break;
            machine.ProcessByte(b);
        }
        ASSERT_EQ(machine.State(), state);
        outlets.sends.clear();
        outlets.log.clear();
        outlets.records.clear();
    }

    // From the table request on: ACKs, then the given frames.
    void FeedTransfer(const std::string& name, const std::vector<std::string>& fields) {
        Feed({wire::ACK, wire::ACK});
        Bytes frames;
        wire::AppendFrame(frames, name);
        for (const auto& f : fields) wire::AppendFrame(frames, f);
        Feed(frames);
    }

    void FeedHeader(const Bytes& data) {
        Feed({wire::ACK, wire::BEL, wire::ACK, wire::ACK, wire::ACK, wire::STX});
        Feed(data);
        Feed({wire::ETX});
    }

    std::vector<LogLine> CountLines(const std::string& records, const std::string& fields) {
        const uint32_t x = machine.Exchange();
        return {{x, "Записей: ", records}, {x, "Полей в записи: ", fields}};
    }
};

// --- The state table, one byte at a time ------------------------------------

struct StepCase {
    const char* name;
    int32_t state;
    uint8_t byte;
    std::vector<Bytes> sends;  // one entry per SendByte / SendBlock
    int32_t next;
    std::vector<std::string> logged = {};  // label + payload of each line
};

class StateTableTest : public ProtocolMachineTest,
                       public ::testing::WithParamInterface<StepCase> {};

TEST_P(StateTableTest, AnswersAndMovesOn) {
    const StepCase& c = GetParam();
    Reach(c.state);
    machine.ProcessByte(c.byte);
    EXPECT_EQ(outlets.sends, c.sends);
    EXPECT_EQ(machine.State(), c.next);
    std::vector<std::string> logged;
    for (const auto& line : outlets.log) logged.push_back(line.label + line.payload);
    EXPECT_EQ(logged, c.logged);
    EXPECT_THAT(outlets.records, IsEmpty());
}

const Bytes kEnq = {wire::ENQ}, kAck = {wire::ACK}, kEsc = {wire::ESC};

INSTANTIATE_TEST_SUITE_P(
    Steps, StateTableTest,
    ::testing::Values(
        StepCase{"GreetingAck", 0, wire::ACK, {{'U'}}, 1},
        StepCase{"BelInsteadOfAck", 0, wire::BEL, {}, -1},
        StepCase{"Bel", 1, wire::BEL, {{'T'}}, 2},
        StepCase{"AckInsteadOfBel", 1, wire::ACK, {}, -1},
        StepCase{"AckAfterT", 2, wire::ACK, {kEnq}, 3}, StepCase{"NakAfterT", 2, NAK, {}, -1},
        StepCase{"AckBeforeRx", 3, wire::ACK, {{wire::STX, 'R', 'X', wire::ETX}}, 4},
        StepCase{"EscBeforeRx", 3, wire::ESC, {}, -1}, StepCase{"AckOfRx", 4, wire::ACK, {}, 5},
        StepCase{"StxInsteadOfAck", 4, wire::STX, {}, -1},
        StepCase{"HeaderStx", 5, wire::STX, {}, 6},
        StepCase{"AckInsteadOfStx", 5, wire::ACK, {}, -1}, StepCase{"HeaderByte", 6, 'Z', {}, 6},
        StepCase{"HeaderZero", 6, 0x00, {}, 6},
        StepCase{"TableAck", 9, wire::ACK, {{wire::STX, 'C', 'U', '0', wire::ETX}}, 10},
        StepCase{"NakForTable", 9, NAK, {}, -1}, StepCase{"AckOfCu", 10, wire::ACK, {kEnq}, 11},
        StepCase{"StxAfterCu", 10, wire::STX, {}, -1}, StepCase{"NameLengthEot", 11, EOT, {}, 12},
        StepCase{"NameLengthZero", 11, 0x00, {}, 13}, StepCase{"NameData", 12, 'A', {}, 12},
        StepCase{"NameChecksumWrong", 13, 0xC7, {}, 13},
        StepCase{"NameChecksumRight", 13, 0xC6, {kAck}, 14, {"Файл: ABC"}},
        StepCase{"FieldLengthEot", 14, EOT, {}, 15},
        StepCase{"FieldLengthAck", 14, wire::ACK, {}, 15},
        StepCase{"FieldLengthZero", 14, 0x00, {}, 16}, StepCase{"FieldData", 15, 'A', {}, 15},
        StepCase{"FieldChecksumWrong", 16, 0x00, {}, 16},
        StepCase{"FieldChecksumRight", 16, 'A' + '1', {kAck}, 14},
        StepCase{"DoneAnswersEsc", 17, wire::ACK, {kEsc}, 17},
        StepCase{"DoneAnswersEscToAnything", 17, 0xFF, {kEsc}, 17}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolMachineTest, NewMachineWaitsInStateZeroAndStartSendsEnq) {
    EXPECT_EQ(machine.State(), 0);
    machine.StartExchange();
    EXPECT_EQ(outlets.TakeSent(), Bytes{wire::ENQ});
    EXPECT_EQ(outlets.clears, 1);
    EXPECT_EQ(machine.Exchange(), 1u);
}

// The answer is what a caller waiting for a terminal (--wait, watch) looks
// for: once per exchange, at the ACK to the opening ENQ, never for a byte
// out of turn.
TEST_F(ProtocolMachineTest, TheTerminalsAnswerIsReportedOncePerExchange) {
    machine.StartExchange();
    machine.ProcessByte(wire::BEL);  // out of turn
    EXPECT_THAT(outlets.answered, IsEmpty());
    machine.StartExchange();
    Feed(script.Bytes());
    EXPECT_THAT(outlets.answered, ElementsAre(2u));
    EXPECT_EQ(machine.State(), ProtocolMachine::kDone);
    EXPECT_THAT(outlets.log, ElementsAre(LogLine{2, "Записей: ", "2"}, ::testing::_, ::testing::_,
                                         ::testing::_, ::testing::_))
        << "the answer gives no line of its own";
}

TEST_F(ProtocolMachineTest, StoppedMachineIgnoresEveryByte) {
    Reach(0);
    machine.ProcessByte(wire::BEL);  // wrong byte: silent stop
    ASSERT_EQ(machine.State(), -1);
    for (int b = 0; b < 256; ++b) machine.ProcessByte(static_cast<uint8_t>(b));
    EXPECT_EQ(machine.State(), -1);
    EXPECT_THAT(outlets.sends, IsEmpty());
    EXPECT_THAT(outlets.log, IsEmpty());
}

TEST_F(ProtocolMachineTest, StopExchangeSendsEscAndLaterBytesAreIgnored) {
    Reach(15);
    machine.StopExchange();
    EXPECT_EQ(outlets.TakeSent(), Bytes{wire::ESC});
    EXPECT_EQ(machine.State(), -1);
    Feed({'A', '1', 'x', wire::ACK, wire::ETX});
    EXPECT_THAT(outlets.sends, IsEmpty());
    EXPECT_THAT(outlets.records, IsEmpty());
}

// The dialog closes with a stop whatever happened before: after an exchange
// that has already ended (complete, out of turn, stopped), the stop sends its
// ESC and nothing else: no second ending, no progress, no record.
TEST_F(ProtocolMachineTest, StopAfterAnEndedExchangeAddsNoSecondEnding) {
    struct Case {
        const char* name;
        std::function<void()> end;
        ExchangeEnd ending;
    };
    const Case cases[] = {
        {"complete",
         [this] {
             machine.StartExchange();
             Feed(script.Bytes());
         },
         ExchangeEnd::kComplete},
        {"out of turn",
         [this] {
             machine.StartExchange();
             Feed({wire::BEL});
         },
         ExchangeEnd::kOutOfTurn},
        {"stopped",
         [this] {
             Reach(15);
             machine.StopExchange();
         },
         ExchangeEnd::kStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        outlets.ends.clear();
        c.end();
        ASSERT_THAT(outlets.ends, ElementsAre(c.ending));
        const auto log = outlets.log;
        const auto records = outlets.records;
        outlets.sends.clear();

        machine.StopExchange();
        EXPECT_EQ(outlets.TakeSent(), Bytes{wire::ESC});
        EXPECT_EQ(machine.State(), -1);
        EXPECT_THAT(outlets.ends, ElementsAre(c.ending));
        EXPECT_EQ(outlets.log, log);
        EXPECT_EQ(outlets.records, records);
    }
}

// --- The whole exchange ---------------------------------------------------

TEST_F(ProtocolMachineTest, CompleteExchangeSendsTheProtocolsRepliesInOrder) {
    settings.barcodeField = 1;
    settings.quantityField = 3;
    machine.StartExchange();
    Feed(script.Bytes());

    Bytes expected = {wire::ENQ, 'U',       'T',       wire::ENQ, wire::STX, 'R',
                      'X',       wire::ETX, wire::ACK, wire::ENQ, wire::STX, 'C',
                      'U',       '0',       wire::ETX, wire::ENQ};
    expected.insert(expected.end(), 1 + 6, wire::ACK);  // the name frame and six fields
    EXPECT_EQ(outlets.TakeSent(), expected);
    EXPECT_EQ(machine.State(), 17);
    EXPECT_THAT(outlets.records, ElementsAre(Record{"A1", "5"}, Record{"B2", "7"}));
    EXPECT_THAT(outlets.log,
                ElementsAre(LogLine{1, "Записей: ", "2"}, LogLine{1, "Полей в записи: ", "3"},
                            LogLine{1, "Файл: ", "ABC"}, LogLine{1, "Запись: ", "A1; 5"},
                            LogLine{1, "Запись: ", "B2; 7"}));

    Feed({wire::ACK, 0x00, 'Q'});  // the transfer is done: ESC to every byte
    EXPECT_EQ(outlets.TakeSent(), (Bytes{wire::ESC, wire::ESC, wire::ESC}));
    EXPECT_EQ(machine.State(), 17);
}

// --- The header -------------------------------------------------------------

TEST_F(ProtocolMachineTest, DescriptorTwoStartsAtIndex34) {
    settings.table = 2;
    Bytes header(51, '.');
    header[34] = 'P';
    std::copy_n("00125", 5, header.begin() + 42);
    std::copy_n("03", 2, header.begin() + 48);
    machine.StartExchange();
    outlets.sends.clear();
    FeedHeader(header);
    EXPECT_EQ(outlets.log, CountLines("125", "3"));
    EXPECT_EQ(outlets.sends.back(), Bytes{wire::ENQ});
    EXPECT_EQ(machine.State(), 9);
    machine.ProcessByte(wire::ACK);
    EXPECT_EQ(outlets.TakeSent(),
              (Bytes{'U', 'T', wire::ENQ, wire::STX, 'R', 'X', wire::ETX, wire::ACK, wire::ENQ,
                     wire::STX, 'C', 'U', '2', wire::ETX}));
}

TEST_F(ProtocolMachineTest, FirstEtxEndsTheHeaderWhereverItStands) {
    Reach(6);
    Feed({'A', 'B', wire::ETX});
    EXPECT_EQ(outlets.TakeSent(), (Bytes{wire::ACK, wire::ENQ}));
    EXPECT_EQ(machine.State(), 9);
}

// A header that sets no end: an absent table (no count, no fields), a count
// of 0 with no fields, a count that is not digits. Every record is taken up
// to the cap; the frame that would complete one more is answered with ESC
// and the exchange ends, keeping the records.
TEST_F(ProtocolMachineTest, HeaderWithoutAnEndStopsAtTheRecordCap) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;  // the header of table 0
        std::string records, fields;        // as announced
        int framesPerRecord;
        Record first;
    };
    const auto counts = [](const char* records, const char* fields) {
        return [=](Bytes& header) {
            std::copy_n(records, 5, header.begin() + wire::kRecordCountOffset);
            std::copy_n(fields, 2, header.begin() + wire::kFieldCountOffset);
        };
    };
    const Case cases[] = {
        {"absent table", [](Bytes& h) { h[0] = wire::kAbsentTable; }, "0", "0", 1, {"A1", ""}},
        {"count 00000, no fields", counts("00000", "00"), "0", "0", 1, {"A1", ""}},
        {"count not digits", counts("0000/", "02"), "-1", "2", 2, {"A1", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        outlets = RecordingOutlets{};
        Bytes header = script.HeaderData();
        c.spoil(header);
        machine.StartExchange();
        FeedHeader(header);
        EXPECT_EQ(outlets.log, CountLines(c.records, c.fields));

        // Every record but the cap's last frame, each frame acknowledged.
        Bytes frames;
        wire::AppendFrame(frames, "F");
        for (const char* data : {"A1", "5"}) wire::AppendFrame(frames, data);
        const int framesBeforeTheCap = kMaxRecordsPerExchange * c.framesPerRecord;
        for (int f = 2; f < framesBeforeTheCap + c.framesPerRecord - 1; ++f)
            wire::AppendFrame(frames, "");
        Feed({wire::ACK, wire::ACK});
        outlets.sends.clear();
        Feed(frames);
        ASSERT_EQ(outlets.records.size(), size_t{kMaxRecordsPerExchange});
        EXPECT_EQ(outlets.records.front(), c.first);
        EXPECT_EQ(outlets.TakeSent(), Bytes(framesBeforeTheCap + c.framesPerRecord, wire::ACK));
        EXPECT_EQ(machine.State(), 14);

        outlets.log.clear();
        Feed({0, 0});
        EXPECT_EQ(outlets.TakeSent(), Bytes{wire::ESC});
        EXPECT_EQ(machine.State(), -1);
        EXPECT_THAT(outlets.ends, ElementsAre(ExchangeEnd::kTooManyRecords));
        EXPECT_THAT(outlets.log,
                    ElementsAre(LogLine{machine.Exchange(),
                                        "Обмен прерван: терминал прислал больше 99999 записей",
                                        ""}));
        Feed({0, 0, 2, 'A', '1', 0x72});
        EXPECT_THAT(outlets.sends, IsEmpty());
        EXPECT_EQ(outlets.records.size(), size_t{kMaxRecordsPerExchange});
    }
}

// Digits are taken as byte minus "0", without a check.
TEST_F(ProtocolMachineTest, CountDigitsAreNotValidated) {
    script.records = {{"A1", "5"}};
    Bytes header = script.HeaderData();
    std::copy_n("0012:", 5, header.begin() + wire::kRecordCountOffset);
    std::copy_n("/2", 2, header.begin() + wire::kFieldCountOffset);
    machine.StartExchange();
    FeedHeader(header);
    EXPECT_EQ(outlets.log, CountLines("130", "-8"));
}

// Mended: a header longer than the buffer is read to its ETX without storing
// past the buffer; what was stored is still used.
TEST_F(ProtocolMachineTest, OverlongHeaderIsCutAtTheBuffer) {
    for (int table : {0, 59}) {
        SCOPED_TRACE(table);
        settings.table = table;
        Bytes header(5000, '.');
        const auto d = testing::PresentDescriptor(42, 7);
        std::copy(d.begin(), d.end(), header.begin() + table * 17);
        machine.StartExchange();
        outlets.log.clear();
        FeedHeader(header);
        EXPECT_EQ(outlets.log, CountLines("42", "7"));
        EXPECT_EQ(machine.State(), 9);
    }
}

// Mended: a descriptor the current header did not cover, or a table number
// outside the buffer, counts as absent; nothing of an earlier header is reused.
TEST_F(ProtocolMachineTest, UncoveredDescriptorCountsAsAbsent) {
    struct Case {
        int32_t table;
        size_t headerBytes;  // data bytes before the ETX
    };
    const Case cases[] = {
        {2, 0},     {2, 34},    {2, 49},         {59, 1018},
        {60, 1028}, {-1, 1028}, {INT_MAX, 1028}, {INT_MIN, 1028},
    };
    // An earlier header filled the whole buffer with a present table everywhere.
    Bytes full(wire::kHeaderCapacity, '1');
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "table " << c.table << ", " << c.headerBytes);
        settings.table = 2;
        machine.StartExchange();
        FeedHeader(full);
        ASSERT_EQ(outlets.log.back().payload, "11");  // stale bytes would give 11111 / 11

        settings.table = c.table;
        machine.StartExchange();
        outlets.log.clear();
        FeedHeader(Bytes(c.headerBytes, '7'));
        EXPECT_EQ(outlets.log, CountLines("0", "0"));
        EXPECT_EQ(machine.State(), 9);
    }
}

TEST_F(ProtocolMachineTest, DescriptorCoveredUpToOffset15IsUsed) {
    settings.table = 2;
    Bytes header(34 + 16, '.');
    std::copy_n("00009", 5, header.begin() + 42);
    std::copy_n("04", 2, header.begin() + 48);
    machine.StartExchange();
    FeedHeader(header);
    EXPECT_EQ(outlets.log, CountLines("9", "4"));
}

TEST_F(ProtocolMachineTest, TableDigitWrapsModulo256) {
    for (auto [table, digit] : {std::pair{8, '8'}, {60, 'l'}, {-48, '\0'}, {208, '\0'}}) {
        settings.table = table;
        Reach(9);
        machine.ProcessByte(wire::ACK);
        EXPECT_EQ(outlets.sends.at(0),
                  (Bytes{wire::STX, 'C', 'U', static_cast<uint8_t>(digit), wire::ETX}));
    }
}

// --- Frames -----------------------------------------------------------------

TEST_F(ProtocolMachineTest, FileNameChecksumC6IsAcknowledgedC7IsNot) {
    Reach(11);
    Feed({3, 'A', 'B', 'C', 0xC7});
    EXPECT_THAT(outlets.sends, IsEmpty());
    EXPECT_THAT(outlets.log, IsEmpty());
    EXPECT_EQ(machine.State(), 13);
    Feed({0x00, 'C', 0xC6});  // each byte compared with the same sum
    EXPECT_EQ(outlets.TakeSent(), Bytes{wire::ACK});
    EXPECT_THAT(outlets.log, ElementsAre(LogLine{1, "Файл: ", "ABC"}));
    EXPECT_EQ(machine.State(), 14);
}

TEST_F(ProtocolMachineTest, FieldChecksumMismatchWaitsForTheRightSum) {
    Reach(14);
    Feed({2, 'A', '1', 0x00, 0x01, wire::ACK});
    EXPECT_THAT(outlets.sends, IsEmpty());
    EXPECT_EQ(machine.State(), 16);
    machine.ProcessByte('A' + '1');
    EXPECT_EQ(outlets.TakeSent(), Bytes{wire::ACK});
    EXPECT_EQ(machine.State(), 14);
}

TEST_F(ProtocolMachineTest, EotIsALengthInFrameStates) {
    Reach(11);
    Feed({EOT, 'N', 'A', 'M', 'E', static_cast<uint8_t>('N' + 'A' + 'M' + 'E')});
    EXPECT_THAT(outlets.log, ElementsAre(LogLine{1, "Файл: ", "NAME"}));
    Feed({EOT, '1', '2', '3', '4', static_cast<uint8_t>('1' + '2' + '3' + '4')});
    EXPECT_EQ(outlets.TakeSent(), (Bytes{wire::ACK, wire::ACK}));
    EXPECT_EQ(machine.State(), 14);
}

// Mended: a zero length is an empty frame whose checksum (0) follows at once.
TEST_F(ProtocolMachineTest, ZeroLengthFramesAreEmpty) {
    settings.barcodeField = 2;
    settings.quantityField = 3;
    Reach(11);
    Feed({0, 0});
    EXPECT_THAT(outlets.log, ElementsAre(LogLine{1, "Файл: ", ""}));
    Bytes fields;
    wire::AppendFrame(fields, "A1");
    wire::AppendFrame(fields, "");
    wire::AppendFrame(fields, "5");
    Feed(fields);
    EXPECT_THAT(outlets.records, ElementsAre(Record{"", "5"}));
    EXPECT_EQ(outlets.TakeSent(), Bytes(4, wire::ACK));
}

// --- Records ----------------------------------------------------------------

struct FieldCase {
    const char* name;
    int32_t codeField;
    int32_t countField;
    std::vector<Record> records;
};

class FieldSelectionTest : public ProtocolMachineTest,
                           public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldSelectionTest, PicksTheConfiguredFields) {
    settings.barcodeField = GetParam().codeField;
    settings.quantityField = GetParam().countField;
    machine.StartExchange();
    Feed(script.Bytes());
    EXPECT_EQ(outlets.records, GetParam().records);
    EXPECT_EQ(machine.State(), 17);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FieldSelectionTest,
    ::testing::Values(FieldCase{"FirstAndThird", 1, 3, {{"A1", "5"}, {"B2", "7"}}},
                      FieldCase{"Swapped", 3, 1, {{"5", "A1"}, {"7", "B2"}}},
                      FieldCase{"Equal", 2, 2, {{"x", "x"}, {"y", "y"}}},
                      FieldCase{"BarcodeZero", 0, 3, {{"", "5"}, {"", "7"}}},
                      FieldCase{"QuantityBeyondFields", 1, 4, {{"A1", ""}, {"B2", ""}}},
                      FieldCase{"Negative", -1, 3, {{"", "5"}, {"", "7"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolMachineTest, RecordsKeepEveryByteIncludingEqualsSigns) {
    const std::string barcode("A=B\0\xFF ", 6);
    script.records = {{barcode, " 12 "}};
    machine.StartExchange();
    Feed(script.Bytes());
    EXPECT_THAT(outlets.records, ElementsAre(Record{barcode, " 12 "}));
    // The progress line shows the NUL escaped; the record keeps it.
    EXPECT_EQ(outlets.log.back(), (LogLine{1, "Запись: ", "A=B\\x00\xFF ;  12 "}));
}

// Each record tells which of its fields held a whole number by the quantity
// rule, whichever fields the settings pick, so that a wrong quantity field
// can be named; a field of a failed checksum is judged by its good copy.
TEST_F(ProtocolMachineTest, RecordsTellWhichFieldsHeldWholeNumbers) {
    const std::string padded = std::string(22, ' ') + "-7";  // the longest head kept
    script.records = {{"A1", " 12", "x5", "7", "", padded, std::string(24, ' ') + "7",
                       "2147483648"}};
    machine.StartExchange();
    Feed(script.Bytes());
    ASSERT_EQ(outlets.wholeNumberFields.size(), 1u);
    EXPECT_EQ(outlets.wholeNumberFields[0], 0b0010'1010u);  // fields 2, 4 and 6
}

TEST_F(ProtocolMachineTest, ZeroRecordsEndAfterTheFirstAcknowledgedField) {
    Bytes header = script.HeaderData();
    std::copy_n("00000", 5, header.begin() + wire::kRecordCountOffset);
    machine.StartExchange();
    FeedHeader(header);
    FeedTransfer("F", {"A1"});
    EXPECT_EQ(machine.State(), 17);
    EXPECT_THAT(outlets.records, IsEmpty());
    outlets.sends.clear();
    Feed({2, 'B', '2'});
    EXPECT_EQ(outlets.TakeSent(), Bytes(3, wire::ESC));
}

TEST_F(ProtocolMachineTest, SettingsAreReadWhenNeeded) {
    settings.barcodeField = 1;
    settings.quantityField = 3;
    Reach(14);
    Bytes first;
    for (const char* f : {"A1", "x", "5"}) wire::AppendFrame(first, f);
    Feed(first);
    settings.barcodeField = 2;  // applies from the next byte on
    Bytes second;
    for (const char* f : {"B2", "y", "7"}) wire::AppendFrame(second, f);
    Feed(second);
    EXPECT_THAT(outlets.records, ElementsAre(Record{"A1", "5"}, Record{"y", "7"}));
}

// --- Restart, stop and failing replies -------------------------------------

TEST_F(ProtocolMachineTest, RestartDuringTransferStartsOver) {
    settings.quantityField = 3;
    Reach(14);
    Bytes frames;
    for (const char* f : {"A1", "x", "5", "B2"}) wire::AppendFrame(frames, f);
    Feed(frames);
    ASSERT_EQ(outlets.records.size(), 1u);
    outlets.sends.clear();

    machine.StartExchange();
    EXPECT_THAT(outlets.records, IsEmpty());
    EXPECT_EQ(outlets.TakeSent(), Bytes{wire::ENQ});
    EXPECT_EQ(machine.State(), 0);
    machine.ProcessByte(2);  // a length byte of the old transfer
    EXPECT_EQ(machine.State(), -1);
    EXPECT_THAT(outlets.sends, IsEmpty());

    machine.StartExchange();
    outlets.log.clear();
    Feed(script.Bytes());
    EXPECT_THAT(outlets.records, ElementsAre(Record{"A1", "5"}, Record{"B2", "7"}));
    for (const auto& line : outlets.log) EXPECT_EQ(line.exchange, 3u);
}

// A reply that cannot be queued leaves the state where it was; the header's
// ETX finds the header as read, and handles it once more.
TEST_F(ProtocolMachineTest, FailedReplyLeavesTheState) {
    const int32_t states[] = {0, 1, 2, 3, 9, 10, 13, 16};
    for (int32_t state : states) {
        SCOPED_TRACE(state);
        outlets.failSends = false;
        machine.StartExchange();
        const Bytes stream = script.Bytes();
        size_t i = 0;
        while (machine.State() != state) machine.ProcessByte(stream.at(i++));
        // The byte the state waits for is the next one of the script.
        outlets.failSends = true;
        EXPECT_THROW(machine.ProcessByte(stream.at(i)), std::runtime_error);
        EXPECT_EQ(machine.State(), state);
    }
    outlets.failSends = false;
    Reach(6);
    Feed(script.HeaderData());
    outlets.failSends = true;
    EXPECT_THROW(machine.ProcessByte(wire::ETX), std::runtime_error);
    EXPECT_EQ(machine.State(), 6);
    outlets.failSends = false;
    machine.ProcessByte(wire::ETX);
    EXPECT_EQ(outlets.TakeSent(), (Bytes{wire::ACK, wire::ENQ}));
    EXPECT_EQ(outlets.log, CountLines("2", "3"));
    EXPECT_EQ(machine.State(), 9);
}

// A request that finds less room in the transmit queue than it needs is
// refused whole: nothing of it goes out, the state stays, and once there is
// room the same ACK sends the whole request.
TEST_F(ProtocolMachineTest, RequestThatDoesNotFitIsRefusedWhole) {
    const std::pair<int32_t, Bytes> requests[] = {{3, {wire::STX, 'R', 'X', wire::ETX}},
                                                  {9, {wire::STX, 'C', 'U', '0', wire::ETX}}};
    for (const auto& [state, request] : requests) {
        SCOPED_TRACE(state);
        outlets.room = SIZE_MAX;
        Reach(state);
        outlets.room = request.size() - 1;
        EXPECT_THROW(machine.ProcessByte(wire::ACK), std::runtime_error);
        EXPECT_THAT(outlets.sends, IsEmpty());
        EXPECT_EQ(machine.State(), state);
        outlets.room = request.size();
        machine.ProcessByte(wire::ACK);
        EXPECT_THAT(outlets.sends, ElementsAre(request));
    }
}

// A start whose ENQ cannot be queued changes nothing: the finished exchange
// keeps its state, number and records.
TEST_F(ProtocolMachineTest, StartThatCannotSendEnqChangesNothing) {
    machine.StartExchange();
    Feed(script.Bytes());
    ASSERT_EQ(machine.State(), 17);
    outlets.failSends = true;
    EXPECT_THROW(machine.StartExchange(), std::runtime_error);
    EXPECT_EQ(machine.State(), 17);
    EXPECT_EQ(machine.Exchange(), 1u);
    EXPECT_EQ(outlets.clears, 1);
    EXPECT_EQ(outlets.records.size(), 2u);
}

// Memory running out while a record is reported: that record is dropped
// whole, and nothing of it reaches the next one.
TEST_F(ProtocolMachineTest, RecordThatCannotBeKeptIsDroppedWhole) {
    settings.quantityField = 3;
    Reach(14);
    outlets.failRecord = 1;
    Bytes first;
    for (const char* f : {"A1", "x", "5"}) wire::AppendFrame(first, f);
    EXPECT_THROW(Feed(first), std::bad_alloc);
    outlets.failRecord = 0;
    Bytes second;
    for (const char* f : {"B2", "y", "7"}) wire::AppendFrame(second, f);
    Feed(second);
    EXPECT_THAT(outlets.records, ElementsAre(Record{"B2", "7"}));
}

// The PC cannot go on: a running exchange ends once, with ESC when it can
// still be queued; a finished one stays finished.
TEST_F(ProtocolMachineTest, AbandonEndsARunningExchangeOnce) {
    const LogLine failure{1, "Обмен прерван: сбой на стороне компьютера", ""};
    Reach(15);
    EXPECT_TRUE(machine.AbandonExchange());
    EXPECT_EQ(outlets.TakeSent(), Bytes{wire::ESC});
    EXPECT_EQ(machine.State(), -1);
    EXPECT_THAT(outlets.ends, ElementsAre(ExchangeEnd::kPcFailure));
    EXPECT_THAT(outlets.log, ElementsAre(failure));
    EXPECT_FALSE(machine.AbandonExchange());
    EXPECT_THAT(outlets.sends, IsEmpty());
    EXPECT_EQ(outlets.ends.size(), 1u);

    machine.StartExchange();
    Feed(script.Bytes());
    outlets.sends.clear();
    EXPECT_FALSE(machine.AbandonExchange());
    EXPECT_EQ(machine.State(), 17);
    EXPECT_THAT(outlets.sends, IsEmpty());

    Reach(14);
    outlets.failSends = true;  // not even the ESC can be queued
    EXPECT_TRUE(machine.AbandonExchange());
    EXPECT_EQ(machine.State(), -1);
    EXPECT_THAT(outlets.ends, ElementsAre(ExchangeEnd::kPcFailure, ExchangeEnd::kComplete,
                                          ExchangeEnd::kPcFailure));
}

}  // namespace
}  // namespace pdt::testing
