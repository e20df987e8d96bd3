// How a download can end (core/exchange/ending.h), in the words `pdt receive`
// and the bridge use, and what each ending means for the exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/exchange/ending.h"
#include "core/settings/driver_settings.h"
#include "lib/download/progress.h"

namespace pdt::cli {

using pdt::Ending;
using pdt::kBeforeAnswer;
using pdt::kNeverAnswered;
using pdt::Outcome;

// Every record there is was received: the table's records, or none in an
// empty table.
bool IsComplete(Ending ending);

// "complete", "timed out" ... as the tool names an ending.
std::string EndingName(Ending ending);
// Why a download ended early, in the words of `pdt receive`; empty for the
// endings that need no explanation (complete, empty or absent table).
std::string EndingMessage(const Outcome& outcome, const DriverSettings& settings);
std::string AbsentTableMessage(const DriverSettings& settings, uint64_t presentTables);
// "table N is empty".
std::string EmptyTableMessage(const DriverSettings& settings);
// "received 3 of 10 records".
std::string Shortfall(size_t received, const DownloadProgress& progress);

// The exit code of a download that ended so (the records written): 0, 4, 6,
// or 128 + the signal that interrupted it (0: Ctrl-C).
int ExitCodeFor(Ending ending, int interruptSignal = 0);

}  // namespace pdt::cli
