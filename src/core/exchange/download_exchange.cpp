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

DownloadExchange::DownloadExchange(const DriverSettings& settings, ExchangeRules rules,
                                   RecordList& records)
    : settings_(settings),
      rules_(rules),
      records_(records),
      machine_(settings_, *this),
      cleanStart_(settings_) {}

void DownloadExchange::Start(Time now, const ExchangeRules& rules) {
    rules_ = rules;
    Start(now);
}

void DownloadExchange::Start(Time now) {
    ended_.reset();
    answered_ = false;
    machineEnd_.reset();
    noRecords_.reset();
    firstOpening_.reset();
    records_.Clear();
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
        Abandon();  // out of memory for the ENQ
    }
}

void DownloadExchange::Feed(const uint8_t* data, size_t count, Time now) {
    if (ended_ || phase_ == Phase::kIdle || count == 0) return;
    cleanStart_.Arrived(now);
    if (now > lastActivity_) lastActivity_ = now;
    if (phase_ == Phase::kSettling) return;  // the tail of something older
    for (size_t i = 0; i < count && !ended_; ++i) {
        const uint8_t value = data[i];
        if (machine_.State() == ProtocolMachine::kAwaitGreetingAck &&
            cleanStart_.Skip(value, now)) {
            continue;
        }
        Process(value);
    }
}

void DownloadExchange::Process(uint8_t value) {
    try {
        machine_.ProcessByte(value);
    } catch (...) {
        Abandon();  // a record could not be kept (out of memory)
        return;
    }
    Conclude();
}

void DownloadExchange::Tick(Time now) {
    if (ended_ || phase_ == Phase::kIdle) return;
    if (Waiting() && firstOpening_ && rules_.waitLimit &&
        now - *firstOpening_ >= *rules_.waitLimit) {
        return Finish({Ending::kNoTerminal, {}});
    }
    if (phase_ == Phase::kSettling) {
        if (!cleanStart_.Settled(now)) return;
        SendOpening(now);
        return;
    }
    // A byte out of turn that no ACK followed: the exchange really is out of
    // turn, and ends so.
    if (machine_.State() == ProtocolMachine::kAwaitGreetingAck) {
        if (const auto held = cleanStart_.TakeDueHeldByte(now)) {
            Process(*held);
            if (ended_) return;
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
    if (ended_ || phase_ == Phase::kIdle) return;
    Finish({Ending::kInterrupted, answered_ ? "" : kBeforeAnswer});
}

void DownloadExchange::LineLost(const std::string& reason) {
    if (ended_ || phase_ == Phase::kIdle) return;
    Finish({Ending::kDeviceLost, reason});
}

void DownloadExchange::SendFailed() {
    if (ended_ || phase_ == Phase::kIdle) return;
    Abandon();
}

void DownloadExchange::Abandon() {
    try {
        machine_.AbandonExchange();  // ESC, and the end reported as kPcFailure
    } catch (...) {
        // Its end could not be reported; it ends all the same.
    }
    Conclude();
    if (!ended_) Finish({Ending::kPcFailure, {}});
}

// A header that announces no records ends the exchange at once: no record
// will come. Otherwise the machine's own end is the exchange's.
void DownloadExchange::Conclude() {
    if (ended_) return;
    if (noRecords_) {
        return Finish({*noRecords_ ? Ending::kEmptyTable : Ending::kAbsentTable, {}});
    }
    if (machineEnd_) return Finish({EndingOf(*machineEnd_), {}});
    if (rules_.probe && answered_) Finish({Ending::kComplete, {}});
}

void DownloadExchange::Finish(Outcome outcome) {
    const bool lineLost = outcome.ending == Ending::kDeviceLost;
    ended_ = std::move(outcome);
    phase_ = Phase::kIdle;
    if (lineLost) return;
    try {
        machine_.StopExchange();  // ESC
    } catch (...) {
        // Out of memory for the ESC: the terminal ends on its own time-out.
    }
}

bool DownloadExchange::Waiting() const {
    return rules_.wait && !rules_.probe && !answered_;
}

bool DownloadExchange::TakeDropInput() {
    return std::exchange(dropInput_, false);
}

std::vector<uint8_t> DownloadExchange::TakeOutput() {
    return std::exchange(output_, {});
}

std::vector<ProgressEvent> DownloadExchange::TakeProgress() {
    return std::exchange(progress_, {});
}

std::optional<DownloadExchange::Time> DownloadExchange::NextDeadline() const {
    if (ended_ || phase_ == Phase::kIdle) return std::nullopt;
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
    output_.push_back(value);
}

void DownloadExchange::SendBlock(const uint8_t* data, uint16_t count) {
    output_.insert(output_.end(), data, data + count);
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
