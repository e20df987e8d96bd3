/*
 * Connects a DownloadExchange to a ComPort: the port's event thread feeds received bytes in, the
 * exchange's replies leave through Send, and the owner's thread runs the clock through Advance or
 * Wait. Each entry that touches the exchange takes mutex_, notes whether the exchange had already
 * ended, makes its call, then runs Pump. Pump drains the exchange's requests, failures, refusals
 * and progress into the session's state and decides whether an owner must be woken. Owner
 * callbacks (Notify) and rethrown refusals both happen only after the lock is released.
 */
#include "session/port_exchange.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "core/log/log.h"
#include "platform/system_text.h"
#include "serial/serial_error.h"
#include "session/line_program.h"

namespace pdt {
namespace {

// The cause of a failure, for the log line.
std::string FailureReason(std::exception_ptr failure) {
    // Rethrowing is the only way to look inside an exception_ptr; bad_alloc is caught before
    // std::exception because it derives from it, and anything else falls through to the final
    // fixed text.
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "нехватка памяти";
    } catch (const std::exception& error) {
        return ExceptionText(error);
    } catch (...) {
    }
    return "неизвестная ошибка";
}

}  // namespace

PortExchange::PortExchange(std::string portName, const DriverSettings& settings,
                           RecordList& records, serial::LineFactory lineFactory, Options options)
    : options_(std::move(options)),
      settings_(settings),
      records_(records),
      exchange_(settings, ExchangeRules{}, records, this),
      port_(std::move(lineFactory), std::move(portName), *this) {
    // With room for a full receive ring reserved here, OnDataReceived can push a batch without
    // reallocating.
    received_.reserve(serial::ComPort::kReceiveRingSize);
    OpenLine(port_, settings);
}

PortExchange::~PortExchange() {
    port_.Close();
}

PortExchange::Time PortExchange::Now() {
    // Flooring keeps Now at or below the real clock, so after sleeping until TimePoint(due) the
    // next Now is at least due and the deadline counts as come.
    return std::chrono::floor<Time>(Clock::now().time_since_epoch());
}

PortExchange::Clock::time_point PortExchange::TimePoint(Time time) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(time));
}

void PortExchange::Start(const ExchangeRules& rules) {
    port_.CheckOpen();
    std::exception_ptr refused;
    {
        std::lock_guard lock(mutex_);
        // Taken before any call so that Pump reports only an end this call caused.
        const bool wasEnded = exchange_.Ended().has_value();
        stopFailure_ = nullptr;
        progress_.clear();  // the earlier exchange's, not yet taken
        rules_ = rules;
        exchange_.Start(Now(), rules);
        // A lost device or an interrupt outlives the exchange it hit: each new exchange ends at
        // once the same way instead of running on a dead or cancelled line.
        if (deviceLost_) {
            exchange_.LineLost(*deviceLost_);
        } else if (interrupted_) {
            exchange_.Stop();
        }
        Pump(Caller::kOwner, wasEnded, &refused);
    }
    // Rethrown only after the lock_guard has gone, so the owner's handler never runs with mutex_
    // held.
    if (refused) std::rethrow_exception(refused);
}

void PortExchange::Stop() {
    std::exception_ptr refused;
    {
        std::lock_guard lock(mutex_);
        const bool wasEnded = exchange_.Ended().has_value();
        exchange_.Stop();
        Pump(Caller::kOwner, wasEnded, &refused);
    }
    if (refused) std::rethrow_exception(refused);
}

// The last exchange's ESC leaves at the settings it was sent for.
void PortExchange::Reprogram() {
    port_.FlushOutput();
    ReprogramLine(port_, settings_);
}

void PortExchange::Interrupt() {
    bool changed;
    {
        std::lock_guard lock(mutex_);
        const bool wasEnded = exchange_.Ended().has_value();
        interrupted_ = true;
        exchange_.Stop();
        // As a port-thread caller Pump never hands back a refusal to raise; any refusal goes to
        // stopFailure_, and the result only says whether onChange should fire.
        changed = Pump(Caller::kPortThread, wasEnded);  // any thread: nothing is raised
        // Unconditional, unlike Pump's wake-up, because PauseUntil also waits on changed_ and its
        // predicate reads interrupted_.
        changed_.notify_all();
    }
    Notify(changed);
}

