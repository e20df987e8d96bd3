// How a download from the terminal can end, as every reader of the exchange
// (the command-line tool, its bridge, the web page) names it.
#pragma once

#include <string>

namespace pdt {

enum class Ending {
    kComplete,
    kTimedOut,
    kWrongAnswer,
    kTooManyRecords,
    kPcFailure,
    kDeviceLost,
    kInterrupted,
    kNoTerminal,   // waiting: no terminal answered within the limit; detecting: none at any setting
    kEmptyTable,   // the header announced no records: nothing to wait for
    kAbsentTable,  // the header has no such table
};

struct Outcome {
    Ending ending = Ending::kComplete;
    std::string detail;  // the system's reason for a lost device; the text of a failed detection

    bool operator==(const Outcome&) const = default;
};

// The detail of an interruption while no terminal had answered yet.
inline constexpr const char* kBeforeAnswer = "before any answer";
// The detail of a time-out while no terminal had answered the opening ENQ.
inline constexpr const char* kNeverAnswered = "never answered";

}  // namespace pdt
