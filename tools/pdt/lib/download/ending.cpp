/*
 * Turns the way an exchange ended into what the tool reports: a short name, a longer message that
 * points at the likely cause and the option to change, messages for an empty or absent table and
 * for a shortfall in received records, and the process exit code. A complete exchange and an empty
 * table both count as success, while an absent table has an exit code of its own.
 */
#include "lib/download/ending.h"

#include "core/protocol/exchange_progress.h"
#include "lib/exit_codes.h"

namespace pdt::cli {
namespace {

std::string TableList(uint64_t tables) {
    std::string out;
    // Bit n set means table n is present: 10 (binary 1010) gives "1, 3". The shift binds tighter
    // than &, so each bit is tested in turn.
    for (int table = 0; table < 64; ++table) {
        if ((tables >> table & 1) == 0) continue;
        out += (out.empty() ? "" : ", ") + std::to_string(table);
    }
    return out;
}

}  // namespace

bool IsComplete(Ending ending) {
    // An empty table counts as complete because there was nothing to receive.
    return ending == Ending::kComplete || ending == Ending::kEmptyTable;
}

std::string EndingName(Ending ending) {
    switch (ending) {
        case Ending::kComplete:
            return "complete";
        case Ending::kTimedOut:
            return "timed out";
        case Ending::kWrongAnswer:
            return "wrong answer";
        case Ending::kTooManyRecords:
            return "too many records";
        case Ending::kPcFailure:
            return "failure on this side";
        case Ending::kDeviceLost:
            return "device lost";
        case Ending::kInterrupted:
            return "interrupted";
        case Ending::kNoTerminal:
            return "no terminal";
        case Ending::kEmptyTable:
            return "empty table";
        case Ending::kAbsentTable:
            return "no such table";
    }
    // This is reached only by a value outside the listed endings, which gets an empty name.
    return {};
}

std::string EndingMessage(const Outcome& outcome, const DriverSettings& settings) {
    switch (outcome.ending) {
        case Ending::kTimedOut:
            // kNeverAnswered separates a terminal that never answered from one that went silent
            // during the exchange. Both are measured against the same timeoutSeconds.
            if (outcome.detail == kNeverAnswered) {
                return "no terminal answered in " + std::to_string(settings.timeoutSeconds) +
                       " s (--timeout): put the terminal in its cradle, switched on and in its "
                       "transfer mode, and check that this is its port (pdt ports lists them)";
            }
            return "the terminal stayed silent for " + std::to_string(settings.timeoutSeconds) +
                   " s (--timeout)";
        case Ending::kNoTerminal:
            // A detail such as the --detect message replaces the default text for --wait.
            if (!outcome.detail.empty()) return outcome.detail;
            return "no terminal answered within " + std::to_string(settings.timeoutSeconds) +
                   " s (--wait --timeout)";
        case Ending::kWrongAnswer:
            return "the terminal answered out of turn and the exchange ended; likely causes, "
                   "most likely first: a download still in flight (wait a few seconds and try "
                   "again), another program on the port (close it), speed and parity not the "
                   "terminal's (pdt detect finds them)";
        case Ending::kTooManyRecords:
            return "the terminal sent more than " + std::to_string(kMaxRecordsPerExchange) +
                   " records, the most a header can announce, and the exchange was stopped";
        case Ending::kPcFailure:
            return "a reply to the terminal could not be queued or a record could not be kept, "
                   "and the exchange was stopped";
        case Ending::kDeviceLost:
            return "the device went away" + (outcome.detail.empty() ? "" : ": " + outcome.detail);
        case Ending::kInterrupted:
            return "interrupted";
        case Ending::kComplete:
        case Ending::kEmptyTable:
        case Ending::kAbsentTable:
            // These endings have no message here: the table cases have their own functions, taking
            // the table number.
            break;
    }
    return {};
}

std::string EmptyTableMessage(const DriverSettings& settings) {
    return "table " + std::to_string(settings.table) + " is empty";
}

std::string AbsentTableMessage(const DriverSettings& settings, uint64_t presentTables) {
    std::string text = "the terminal has no table " + std::to_string(settings.table) +
                       " (--table, c_FormNum in Driver_.ini); ";
    if (presentTables == 0) return text + "it reports no tables at all";
    // x & (x - 1) clears the lowest set bit, so zero means exactly one table. For example, 8 & 7 =
    // 0 gives "table 3", while 10 & 9 = 8 gives "tables 1, 3". Zero itself was handled above.
    const bool one = (presentTables & (presentTables - 1)) == 0;
    return text + "it has table" + (one ? " " : "s ") + TableList(presentTables);
}

std::string Shortfall(size_t received, const DownloadProgress& progress) {
    std::string text = "received " + std::to_string(received);
    // Without an announced count this reads, for example, "received 12 records"; with one,
    // "received 12 of 20 records".
    if (progress.announced) text += " of " + std::to_string(*progress.announced);
    return text + " records";
}

int ExitCodeFor(Ending ending, int interruptSignal) {
    // Completeness is checked first, so an empty table exits as success before any other rule.
    if (IsComplete(ending)) return kExitOk;
    if (ending == Ending::kAbsentTable) return kExitNoSuchTable;
    if (ending == Ending::kInterrupted) {
        // 130 for Ctrl-C, 143 for SIGTERM, as shells report a death by signal.
        return interruptSignal > 0 ? 128 + interruptSignal : kExitInterrupted;
    }
    return kExitIncomplete;
}

}  // namespace pdt::cli
