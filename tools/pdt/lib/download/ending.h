// How a download can end, in the words `pdt receive` and the bridge use, and
// what each ending means for the exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/settings/driver_settings.h"
#include "lib/download/progress.h"

namespace pdt::cli {

enum class Ending {
    kComplete,
    kTimedOut,
    kWrongAnswer,
    kTooManyRecords,
    kPcFailure,
    kDeviceLost,
    kInterrupted,
    kNoTerminal,   // --wait: no terminal answered within --timeout; --detect: none at any setting
    kEmptyTable,   // the header announced no records: nothing to wait for
    kAbsentTable,  // the header has no such table
};

struct Outcome {
    Ending ending = Ending::kComplete;
    std::string detail;  // the system's reason for a lost device; the text of a failed --detect
};

// The detail of an interruption while no terminal had answered yet.
inline constexpr const char* kBeforeAnswer = "before any answer";
// The detail of a time-out while no terminal had answered the opening ENQ.
inline constexpr const char* kNeverAnswered = "never answered";

// Every record there is was received: the table's records, or none in an
// empty table.
bool IsComplete(Ending ending);

// "complete", "timed out" ... as the tool names an ending.
std::string EndingName(Ending ending);
// Why a download ended early, in the words of `pdt receive`; empty for the
// endings that need no explanation (complete, empty or absent table).
std::string EndingMessage(const Outcome& outcome, const DriverSettings& settings);
std::string AbsentTableMessage(const DriverSettings& settings, uint64_t presentTables);
// "received 3 of 10 records".
std::string Shortfall(size_t received, const DownloadProgress& progress);

// The exit code of a download that ended so (the records written): 0, 4, 6,
// or 128 + the signal that interrupted it (0: Ctrl-C).
int ExitCodeFor(Ending ending, int interruptSignal = 0);

}  // namespace pdt::cli
