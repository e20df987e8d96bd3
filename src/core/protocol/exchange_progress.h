// The progress of one exchange with the terminal, as typed events.
//
// The protocol machine reports what it learns as values (the file's name, the
// records and fields the header announced, each record as it completes, the
// end of the exchange and why); whoever shows progress formats it: the
// reception dialog and the transcript through ProgressLines (the Russian
// lines), the command-line tool's progress bar from the numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pdt {

// The most records one exchange takes: the largest count the header's five
// digits can announce. A terminal that sends more ends the exchange.
inline constexpr int32_t kMaxRecordsPerExchange = 99999;

// Why an exchange ended.
enum class ExchangeEnd {
    kComplete,        // every announced record arrived
    kOutOfTurn,       // the terminal sent a byte the protocol did not expect
    kStopped,         // the PC stopped it (ESC)
    kTooManyRecords,  // the terminal went on past kMaxRecordsPerExchange records (ESC)
    kPcFailure,       // the PC could not go on: a reply could not be queued, or a
                      // record could not be kept (ESC when it could still be queued)
};

struct ProgressEvent {
    enum class Kind {
        kTerminalAnswered,  // the terminal acknowledged the opening ENQ: an exchange runs
        kFileNamed,       // `text`: the file's name, bytes as received
        kTableAnnounced,  // `records`, `fields`: what the header announced;
                          // `tablePresent`, `presentTables`: which tables it has
        kRecordReceived,  // `index` (from 1), `text` barcode, `quantity`, bytes as received
        kExchangeEnded,   // `end`
    };

    Kind kind = Kind::kFileNamed;
    uint32_t exchange = 0;  // numbers the exchange, so a view can drop older ones
    std::string text;
    std::string quantity;
    int32_t records = 0;
    int32_t fields = 0;
    int32_t index = 0;
    // kRecordReceived: bit n-1 set when field n (up to 64) held a whole number
    // by the quantity rule, so that a wrong quantity field can be named.
    uint64_t wholeNumberFields = 0;
    // kTableAnnounced: whether the header describes the requested table as
    // present (an absent one announces 0 records and 0 fields), and bit n set
    // for each table n the header describes as present.
    bool tablePresent = false;
    uint64_t presentTables = 0;
    ExchangeEnd end = ExchangeEnd::kComplete;
};

// Receives the progress of an exchange (on the port's event thread, or on the
// thread that stopped the exchange).
class ProgressListener {
  public:
    virtual ~ProgressListener() = default;
    virtual void OnProgress(const ProgressEvent& event) = 0;
};

// The progress lines the reception dialog shows for an event: a fixed label
// (UTF-8, e.g. "Записей: ") and a payload of terminal bytes (control bytes
// escaped, see control_bytes.h) or decimal digits. An event may give no
// line (the terminal's answer gives none), or two. Of the ends, only those the PC decided on give a line (the
// whole text in the label, no payload).
using ProgressLineSink = std::function<void(std::string_view label, std::string_view payload)>;
void ForEachProgressLine(const ProgressEvent& event, const ProgressLineSink& line);

// Why the PC ended an exchange, as the dialog and the log say it (UTF-8);
// empty for the ends that give no line (complete, out of turn, stopped).
std::string_view ExchangeEndText(ExchangeEnd end);

}  // namespace pdt
