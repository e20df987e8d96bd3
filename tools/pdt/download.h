// One download from a terminal: the session's exchange run to its end, with
// the reasons it can end, their names and messages, and PDT.dll's quantity
// rule. Shared by `pdt receive` (on the main thread, cancelled by Ctrl-C) and
// `pdt serve` (on a thread of its own, cancelled by a client and read while
// it runs); `pdt watch` runs the exchange itself on one session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/records/record_list.h"
#include "core/settings/driver_settings.h"
#include "exchange_monitor.h"
#include "progress_view.h"
#include "serial/line.h"
#include "serial/serial_error.h"
#include "session/terminal_session.h"

namespace pdt::cli {

enum class Ending {
    kComplete,
    kTimedOut,
    kWrongAnswer,
    kTooManyRecords,
    kPcFailure,
    kDeviceLost,
    kInterrupted,
    kNoTerminal,   // --wait: no terminal answered within --timeout
    kEmptyTable,   // the header announced no records: nothing to wait for
    kAbsentTable,  // the header has no such table
};

struct Outcome {
    Ending ending = Ending::kComplete;
    std::string detail;
};

// What the progress events have told so far: the tally, and why the
// exchange ended once it has.
struct Tally {
    DownloadProgress progress;
    int32_t fields = 0;  // fields per record, as the header announced
    bool tableAnnounced = false;
    bool tablePresent = false;
    uint64_t presentTables = 0;  // bit n: the header has table n
    std::optional<ExchangeEnd> end;
};

// The detail of an interruption while no terminal had answered yet.
inline constexpr const char* kBeforeAnswer = "before any answer";

// Hands the progress events reported so far to the view and the tally.
void ShowProgress(ExchangeMonitor& monitor, ProgressView& view, Tally& tally);

// Runs the exchange until it completes, fails or is interrupted. With `wait`,
// the opening ENQ is repeated every second until the terminal answers, for at
// most `waitLimit` (none: without limit).
Outcome RunExchange(TerminalSession& session, ExchangeMonitor& monitor, ProgressView& view,
                    Tally& tally, const DriverSettings& settings, bool wait,
                    std::optional<std::chrono::seconds> waitLimit);

// "complete", "timed out" ... as the tool names an ending.
std::string EndingName(Ending ending);
// Why a download ended early, in the words of `pdt receive`; empty for the
// endings that need no explanation (complete, empty or absent table).
std::string EndingMessage(const Outcome& outcome, const DriverSettings& settings);
std::string AbsentTableMessage(const DriverSettings& settings, uint64_t presentTables);
// "received 3 of 10 records".
std::string Shortfall(size_t received, const DownloadProgress& progress);
// A port failure with the system's reason and, for the usual ones, the fix.
std::string SerialMessage(const SerialError& error);
// USB-serial adapters hold received bytes for their latency timer; asking
// for low latency makes each frame's ACK go out at once. `note` hears how it went.
void AskForLowLatency(const std::string& device,
                      const std::function<void(const std::string&)>& note = {});

// What PDT.dll's quantity rule found in a download.
struct QuantityFindings {
    size_t bad = 0;                     // records whose quantity is no 32-bit whole number
    std::vector<std::string> messages;  // the first such record named, then the count
};

// PDT.dll's rule: a quantity is a 32-bit whole number. Writes each valid one
// as that number; the others are counted and the first is described.
QuantityFindings CheckQuantities(std::vector<Record>& records, const DriverSettings& settings,
                                 int32_t fields);

struct DownloadSetup {
    std::string port;  // a device path, or COMn
    DriverSettings settings;
    bool wait = false;
    std::optional<std::chrono::seconds> waitLimit;
    serial::LineFactory lineFactory = serial::SystemLineFactory();
    LineObserver* transcript = nullptr;  // also sees every byte, when given
    // Hears of a port failure at the moment it happens (after the view's
    // Finish), on the download's thread.
    std::function<void(const std::string& message)> onPortFailure;
};

struct DownloadResult {
    Outcome outcome;
    Tally tally;
    std::vector<Record> records;  // as the terminal sent them, quantity rule not applied
    bool exchanged = false;       // false: the port failed before the exchange ran
    std::optional<std::string> portFailure;
};

class Download {
  public:
    explicit Download(DownloadSetup setup);
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // The setup, to be completed before the download runs (--detect finds
    // the line's settings after the download exists to take Ctrl-C).
    DownloadSetup& Setup() { return setup_; }

    // Runs the download on the calling thread; `view` sees each progress
    // event in order. The records received are kept whatever ends it, a
    // failure to stop the exchange included.
    DownloadResult Run(ProgressView& view);
    // Ends the exchange (ESC to the terminal, the port closed), keeping the
    // records; from any thread, and harmless once it has ended.
    void Cancel();
    // The records so far (all of them once it has ended), from any thread.
    std::vector<Record> Records() const;
    bool Ended() const;

  private:
    DownloadSetup setup_;
    ExchangeMonitor monitor_;
    RecordList results_;
    mutable std::mutex mutex_;
    bool ended_ = false;
    std::vector<Record> finalRecords_;  // once ended
};

}  // namespace pdt::cli
