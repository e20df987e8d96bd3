#include "session/port_exchange.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "serial/serial_error.h"
#include "session/line_program.h"

namespace pdt {

PortExchange::PortExchange(std::string portName, const DriverSettings& settings,
                           RecordList& records, serial::LineFactory lineFactory)
    : exchange_(settings, ExchangeRules{}, records),
      port_(std::move(lineFactory), std::move(portName), *this) {
    received_.reserve(serial::ComPort::kReceiveRingSize);
    OpenLine(port_, settings);
}

PortExchange::~PortExchange() {
    port_.Close();
}

PortExchange::Time PortExchange::Now() {
    return std::chrono::floor<Time>(Clock::now().time_since_epoch());
}

PortExchange::Clock::time_point PortExchange::TimePoint(Time time) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(time));
}

void PortExchange::Start(const ExchangeRules& rules) {
    port_.CheckOpen();
    std::lock_guard lock(mutex_);
    stopFailure_ = nullptr;
    progress_.clear();
    exchange_.Start(Now(), rules);
    if (deviceLost_) {
        exchange_.LineLost(*deviceLost_);
    } else if (interrupted_) {
        exchange_.Stop();
    }
    Pump();
}

void PortExchange::Wait(Clock::duration most) {
    std::unique_lock lock(mutex_);
    const auto limit = Clock::now() + most;
    for (;;) {
        if (!progress_.empty() || exchange_.Ended() || interrupted_) return;
        const Time now = Now();
        const auto due = exchange_.NextDeadline();
        if (due && *due <= now) {
            exchange_.Tick(now);
            Pump();
            continue;
        }
        if (Clock::now() >= limit) return;
        sleeping_ = true;
        sleepingUntil_ = due;
        changed_.wait_until(lock, due ? std::min(limit, TimePoint(*due)) : limit);
        sleeping_ = false;
    }
}

bool PortExchange::PauseUntil(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until, [this] { return interrupted_; });
    progress_.clear();
    return !interrupted_;
}

void PortExchange::Interrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    exchange_.Stop();
    Pump();
    changed_.notify_all();
}

void PortExchange::Pump() {
    if (exchange_.TakeDropInput()) port_.DropInput();
    Queue(exchange_.TakeOutput());
    std::vector<ProgressEvent> events = exchange_.TakeProgress();
    progress_.insert(progress_.end(), std::make_move_iterator(events.begin()),
                     std::make_move_iterator(events.end()));
    if (!sleeping_) return;
    const auto due = exchange_.NextDeadline();
    const bool earlier = due && (!sleepingUntil_ || *due < *sleepingUntil_);
    if (!events.empty() || exchange_.Ended() || earlier) changed_.notify_all();
}

// A reply the transmit ring cannot take ends the exchange (the PC cannot go
// on); the ESC of an end that cannot be queued is told to the owner.
void PortExchange::Queue(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    try {
        QueueAll(bytes);
        return;
    } catch (const serial::SerialError&) {
        if (exchange_.Ended()) {
            stopFailure_ = std::current_exception();
            return;
        }
    }
    exchange_.SendFailed();
    const std::vector<uint8_t> esc = exchange_.TakeOutput();
    if (esc.empty()) return;
    try {
        QueueAll(esc);
    } catch (const serial::SerialError&) {
        stopFailure_ = std::current_exception();
    }
}

// All at once as a rule; when the ring cannot take them all, what fits goes
// first (as replies queued one by one would), and the rest raises.
void PortExchange::QueueAll(const std::vector<uint8_t>& bytes) {
    const auto count = static_cast<uint16_t>(std::min<size_t>(bytes.size(), UINT16_MAX));
    try {
        port_.QueueBlock(bytes.data(), count);
        return;
    } catch (const serial::OutputBufferTooSmallError&) {
    }
    serial::LineStatus status;
    port_.GetStatus(status);
    const uint32_t room = serial::ComPort::kQueueSize - std::min<uint32_t>(
                                                            status.outputQueued,
                                                            serial::ComPort::kQueueSize);
    const auto fits = static_cast<uint16_t>(std::min<uint32_t>(room, count));
    if (fits > 0) port_.QueueBlock(bytes.data(), fits);
    port_.QueueBlock(bytes.data() + fits, static_cast<uint16_t>(count - fits));
}

// Every byte of the batch is taken before the exchange sees them, so nothing
// is left in the ring for a later batch whatever happens to this one.
void PortExchange::OnDataReceived(serial::ComPort& port, int32_t count) {
    std::lock_guard lock(mutex_);
    received_.clear();
    for (int32_t i = 0; i < count; ++i) received_.push_back(port.TakeByte());
    exchange_.Feed(received_.data(), received_.size(), Now());
    Pump();
}

void PortExchange::OnDeviceLost(std::string_view reason) {
    std::lock_guard lock(mutex_);
    deviceLost_ = std::string(reason);
    exchange_.LineLost(*deviceLost_);
    Pump();
}

std::vector<ProgressEvent> PortExchange::TakeProgress() {
    std::lock_guard lock(mutex_);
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

}  // namespace pdt
