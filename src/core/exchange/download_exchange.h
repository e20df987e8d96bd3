// One download from the terminal: the protocol machine with the rules that
// end it, on one thread and driven by its caller's clock, so that the
// reception dialog and the command-line tool (over a serial port and its
// threads, session/port_exchange.h) and the web page (over Web Serial, in
// WebAssembly) run the same exchange byte for byte.
//
// The caller hands over every byte received (Feed) and calls Tick when the
// time NextDeadline names has come; after each call it takes what the
// exchange wants done: input to drop (TakeDropInput), bytes to send (given
// to its ExchangeOutput at once, or kept for TakeOutput), progress events
// (TakeProgress), and whether it has ended (Ended). Nothing here blocks,
// sleeps, reads a clock, locks or calls the OS; the caller serialises the
// calls (one lock, or one thread).
//
// The rules of `pdt` and the web page (the defaults of ExchangeRules):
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
//   began), and bytes that arrive after the end are ignored: nothing is
//   sent after the end.
//
// The reception dialog's rules (ExchangeRules::Dialog()): the clean start
// and the opening's skipped bytes as above, and otherwise the machine alone:
// no time-out, no repeat, no early end on an empty or absent table, no ESC of
// the exchange's own when the machine ends. The machine's end is the
// exchange's Ending all the same, but the machine then rests in its last
// state and answers what still comes as it does (in state 17 an ESC to every
// byte, in state -1 nothing). Stop (the dialog closes) always sends the ESC,
// whatever the state; a start asked for while an earlier one still waits for
// the quiet line first sends that one's ENQ (every "Запрос" sends its ENQ, in
// the order asked), and so does Stop. An ENQ or a closing ESC that cannot be
// sent changes nothing (the exchange that ran goes on) and is told to the
// caller (TakeRefusal), who shows it.
//
// Failures: an output that refuses a reply (ExchangeOutput::Send raises) or
// a record that cannot be kept ends the exchange as the PC's failure
// (kPcFailure, the machine's ESC when it can still be sent), the rest of that
// batch of bytes dropped; TakeFailure gives the cause.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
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
    // A header that announces no records ends the exchange at once.
    bool endOnEmptyTable = true;
    // The dialog's way at and after the end (see above): the machine rests,
    // Stop always sends ESC, starts are never dropped.
    bool machineRests = false;

    // The reception dialog's rules.
    static ExchangeRules Dialog();
};

// Where the exchange's bytes for the terminal go, at once and in order. Each
// call is one reply (a byte, or one whole request), taken whole or not at
// all: one that cannot be taken raises and leaves nothing of itself behind.
class ExchangeOutput {
  public:
    virtual ~ExchangeOutput() = default;
    virtual void Send(const uint8_t* data, size_t count) = 0;
};

class DownloadExchange : private ProtocolOutlets {
  public:
    using Time = CleanStart::Time;  // milliseconds since any origin the caller keeps

    // `settings` is read while the exchange runs (the machine reads the
    // protocol settings at each use); `records` receives each record (the
    // last exchange's are dropped once a start's ENQ has gone out). Bytes for
    // the terminal go to `output`; without one they wait for TakeOutput.
    DownloadExchange(const DriverSettings& settings, ExchangeRules rules, RecordList& records,
                     ExchangeOutput* output = nullptr);
    DownloadExchange(const DownloadExchange&) = delete;
    DownloadExchange& operator=(const DownloadExchange&) = delete;

    // Starts an exchange (again, after one has ended, or under the dialog's
    // rules at any time). The ENQ goes out once the line has settled.
    void Start(Time now);
    // The same with other rules (watch asks with probes between downloads).
    void Start(Time now, const ExchangeRules& rules);
    void Feed(const uint8_t* data, size_t count, Time now);
    void Tick(Time now);
    // The PC stops the exchange (a Cancel, Ctrl-C, the dialog closing).
    // Before Start, and once ended, this and the two below change nothing
    // (but for the dialog's closing ESC, see above).
    void Stop();
    // The device went away (`reason` as the system says it).
    void LineLost(const std::string& reason);
    // Bytes could not be sent after all (a caller without an
    // ExchangeOutput): the PC cannot go on.
    void SendFailed();

    // True once after each Start: drop the input held below (OS, rings).
    bool TakeDropInput();
    // The bytes for the terminal, when there is no ExchangeOutput.
    std::vector<uint8_t> TakeOutput();
    std::vector<ProgressEvent> TakeProgress();
    // The cause of the PC's failure that ended the exchange (a reply refused,
    // a record that could not be kept), once; none when there was none.
    std::exception_ptr TakeFailure();
    // A byte of the PC's own that could not be sent, once: the ESC of an end
    // (the terminal then ends on its own time-out), or under the dialog's
    // rules a start's ENQ or the closing ESC.
    std::exception_ptr TakeRefusal();
    // When Tick must run next; none: only bytes, Stop or LineLost move it on.
    // Once Tick(now) has run, it is later than `now`.
    std::optional<Time> NextDeadline() const;
    const std::optional<Outcome>& Ended() const { return ended_; }
    bool Answered() const { return answered_; }
    // When the exchange gives up if nothing more arrives (for a countdown).
    std::optional<Time> GivesUpAt() const;
    uint32_t Number() const { return machine_.Exchange(); }
    int32_t MachineState() const { return machine_.State(); }

  private:
    // ProtocolOutlets
    void SendByte(uint8_t value) override;
    void SendBlock(const uint8_t* data, uint16_t count) override;
    void Progress(const ProgressEvent& event) override;
    void ClearRecords() override;

    // kRunning: the machine is fed; kResting: the machine's end has come
    // under the dialog's rules, and it is fed still.
    enum class Phase { kIdle, kSettling, kRunning, kResting };

    void BeginCleanStart(Time now);
    void SendOpening(Time now);
    // False when the byte could not be handled (the PC failed).
    bool Process(uint8_t value);
    // The PC cannot go on: the machine abandons the exchange (kPcFailure).
    void Abandon(std::exception_ptr cause);
    // Ends the exchange when what the machine reported calls for it.
    void Conclude();
    void Finish(Outcome outcome);
    // The machine's ESC, the failure kept for TakeRefusal.
    void SendStop();
    bool Waiting() const;
    bool WaitLimitReached(Time now) const;
    bool Fed() const { return phase_ == Phase::kRunning || phase_ == Phase::kResting; }

    DriverSettings const& settings_;
    ExchangeRules rules_;
    RecordList& records_;
    ExchangeOutput* output_;
    ProtocolMachine machine_;
    CleanStart cleanStart_;
    Phase phase_ = Phase::kIdle;
    bool dropInput_ = false;
    std::vector<uint8_t> kept_;  // the bytes for the terminal, without an output
    std::vector<ProgressEvent> progress_;
    std::optional<Time> firstOpening_;  // the first ENQ: the wait's limit counts from it
    Time lastOpening_{};                // the last ENQ (a probe waits from it)
    Time lastStart_{};                  // the first ENQ, then each repeated start
    Time lastActivity_{};               // the last ENQ or byte received: the time-out counts from it
    // What the machine reported in the call that runs now; the rules act on
    // it once the machine's step has returned.
    std::optional<ExchangeEnd> machineEnd_;
    std::optional<bool> noRecords_;  // no records announced: whether the table is there
    std::optional<Outcome> ended_;
    bool answered_ = false;
    std::exception_ptr failure_;
    std::exception_ptr refusal_;
};

}  // namespace pdt
