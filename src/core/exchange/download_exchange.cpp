#include "core/exchange/download_exchange.h"

#include <utility>

namespace pdt {
namespace {

// How often the opening is repeated while waiting for a terminal.
constexpr std::chrono::seconds kRepeatEvery{1};

// The machine's own end: the terminal's wrong answer, or the PC's reason.
Ending EndingOf(ExchangeEnd end) {
    switch (end) {
        case ExchangeEnd::kComplete:
            return Ending::kComplete;
        case ExchangeEnd::kTooManyRecords:
            return Ending::kTooManyRecords;
        case ExchangeEnd::kPcFailure:
            return Ending::kPcFailure;
        case ExchangeEnd::kOutOfTurn:
        case ExchangeEnd::kStopped:
            break;
    }
    return Ending::kWrongAnswer;
}

}  // namespace

ExchangeRules ExchangeRules::Dialog() {
    ExchangeRules rules;
    rules.timeoutSeconds = 0;
    rules.endOnEmptyTable = false;
    rules.machineRests = true;
    return rules;
}

DownloadExchange::DownloadExchange(const DriverSettings& settings, ExchangeRules rules,
                                   RecordList& records, ExchangeOutput* output)
    : settings_(settings),
      rules_(rules),
      records_(records),
      output_(output),
      machine_(settings_, *this),
      cleanStart_(settings_) {}

void DownloadExchange::Start(Time now, const ExchangeRules& rules) {
    rules_ = rules;
    Start(now);
}

void DownloadExchange::Start(Time now) {
    // The dialog's starts are never dropped: one still waiting for the quiet
    // line sends its ENQ first.
    if (rules_.machineRests && phase_ == Phase::kSettling) SendOpening(now);
    ended_.reset();
    answered_ = false;
    machineEnd_.reset();
    noRecords_.reset();
    firstOpening_.reset();
    lastStart_ = now;
    lastActivity_ = now;
    BeginCleanStart(now);
}

// Whatever ended the exchange before, the rest of it may still be on its
// way: the input held below is dropped and the bytes that follow too, until
// the line is quiet.
void DownloadExchange::BeginCleanStart(Time now) {
    phase_ = Phase::kSettling;
    dropInput_ = true;
    cleanStart_.Begin(now);
}

void DownloadExchange::SendOpening(Time now) {
    phase_ = Phase::kRunning;
    lastOpening_ = now;
    lastActivity_ = now;
    if (!firstOpening_) {
        firstOpening_ = now;
        lastStart_ = now;
    }
    try {
        machine_.StartExchange();  // ENQ
    } catch (...) {
        if (rules_.machineRests) {
            // Nothing changed: the machine goes on where it was.
            refusal_ = std::current_exception();
            return;
        }
        Abandon(std::current_exception());
    }
}

void DownloadExchange::Feed(const uint8_t* data, size_t count, Time now) {
    if (count == 0 || !(Fed() || phase_ == Phase::kSettling)) return;
    cleanStart_.Arrived(now);
    if (now > lastActivity_) lastActivity_ = now;
    if (phase_ == Phase::kSettling) return;  // the tail of something older
    for (size_t i = 0; i < count && Fed(); ++i) {
        const uint8_t value = data[i];
        if (phase_ == Phase::kRunning && machine_.State() == ProtocolMachine::kAwaitGreetingAck &&
            cleanStart_.Skip(value, now)) {
            continue;
        }
        if (!Process(value)) break;  // the rest of the batch goes with the failure
    }
}

bool DownloadExchange::Process(uint8_t value) {
    try {
        machine_.ProcessByte(value);
    } catch (...) {
        Abandon(std::current_exception());  // a reply refused, a record not kept
        return false;
    }
    Conclude();
    return true;
}

void DownloadExchange::Tick(Time now) {
    if (phase_ != Phase::kSettling && phase_ != Phase::kRunning) return;
    if (WaitLimitReached(now)) return Finish({Ending::kNoTerminal, {}});
    if (phase_ == Phase::kSettling) {
        if (!cleanStart_.Settled(now)) return;
        SendOpening(now);
        if (phase_ != Phase::kRunning) return;
        if (WaitLimitReached(now)) return Finish({Ending::kNoTerminal, {}});
    }
    // A byte out of turn that no ACK followed: the exchange really is out of
    // turn, and ends so.
    if (machine_.State() == ProtocolMachine::kAwaitGreetingAck) {
        if (const auto held = cleanStart_.TakeDueHeldByte(now)) {
            Process(*held);
            if (phase_ != Phase::kRunning) return;
        }
    }
    if (rules_.probe) {
        if (now - lastOpening_ >= *rules_.probe) Finish({Ending::kTimedOut, kNeverAnswered});
        return;
    }
    if (Waiting()) {
        if (now - lastStart_ >= kRepeatEvery) {
            lastStart_ = now;
            BeginCleanStart(now);
        }
        return;
    }
    if (rules_.timeoutSeconds > 0 &&
        now - lastActivity_ >= std::chrono::seconds(rules_.timeoutSeconds)) {
        Finish({Ending::kTimedOut, answered_ ? "" : kNeverAnswered});
    }
}

void DownloadExchange::Stop() {
    if (rules_.machineRests) {
        // The dialog closes: a start still waiting sends its ENQ, and the
        // ESC goes whatever the state.
        if (phase_ == Phase::kSettling) SendOpening(lastActivity_);
        if (!ended_ && phase_ != Phase::kIdle) {
            ended_ = Outcome{Ending::kInterrupted, answered_ ? "" : kBeforeAnswer};
        }
        phase_ = Phase::kIdle;
        SendStop();
        return;
    }
    if (ended_ || phase_ == Phase::kIdle) return;
    Finish({Ending::kInterrupted, answered_ ? "" : kBeforeAnswer});
}

void DownloadExchange::LineLost(const std::string& reason) {
    if (phase_ == Phase::kIdle) return;
    if (ended_) {
        phase_ = Phase::kIdle;  // resting: nothing more comes
        return;
    }
    Finish({Ending::kDeviceLost, reason});
}

void DownloadExchange::SendFailed() {
    if (ended_ || phase_ == Phase::kIdle) return;
    Abandon(nullptr);
}

void DownloadExchange::Abandon(std::exception_ptr cause) {
    failure_ = std::move(cause);
    try {
        machine_.AbandonExchange();  // ESC, and the end reported as kPcFailure
    } catch (...) {
        // Its end could not be reported; it ends all the same.
    }
    Conclude();
    if (!ended_) Finish({Ending::kPcFailure, {}});
}

// A header that announces no records ends the exchange at once (pdt's rules):
// no record will come. Otherwise the machine's own end is the exchange's.
void DownloadExchange::Conclude() {
    if (ended_) return;
    if (noRecords_ && rules_.endOnEmptyTable) {
        return Finish({*noRecords_ ? Ending::kEmptyTable : Ending::kAbsentTable, {}});
    }
    if (machineEnd_) return Finish({EndingOf(*machineEnd_), {}});
    if (rules_.probe && answered_) Finish({Ending::kComplete, {}});
}

void DownloadExchange::Finish(Outcome outcome) {
    const bool lineLost = outcome.ending == Ending::kDeviceLost;
    ended_ = std::move(outcome);
    if (rules_.machineRests && !lineLost) {
        phase_ = Phase::kResting;  // the machine answers on, as it does
        return;
    }
    phase_ = Phase::kIdle;
    if (!lineLost) SendStop();
}

void DownloadExchange::SendStop() {
    try {
        machine_.StopExchange();  // ESC
    } catch (...) {
        // The terminal ends on its own time-out; the caller is told.
        refusal_ = std::current_exception();
    }
}

bool DownloadExchange::WaitLimitReached(Time now) const {
    return Waiting() && firstOpening_ && rules_.waitLimit &&
           now - *firstOpening_ >= *rules_.waitLimit;
}

bool DownloadExchange::Waiting() const {
    return rules_.wait && !rules_.probe && !answered_;
}

bool DownloadExchange::TakeDropInput() {
    return std::exchange(dropInput_, false);
}

std::vector<uint8_t> DownloadExchange::TakeOutput() {
    return std::exchange(kept_, {});
}

std::vector<ProgressEvent> DownloadExchange::TakeProgress() {
    return std::exchange(progress_, {});
}

std::exception_ptr DownloadExchange::TakeFailure() {
    return std::exchange(failure_, nullptr);
}

std::exception_ptr DownloadExchange::TakeRefusal() {
    return std::exchange(refusal_, nullptr);
}

std::optional<DownloadExchange::Time> DownloadExchange::NextDeadline() const {
    if (phase_ != Phase::kSettling && phase_ != Phase::kRunning) return std::nullopt;
    std::optional<Time> due;
    const auto consider = [&due](Time time) {
        if (!due || time < *due) due = time;
    };
    if (Waiting() && firstOpening_ && rules_.waitLimit) consider(*firstOpening_ + *rules_.waitLimit);
    if (phase_ == Phase::kSettling) {
        consider(cleanStart_.SettleDue());
        return due;
    }
    if (const auto held = cleanStart_.HeldDue()) consider(*held);
    if (rules_.probe) {
        consider(lastOpening_ + *rules_.probe);
    } else if (Waiting()) {
        consider(lastStart_ + kRepeatEvery);
    } else if (rules_.timeoutSeconds > 0) {
        consider(lastActivity_ + std::chrono::seconds(rules_.timeoutSeconds));
    }
    return due;
}

std::optional<DownloadExchange::Time> DownloadExchange::GivesUpAt() const {
    if (ended_ || !firstOpening_) return std::nullopt;
    if (rules_.probe) return lastOpening_ + *rules_.probe;
    if (rules_.wait) {
        if (rules_.waitLimit) return *firstOpening_ + *rules_.waitLimit;
        return std::nullopt;
    }
    if (rules_.timeoutSeconds > 0) {
        return lastActivity_ + std::chrono::seconds(rules_.timeoutSeconds);
    }
    return std::nullopt;
}

void DownloadExchange::SendByte(uint8_t value) {
    if (output_) return output_->Send(&value, 1);
    kept_.push_back(value);
}

void DownloadExchange::SendBlock(const uint8_t* data, uint16_t count) {
    if (output_) return output_->Send(data, count);
    kept_.insert(kept_.end(), data, data + count);
}

// The record is kept before its event goes out: an event is never reported
// for a record that was lost.
void DownloadExchange::Progress(const ProgressEvent& event) {
    if (event.kind == ProgressEvent::Kind::kRecordReceived) {
        records_.Append(event.text, event.quantity);
    }
    progress_.push_back(event);
    switch (event.kind) {
        case ProgressEvent::Kind::kTerminalAnswered:
            answered_ = true;
            break;
        case ProgressEvent::Kind::kTableAnnounced:
            if (event.records == 0) noRecords_ = event.tablePresent;
            break;
        case ProgressEvent::Kind::kExchangeEnded:
            machineEnd_ = event.end;
            break;
        default:
            break;
    }
}

void DownloadExchange::ClearRecords() {
    records_.Clear();
}

}  // namespace pdt
