// What the progress events of one download have told so far, and the views
// that follow it. One model for every reader: the bar and the lines of
// `pdt receive`, the closing messages, and the state the bridge shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/protocol/exchange_progress.h"

namespace pdt::cli {

struct DownloadProgress {
    using Clock = std::chrono::steady_clock;

    bool answered = false;                // the terminal answered the opening ENQ
    std::optional<std::string> fileName;  // bytes as received, once named
    std::optional<int64_t> announced;     // records the header announced
    int32_t fields = 0;                   // fields per record, as the header announced
    bool tablePresent = false;            // the header has the requested table
    uint64_t presentTables = 0;           // bit n: the header has table n
    int64_t received = 0;
    // Bit n-1: field n held a whole number in every record of the table.
    uint64_t wholeNumberFields = 0;
    std::optional<Clock::time_point> firstRecordAt;
    std::optional<ExchangeEnd> end;  // the exchange has ended, and why
    // While no terminal has answered: when the wait gives up (none: never).
    std::optional<Clock::time_point> givesUpAt;

    // Takes one progress event of the exchange.
    void Take(const ProgressEvent& event, Clock::time_point now);
    // The pace from the first record on (the handshake and header are not
    // part of it); 0 before a second record.
    double RecordsPerSecond(Clock::time_point now) const;
};

// Follows one download: every event in the order the exchange reported it,
// with the progress as it stands after that event. Called on the download's
// thread.
class ProgressView {
  public:
    virtual ~ProgressView() = default;
    virtual void Show(const ProgressEvent& event, const DownloadProgress& progress) = 0;
    // Called now and then while the exchange runs (redraws the bar).
    virtual void Tick(const DownloadProgress& /*progress*/) {}
    // The exchange is over; leaves the terminal on a fresh line.
    virtual void Finish(const DownloadProgress& /*progress*/) {}
};

}  // namespace pdt::cli