void PortExchange::Advance() {
    std::exception_ptr refused;
    {
        std::lock_guard lock(mutex_);
        const Time now = Now();
        const auto due = exchange_.NextDeadline();
        // Tick runs only once a deadline the exchange named has come; otherwise nothing changes
        // and Pump is skipped.
        if (!due || *due > now) return;
        const bool wasEnded = exchange_.Ended().has_value();
        exchange_.Tick(now);
        Pump(Caller::kOwner, wasEnded, &refused);
    }
    if (refused) std::rethrow_exception(refused);
}

std::optional<PortExchange::Clock::time_point> PortExchange::NextDeadline() {
    std::lock_guard lock(mutex_);
    // Remembered so that Pump can tell a newly earlier deadline from the one the owner has already
    // set its timer for.
    ownerDeadline_ = exchange_.NextDeadline();
    if (!ownerDeadline_) return std::nullopt;
    return TimePoint(*ownerDeadline_);
}

void PortExchange::Wait(Clock::duration most) {
    std::unique_lock lock(mutex_);
    const auto limit = Clock::now() + most;
    for (;;) {
        // Checked before any sleep, so progress already queued makes Wait return at once.
        if (!progress_.empty() || exchange_.Ended() || interrupted_) return;
        const Time now = Now();
        const auto due = exchange_.NextDeadline();
        if (due && *due <= now) {
            exchange_.Tick(now);
            // wasEnded is false because the loop returns at its top once the exchange has ended;
            // with no raise pointer a refusal goes to stopFailure_.
            Pump(Caller::kOwner, false);
            continue;
        }
        if (Clock::now() >= limit) return;
        sleeping_ = true;
        ownerDeadline_ = due;
        // Wakes at the sooner of the limit and the deadline: with most = 5 s and a deadline 2 s
        // away it wakes after 2 s, ticks, and loops. Port threads notify while sleeping_ is set.
        changed_.wait_until(lock, due ? std::min(limit, TimePoint(*due)) : limit);
        sleeping_ = false;
    }
}

bool PortExchange::PauseUntil(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until, [this] { return interrupted_; });
    // Progress queued during the pause is dropped.
    progress_.clear();
    return !interrupted_;
}

bool PortExchange::Pump(Caller caller, bool wasEnded, std::exception_ptr* raise) {
    // The exchange asks for input to be discarded; the request is taken, so it is carried out
    // once.
    if (exchange_.TakeDropInput()) port_.DropInput();
    if (std::exception_ptr failure = exchange_.TakeFailure(); failure && options_.writeLog) {
        // Once per exchange, and before whoever learns of the end can look.
        const uint32_t exchange = exchange_.Number();
        // failureLoggedFor_ starts empty, so the first failure of any exchange is logged; a second
        // failure with the same number is not.
        if (exchange != failureLoggedFor_) {
            failureLoggedFor_ = exchange;
            try {
                WriteLog(3, std::string(ExchangeEndText(ExchangeEnd::kPcFailure)) + ": " +
                                FailureReason(failure));
            } catch (...) {
                // Out of memory for the line: the exchange ends all the same.
            }
        }
    }
    if (std::exception_ptr refused = exchange_.TakeRefusal()) {
        // Raised only from the owner's own call, and only when the rules have machineRests; every
        // other refusal is kept for StopFailure.
        if (caller == Caller::kOwner && raise && rules_.machineRests) {
            *raise = refused;
        } else {
            stopFailure_ = refused;
        }
    }
    std::vector<ProgressEvent> events = exchange_.TakeProgress();
    for (const ProgressEvent& event : events) {
        if (options_.writeLog && event.kind == ProgressEvent::Kind::kExchangeEnded &&
            event.end == ExchangeEnd::kTooManyRecords) {
            WriteLog(2, ExchangeEndText(event.end));
        }
    }
    progress_.insert(progress_.end(), std::make_move_iterator(events.begin()),
                     std::make_move_iterator(events.end()));
    const auto due = exchange_.NextDeadline();
    // A deadline is news only when the owner knows none or a later one.
    const bool earlier = due && (!ownerDeadline_ || *due < *ownerDeadline_);
    const bool ended = !wasEnded && exchange_.Ended().has_value();
    const bool changed = !events.empty() || ended || earlier;
    if (changed && sleeping_) changed_.notify_all();
    // Recording it makes one earlier deadline wake the owner once, not at every later Pump.
    if (changed && earlier) ownerDeadline_ = due;  // told once
    // Owner-thread callers are already looking, so only port-thread callers are told to Notify,
    // after unlocking.
    return changed && caller == Caller::kPortThread;
}

