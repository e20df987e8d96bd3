/*
 * Turns each progress event into the label and payload lines the dialog shows, passing each line
 * to the caller's sink as it is made. Terminal bytes are escaped before they reach a payload, and
 * numbers go out as decimal digits.
 */
#include "core/protocol/exchange_progress.h"

#include <charconv>

#include "core/text/control_bytes.h"

namespace pdt {
namespace {

constexpr std::string_view kFileLabel = "Файл: ";
constexpr std::string_view kRecordsLabel = "Записей: ";
constexpr std::string_view kFieldsLabel = "Полей в записи: ";
constexpr std::string_view kRecordLabel = "Запись: ";
constexpr std::string_view kTooManyRecordsText =
    "Обмен прерван: терминал прислал больше 99999 записей";
// Ties the number written into the text to the cap, so changing the cap fails to compile until the
// text is changed too.
static_assert(kMaxRecordsPerExchange == 99999, "the text names the cap");
constexpr std::string_view kPcFailureText = "Обмен прерван: сбой на стороне компьютера";

void NumberLine(std::string_view label, int32_t number, const ProgressLineSink& line) {
    // Sixteen characters hold any int32_t in decimal (at most 11 with the sign), so to_chars
    // always has room.
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    line(label, std::string_view(digits, result.ptr - digits));
}

}  // namespace

void ForEachProgressLine(const ProgressEvent& event, const ProgressLineSink& line) {
    switch (event.kind) {
        case ProgressEvent::Kind::kTerminalAnswered:
            break;
        case ProgressEvent::Kind::kFileNamed:
            line(kFileLabel, EscapeControlBytes(event.text));
            break;
        case ProgressEvent::Kind::kTableAnnounced:
            NumberLine(kRecordsLabel, event.records, line);
            NumberLine(kFieldsLabel, event.fields, line);
            break;
        case ProgressEvent::Kind::kRecordReceived:
            // Both parts are escaped on their own and joined: barcode "123" and quantity "5" give
            // "123; 5".
            line(kRecordLabel,
                 EscapeControlBytes(event.text) + "; " + EscapeControlBytes(event.quantity));
            break;
        case ProgressEvent::Kind::kExchangeEnded:
            // The whole end text is the label and the payload is empty.
            if (const std::string_view text = ExchangeEndText(event.end); !text.empty()) {
                line(text, {});
            }
            break;
    }
}

std::string_view ExchangeEndText(ExchangeEnd end) {
    switch (end) {
        case ExchangeEnd::kTooManyRecords:
            return kTooManyRecordsText;
        case ExchangeEnd::kPcFailure:
            return kPcFailureText;
        case ExchangeEnd::kComplete:
        case ExchangeEnd::kOutOfTurn:
        case ExchangeEnd::kStopped:
            break;
    }
    // Reached for the ends that give no line.
    return {};
}

}  // namespace pdt
