#include "core/protocol/exchange_progress.h"

#include <charconv>

#include "core/text/control_bytes.h"

namespace pdt {
namespace {

constexpr std::string_view kFileLabel = "Файл: ";
constexpr std::string_view kRecordsLabel = "Записей: ";
constexpr std::string_view kFieldsLabel = "Полей в записи: ";
constexpr std::string_view kRecordLabel = "Запись: ";

void NumberLine(std::string_view label, int32_t number, const ProgressLineSink& line) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    line(label, std::string_view(digits, result.ptr - digits));
}

}  // namespace

void ForEachProgressLine(const ProgressEvent& event, const ProgressLineSink& line) {
    switch (event.kind) {
        case ProgressEvent::Kind::kFileNamed:
            line(kFileLabel, EscapeControlBytes(event.text));
            break;
        case ProgressEvent::Kind::kTableAnnounced:
            NumberLine(kRecordsLabel, event.records, line);
            NumberLine(kFieldsLabel, event.fields, line);
            break;
        case ProgressEvent::Kind::kRecordReceived:
            line(kRecordLabel,
                 EscapeControlBytes(event.text) + "; " + EscapeControlBytes(event.quantity));
            break;
        case ProgressEvent::Kind::kExchangeEnded:
            break;  // the dialog shows no line for it
    }
}

}  // namespace pdt
