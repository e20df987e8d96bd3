// One download from the terminal: the protocol machine with the rules that
// end it, on one thread and driven by its caller's clock, so that the
// command-line tool (over a serial port and its threads) and the web page
// (over Web Serial, in WebAssembly) run the same exchange byte for byte.
//
// The caller hands over every byte received (Feed) and calls Tick when the
// time NextDeadline names has come; after each call it takes what the
// exchange wants done: input to drop (TakeDropInput), bytes to send
// (TakeOutput), progress events (TakeProgress), and whether it has ended
// (Ended). Nothing here blocks, sleeps, reads a clock or calls the OS; the
// caller serialises the calls (one lock, or one thread).
//
// The rules:
// - Start: a clean start (see clean_start.h), then the opening ENQ.
// - Waiting (Rules::wait): until a terminal answers, the start is repeated
//   every second, for at most Rules::waitLimit (then kNoTerminal).
// - Silence: Rules::timeoutSeconds without a byte after the opening ENQ ends
//   the exchange (kTimedOut; detail kNeverAnswered when nothing answered).
// - A header that announces no records ends it at once (kEmptyTable, or
//   kAbsentTable when the table is not there): no record will come.
// - The machine's own end is sorted into an Ending; Stop is kInterrupted
//   (detail kBeforeAnswer when nothing answered), LineLost kDeviceLost
//   unless the machine had ended first (a terminal may hang up on our ESC).
// - A probe (Rules::probe) only asks whether a terminal is there: it ends at
//   the terminal's answer (kComplete, after the machine's reply to it), or
//   when none came within that time (kTimedOut, kNeverAnswered).
// - Every end but a lost line sends the ESC that stops the terminal, a
//   complete exchange's included (the terminal's session ends where it
//   began), and bytes that arrive after the end are ignored.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/exchange/clean_start.h"
#include "core/exchange/ending.h"
#include "core/protocol/exchange_progress.h"
#include "core/protocol/protocol_machine.h"
#include "core/protocol/protocol_outlets.h"
#include "core/records/record_list.h"
#include "core/settings/driver_settings.h"

namespace pdt {

struct ExchangeRules {
    int32_t timeoutSeconds = 60;  // silence that ends the exchange; 0: none
    // Repeat the opening every second until a terminal answers, for at most
    // `waitLimit` (none: without limit).
    bool wait = false;
    std::optional<std::chrono::seconds> waitLimit;
    // Only ask whether a terminal is there, waiting this long for its answer
    // to the opening ENQ (the time-out and the wait do not apply).
    std::optional<std::chrono::milliseconds> probe;
};

class DownloadExchange : private ProtocolOutlets {
  public:
    using Time = CleanStart::Time;  // milliseconds since any origin the caller keeps

    // `settings` is read while the exchange runs (the machine reads the
    // protocol settings at each use); `records` receives each record.
    DownloadExchange(const DriverSettings& settings, ExchangeRules rules, RecordList& records);
    DownloadExchange(const DownloadExchange&) = delete;
    DownloadExchange& operator=(const DownloadExchange&) = delete;

    // Starts an exchange (again, after one has ended: the records of the last
    // one are dropped). The ENQ goes out once the line has settled.
    void Start(Time now);
    // The same with other rules (watch asks with probes between downloads).
    void Start(Time now, const ExchangeRules& rules);
    void Feed(const uint8_t* data, size_t count, Time now);
    void Tick(Time now);
    // The PC stops the exchange (a Cancel, Ctrl-C). Before Start and once
    // ended, this and the two below change nothing.
    void Stop();
    // The device went away (`reason` as the system says it).
    void LineLost(const std::string& reason);
    // Bytes of TakeOutput could not be sent: the PC cannot go on.
    void SendFailed();

    // True once after each Start: drop the input held below (OS, rings).
    bool TakeDropInput();
    std::vector<uint8_t> TakeOutput();
    std::vector<ProgressEvent> TakeProgress();
    // When Tick must run next; none: only bytes, Stop or LineLost move it on.
    std::optional<Time> NextDeadline() const;
    const std::optional<Outcome>& Ended() const { return ended_; }
    bool Answered() const { return answered_; }
    // When the exchange gives up if nothing more arrives (for a countdown).
    std::optional<Time> GivesUpAt() const;
    uint32_t Number() const { return machine_.Exchange(); }

  private:
    // ProtocolOutlets
    void SendByte(uint8_t value) override;
    void SendBlock(const uint8_t* data, uint16_t count) override;
    void Progress(const ProgressEvent& event) override;
    void ClearRecords() override;

    enum class Phase { kIdle, kSettling, kRunning };

    void BeginCleanStart(Time now);
    void SendOpening(Time now);
    void Process(uint8_t value);
    // The PC cannot go on: the machine abandons the exchange (kPcFailure).
    void Abandon();
    // Ends the exchange when what the machine reported calls for it.
    void Conclude();
    void Finish(Outcome outcome);
    bool Waiting() const;

    DriverSettings const& settings_;
    ExchangeRules rules_;
    RecordList& records_;
    ProtocolMachine machine_;
    CleanStart cleanStart_;
    Phase phase_ = Phase::kIdle;
    bool dropInput_ = false;
    std::vector<uint8_t> output_;
    std::vector<ProgressEvent> progress_;
    std::optional<Time> firstOpening_;  // the first ENQ: the wait's limit counts from it
    Time lastOpening_{};                // the last ENQ (a probe waits from it)
    Time lastStart_{};                  // the first ENQ, then each repeated start
    Time lastActivity_{};               // the last ENQ or byte received: the time-out counts from it
    // What the machine reported in the call that runs now; the rules act on
    // it once the call has returned (outlets run under the machine's lock).
    std::optional<ExchangeEnd> machineEnd_;
    std::optional<bool> noRecords_;  // no records announced: whether the table is there
    std::optional<Outcome> ended_;
    bool answered_ = false;
};

}  // namespace pdt
