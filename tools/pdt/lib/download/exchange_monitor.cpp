/*
 * Gathers what the port's event thread and the interrupt watch report into one mutex-guarded state
 * that the main thread sleeps on. Each report sets pending_ before notifying, so a report made
 * while the main thread is busy still ends its next Wait at once.
 */
#include "lib/download/exchange_monitor.h"

#include <utility>

namespace pdt::cli {

ExchangeMonitor::ExchangeMonitor(LineObserver* forward) : forward_(forward) {}

void ExchangeMonitor::Received(const uint8_t* data, size_t count) {
    bool wake;
    {
        std::lock_guard lock(mutex_);
        // Every received byte restarts the inactivity clock, even when it does not wake the main
        // thread; bytes sent never do.
        lastActivity_ = Clock::now();
        wake = wakeOnBytes_;
        if (wake) pending_ = true;
    }
    if (wake) changed_.notify_one();
    if (forward_) forward_->Received(data, count);
}

void ExchangeMonitor::WakeOnBytes(bool wake) {
    std::lock_guard lock(mutex_);
    wakeOnBytes_ = wake;
}

void ExchangeMonitor::Sent(const uint8_t* data, size_t count) {
    if (forward_) forward_->Sent(data, count);
}

void ExchangeMonitor::Note(const std::string& text) {
    if (forward_) forward_->Note(text);
}

void ExchangeMonitor::OnProgress(const ProgressEvent& event) {
    {
        std::lock_guard lock(mutex_);
        progress_.push_back(event);
        pending_ = true;
    }
    changed_.notify_one();
}

void ExchangeMonitor::Interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        pending_ = true;
    }
    changed_.notify_one();
}

void ExchangeMonitor::Wait(Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return pending_; });
    // Cleared on a time-out too, so a report is not seen twice; the caller then reads
    // TakeProgress, Interrupted and LastActivity.
    pending_ = false;
}

std::vector<ProgressEvent> ExchangeMonitor::TakeProgress() {
    std::lock_guard lock(mutex_);
    // Leaves the queue empty, so each event is handed out once, in the order reported.
    return std::exchange(progress_, {});
}

ExchangeMonitor::Clock::time_point ExchangeMonitor::LastActivity() const {
    std::lock_guard lock(mutex_);
    return lastActivity_;
}

void ExchangeMonitor::ResetActivity() {
    std::lock_guard lock(mutex_);
    lastActivity_ = Clock::now();
}

bool ExchangeMonitor::Interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

}  // namespace pdt::cli
