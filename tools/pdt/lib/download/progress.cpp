/*
 * Folds the exchange's progress events, one at a time, into the download's running counts and
 * derives its pace.
 */
#include "lib/download/progress.h"

namespace pdt::cli {

void DownloadProgress::Take(const ProgressEvent& event, Clock::time_point now) {
    switch (event.kind) {
        case ProgressEvent::Kind::kTerminalAnswered:
            answered = true;
            break;
        case ProgressEvent::Kind::kFileNamed:
            fileName = event.text;
            break;
        case ProgressEvent::Kind::kTableAnnounced:
            announced = event.records;
            fields = event.fields;
            tablePresent = event.tablePresent;
            presentTables = event.presentTables;
            // All bits set, so the AND over each record leaves only the fields that were whole in
            // every one; a table with no records keeps them all.
            wholeNumberFields = ~uint64_t{0};
            break;
        case ProgressEvent::Kind::kRecordReceived:
            if (!firstRecordAt) firstRecordAt = now;
            ++received;
            wholeNumberFields &= event.wholeNumberFields;
            break;
        case ProgressEvent::Kind::kExchangeEnded:
            end = event.end;
            break;
    }
}

double DownloadProgress::RecordsPerSecond(Clock::time_point now) const {
    if (!firstRecordAt || received < 2) return 0;
    const double seconds = std::chrono::duration<double>(now - *firstRecordAt).count();
    // Intervals, not records, over the time since the first: 11 records, 2 s after the first, give
    // 10 / 2 = 5 per second.
    return seconds > 0 ? static_cast<double>(received - 1) / seconds : 0;
}

}  // namespace pdt::cli
