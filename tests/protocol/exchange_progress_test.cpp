// The dialog's progress lines for each event, control bytes of the terminal
// made visible.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/protocol/exchange_progress.h"
#include "core/text/control_bytes.h"

namespace pdt::testing {
namespace {

using ::testing::ElementsAre;

// Joins each label and payload the callback gets into one string, so tests compare whole visible
// lines; an event that yields no line gives an empty vector.
std::vector<std::string> LinesOf(const ProgressEvent& event) {
    std::vector<std::string> lines;
    ForEachProgressLine(event, [&](std::string_view label, std::string_view payload) {
        lines.push_back(std::string(label) + std::string(payload));
    });
    return lines;
}

// One event is reused, so fields from earlier steps stay set; the expected lines show that each
// kind reads only its own fields.
TEST(ExchangeProgress, EachEventGivesTheDialogsLines) {
    ProgressEvent event;
    event.kind = ProgressEvent::Kind::kFileNamed;
    event.text = "SCAN.DAT";
    EXPECT_THAT(LinesOf(event), ElementsAre("Файл: SCAN.DAT"));

    event.kind = ProgressEvent::Kind::kTableAnnounced;
    event.records = 125;
    event.fields = 3;
    EXPECT_THAT(LinesOf(event), ElementsAre("Записей: 125", "Полей в записи: 3"));

    event.kind = ProgressEvent::Kind::kRecordReceived;
    event.text = "4600000000015";
    event.quantity = "12";
    EXPECT_THAT(LinesOf(event), ElementsAre("Запись: 4600000000015; 12"));

    // Of the ends, only those the PC decided on give a line.
    event.kind = ProgressEvent::Kind::kExchangeEnded;
    // These three ends must each yield no line at all.
    for (ExchangeEnd end : {ExchangeEnd::kComplete, ExchangeEnd::kOutOfTurn, ExchangeEnd::kStopped}) {
        event.end = end;
        EXPECT_TRUE(LinesOf(event).empty());
    }
    event.end = ExchangeEnd::kTooManyRecords;
    EXPECT_THAT(LinesOf(event), ElementsAre("Обмен прерван: терминал прислал больше 99999 записей"));
    event.end = ExchangeEnd::kPcFailure;
    EXPECT_THAT(LinesOf(event), ElementsAre("Обмен прерван: сбой на стороне компьютера"));
}

TEST(ExchangeProgress, ControlBytesOfTheTerminalAreShownEscaped) {
    struct Case {
        std::string raw;
        std::string shown;
    };
    // The NUL case needs the length constructor because a literal would stop at the NUL. CR LF is
    // shown as \x0D\x0A, so a payload cannot put text at the start of a new line. Bytes from 0x80
    // up pass unchanged, and a backslash is not doubled.
    const Case cases[] = {
        {std::string("A\0B", 3), "A\\x00B"},
        {"12\r\n! 01.01 00:00:00.000 forged", "12\\x0D\\x0A! 01.01 00:00:00.000 forged"},
        {"\x1b[31mRED", "\\x1B[31mRED"},
        {"DEL\x7f", "DEL\\x7F"},
        {"\xcd\xe5 \xc0\xc1", "\xcd\xe5 \xc0\xc1"},  // letters of the 8-bit code page stay
        {"back\\slash", "back\\slash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(EscapeControlBytes(c.raw), c.shown);
        ProgressEvent event;
        event.kind = ProgressEvent::Kind::kRecordReceived;
        event.text = c.raw;
        // The same raw bytes go in as both barcode and quantity, so both halves of the line must
        // be escaped alike.
        event.quantity = c.raw;
        EXPECT_THAT(LinesOf(event), ElementsAre("Запись: " + c.shown + "; " + c.shown));
    }
}

}  // namespace
}  // namespace pdt::testing