void PortExchange::Notify(bool changed) {
    if (!changed || !options_.onChange) return;
    try {
        options_.onChange();
    } catch (...) {
        // The owner finds the news at its next look all the same.
    }
}

void PortExchange::Send(const uint8_t* data, size_t count) {
    // The count is clamped to what QueueBlock's 16-bit size takes, e.g. 70000 becomes 65535.
    port_.QueueBlock(data, static_cast<uint16_t>(std::min<size_t>(count, UINT16_MAX)));
}

// Every byte of the batch is taken before the exchange sees them, so nothing
// is left in the ring for a later batch whatever happens to this one.
void PortExchange::OnDataReceived(serial::ComPort& port, int32_t count) {
    bool changed;
    {
        std::lock_guard lock(mutex_);
        received_.clear();
        for (int32_t i = 0; i < count; ++i) received_.push_back(port.TakeByte());
        const bool wasEnded = exchange_.Ended().has_value();
        exchange_.Feed(received_.data(), received_.size(), Now());
        changed = Pump(Caller::kPortThread, wasEnded);
    }
    Notify(changed);
}

void PortExchange::OnPortFailure(std::string_view text) {
    // Only logged; the exchange is not told.
    if (options_.writeLog) WriteLog(3, text);
}

void PortExchange::OnDeviceLost(std::string_view reason) {
    bool changed;
    {
        std::lock_guard lock(mutex_);
        const bool wasEnded = exchange_.Ended().has_value();
        deviceLost_ = std::string(reason);
        // Kept so that a later Start also ends at once as lost.
        exchange_.LineLost(*deviceLost_);
        changed = Pump(Caller::kPortThread, wasEnded);
        changed_.notify_all();
    }
    Notify(changed);
}

std::vector<ProgressEvent> PortExchange::TakeProgress() {
    std::lock_guard lock(mutex_);
    // Swapping with an empty vector hands over and clears the queue in one step under the lock.
    return std::exchange(progress_, {});
}

std::optional<Outcome> PortExchange::Ended() const {
    std::lock_guard lock(mutex_);
    return exchange_.Ended();
}

bool PortExchange::Answered() const {
    std::lock_guard lock(mutex_);
    return exchange_.Answered();
}

bool PortExchange::Interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

bool PortExchange::DeviceLost() const {
    std::lock_guard lock(mutex_);
    return deviceLost_.has_value();
}

std::optional<PortExchange::Clock::time_point> PortExchange::GivesUpAt() const {
    std::lock_guard lock(mutex_);
    const auto at = exchange_.GivesUpAt();
    if (!at) return std::nullopt;
    return TimePoint(*at);
}

std::exception_ptr PortExchange::StopFailure() const {
    std::lock_guard lock(mutex_);
    return stopFailure_;
}

std::vector<Record> PortExchange::Records() const {
    std::lock_guard lock(mutex_);
    // Read under mutex_, which is held whenever the exchange appends to records_.
    return records_.Snapshot();
}

std::vector<Record> PortExchange::TakeRecords() {
    std::lock_guard lock(mutex_);
    return records_.Take();
}

}  // namespace pdt
