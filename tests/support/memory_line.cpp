/*
 * Scripts a serial line in memory: test-side methods set faults or read back what happened, and
 * line-side methods, reached through MemoryLine, behave like a Win32 comm driver. All state sits
 * under mutex_, and every change a blocked caller may wait for is followed by a notify on the
 * single condition variable changed_. Blocked WaitEvent and FinishWrite calls snapshot
 * wakeGeneration_ and cancelGeneration_ and end when a later SetEventMask, WakeEventWait or
 * CancelIo bumps them, or when lost_ or a fault flag is set. Completed writes go into written_ and
 * writeSizes_, and the write observer is always called after the lock is released.
 */
#include "support/memory_line.h"

#include <algorithm>

namespace pdt::serial {

// ---- test side -------------------------------------------------------------------

void MemoryWire::Feed(const std::vector<uint8_t>& bytes) {
    {
        std::lock_guard guard(mutex_);
        input_.insert(input_.end(), bytes.begin(), bytes.end());
        // EV_RXCHAR is raised once per Feed and only if the mask already holds it, so bytes fed
        // before SetEventMask sit in input_ without an event.
        if (mask_ & kEvRxChar) pendingEvents_ |= kEvRxChar;
    }
    // Notified after the guard's scope ends; this wakes a blocked WaitEvent as well as any
    // test-side waiter.
    changed_.notify_all();
}

void MemoryWire::Feed(std::string_view bytes) {
    Feed(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void MemoryWire::RaiseEvents(uint32_t events) {
    {
        std::lock_guard guard(mutex_);
        // Bits outside the current mask are dropped, not kept for a later mask.
        pendingEvents_ |= events & mask_;
    }
    changed_.notify_all();
}

void MemoryWire::AddLineErrors(uint32_t errors) {
    std::lock_guard guard(mutex_);
    // No notify: these errors are only seen by the next ClearError, which also resets them.
    lineErrors_ |= errors;
}

std::vector<uint8_t> MemoryWire::Written() const {
    std::lock_guard guard(mutex_);
    return written_;
}

bool MemoryWire::WaitForWritten(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return written_.size() >= count; });
}

void MemoryWire::SetWriteObserver(WriteObserver observer) {
    std::lock_guard guard(mutex_);
    observer_ = std::move(observer);
}

void MemoryWire::FailOpen(bool fail) {
    std::lock_guard guard(mutex_);
    failOpen_ = fail;
}

void MemoryWire::FailSetupQueues(bool fail) {
    std::lock_guard guard(mutex_);
    failSetupQueues_ = fail;
}

void MemoryWire::RefuseBaud(uint32_t baud) {
    std::lock_guard guard(mutex_);
    refusedBauds_.insert(baud);
}

void MemoryWire::RefuseConfigureFrom(size_t call) {
    std::lock_guard guard(mutex_);
    refuseConfigureFrom_ = call;
}

void MemoryWire::SetInitialState(const LineSettings& state) {
    std::lock_guard guard(mutex_);
    state_ = state;
}

void MemoryWire::LimitReads(uint32_t maxBytesPerRead) {
    std::lock_guard guard(mutex_);
    readLimit_ = maxBytesPerRead;
}

void MemoryWire::StarveReads(bool starve) {
    std::lock_guard guard(mutex_);
    starveReads_ = starve;
}

void MemoryWire::StallWrites(bool stall) {
    {
        std::lock_guard guard(mutex_);
        stallWrites_ = stall;
    }
    changed_.notify_all();
}

void MemoryWire::HoldWrites(bool hold) {
    {
        std::lock_guard guard(mutex_);
        holdWrites_ = hold;
    }
    changed_.notify_all();
}

void MemoryWire::RefuseExtraEventBit(bool refuse) {
    std::lock_guard guard(mutex_);
    refuseExtraBit_ = refuse;
}

void MemoryWire::FailWaits(std::optional<WaitOutcome> outcome) {
    {
        std::lock_guard guard(mutex_);
        failWaits_ = outcome;
    }
    changed_.notify_all();
}

void MemoryWire::FailNextWaits(size_t count, WaitOutcome outcome) {
    {
        std::lock_guard guard(mutex_);
        failNextWaits_ = count;
        failNextOutcome_ = outcome;
    }
    changed_.notify_all();
}

void MemoryWire::Vanish() {
    {
        std::lock_guard guard(mutex_);
        lost_ = true;
    }
    changed_.notify_all();
}

void MemoryWire::FailWritesFrom(size_t byte, IoOutcome outcome) {
    std::lock_guard guard(mutex_);
    failWritesFrom_ = byte;
    failWritesOutcome_ = outcome;
}

void MemoryWire::IgnoreCancels(bool ignore) {
    {
        std::lock_guard guard(mutex_);
        ignoreCancels_ = ignore;
    }
    changed_.notify_all();
}

bool MemoryWire::WaitForBlockedWait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waitBlocked_; });
}

bool MemoryWire::WaitForClose(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Requiring closes_ != 0 keeps the closed state before any Open from counting as a close.
    return changed_.wait_for(lock, timeout, [&] { return closes_ != 0 && !open_; });
}

size_t MemoryWire::WritableLocked(size_t count) const {
    // Example: FailWritesFrom(5) gives before = 4; with 2 bytes written a 6-byte write may put out
    // min(6, 2) = 2, and once 4 are written nothing more goes out. The >= test keeps before - size
    // from wrapping below zero.
    if (failWritesFrom_ == 0) return count;
    const size_t before = failWritesFrom_ - 1;  // bytes that still go out
    return written_.size() >= before ? 0 : std::min(count, before - written_.size());
}

std::vector<size_t> MemoryWire::WriteSizes() const {
    std::lock_guard guard(mutex_);
    return writeSizes_;
}

bool MemoryWire::WaitForStalledWrite(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return writeStalled_; });
}

bool MemoryWire::WaitForStopRequest(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stopRequests_ != 0; });
}

size_t MemoryWire::StopRequests() const {
    std::lock_guard guard(mutex_);
    return stopRequests_;
}

bool MemoryWire::IsOpen() const {
    std::lock_guard guard(mutex_);
    return open_;
}

std::string MemoryWire::OpenedPort() const {
    std::lock_guard guard(mutex_);
    return port_;
}

std::vector<LineSettings> MemoryWire::StatesSet() const {
    std::lock_guard guard(mutex_);
    return statesSet_;
}

uint32_t MemoryWire::EventMask() const {
    std::lock_guard guard(mutex_);
    return mask_;
}

size_t MemoryWire::WaitCount() const {
    std::lock_guard guard(mutex_);
    return waitCount_;
}

bool MemoryWire::WaitForQuietWait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return waitBlocked_ && failNextWaits_ == 0 && !failWaits_; });
}

size_t MemoryWire::Waiting() const {
    std::lock_guard guard(mutex_);
    return input_.size();
}

bool MemoryWire::WaitUntilRead(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return input_.empty(); });
}

size_t MemoryWire::PriorityRaises() const {
    std::lock_guard guard(mutex_);
    return priorityRaises_;
}

// ---- line side -------------------------------------------------------------------

bool MemoryWire::Open(const std::string& port) {
    std::lock_guard guard(mutex_);
    // A second Open while open fails, as does any Open while failOpen_ is set.
    if (failOpen_ || open_) return false;  // exclusive, like a COM port
    open_ = true;
    port_ = port;
    // A fresh open starts with no mask and no pending events, so nothing from an earlier session
    // leaks into its first wait.
    mask_ = 0;
    pendingEvents_ = 0;
    return true;
}

bool MemoryWire::SetupQueues() {
    std::lock_guard guard(mutex_);
    return !failSetupQueues_;
}

bool MemoryWire::Configure(const LineSettings& changes) {
    std::lock_guard guard(mutex_);
    // Only the fields set in `changes` override the current state; the others keep their values.
    LineSettings state = state_;
    if (changes.baud) state.baud = changes.baud;
    if (changes.dataBits) state.dataBits = changes.dataBits;
    if (changes.parity) state.parity = changes.parity;
    if (changes.stopBits) state.stopBits = changes.stopBits;
    if (changes.requestToSend) state.requestToSend = changes.requestToSend;
    // Recorded before the refusal checks, so StatesSet also lists refused settings.
    statesSet_.push_back(state);
    if (lost_ || refusedBauds_.count(*state.baud)) return false;
    // Example: RefuseConfigureFrom(2) lets the first Configure through (size 1) and fails the
    // second and every later one.
    if (refuseConfigureFrom_ != 0 && statesSet_.size() >= refuseConfigureFrom_) return false;
    state_ = state;
    return true;
}

bool MemoryWire::ClearError(uint32_t& errors, LineStatus& status) {
    std::lock_guard guard(mutex_);
    if (lost_) return false;
    // Errors are reported once and then cleared; outputQueued is always 0 because writes either
    // complete or pend outside any queue.
    errors = lineErrors_;
    lineErrors_ = 0;
    status.inputQueued = static_cast<uint32_t>(input_.size());
    status.outputQueued = 0;
    return true;
}

bool MemoryWire::SetEventMask(uint32_t mask) {
    {
        std::lock_guard guard(mutex_);
        mask_ = mask;
        pendingEvents_ &= mask;
        // A wait blocked on the old generation wakes and returns kEvents with whatever pending
        // events remain, possibly none.
        ++wakeGeneration_;  // completes a pending wait, as SetCommMask does
    }
    changed_.notify_all();
    return true;
}

WaitOutcome MemoryWire::WaitEvent(uint32_t& events) {
    std::unique_lock lock(mutex_);
    // Counted before any failure check, so failed waits count too.
    ++waitCount_;
    // Immediate failures are checked in this order before blocking: lost device, FailWaits, then
    // FailNextWaits, then the refused extra mask bit.
    if (lost_) return WaitOutcome::kDeviceLost;
    if (failWaits_) return *failWaits_;
    if (failNextWaits_ > 0) {
        --failNextWaits_;
        return failNextOutcome_;
    }
    if (refuseExtraBit_ && (mask_ & kEvExtra)) return WaitOutcome::kInvalidParameter;
    // Snapshots taken here mean only a mask change or cancel made after the wait starts can end
    // it.
    const uint64_t wake = wakeGeneration_;
    const uint64_t cancel = cancelGeneration_;
    // Announced under the lock so WaitForBlockedWait and WaitForQuietWait see the wait as blocked.
    waitBlocked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] {
        // While ignoreCancels_ is set, generation changes do not wake the wait; once it is
        // cleared, the snapshots are still old, so cancels made meanwhile end it.
        const bool woken = !ignoreCancels_ && (wake != wakeGeneration_ || cancel != cancelGeneration_);
        return pendingEvents_ != 0 || woken || lost_ || failWaits_ || failNextWaits_ > 0;
    });
    waitBlocked_ = false;
    // A cancel wins over events that arrived at the same time, and a lost device over fault flags.
    if (cancel != cancelGeneration_ && !ignoreCancels_) return WaitOutcome::kAborted;
    if (lost_) return WaitOutcome::kDeviceLost;
    // Faults set while the wait was blocked fail it only when no events came in; otherwise the
    // events are delivered.
    if (failWaits_ && pendingEvents_ == 0) return *failWaits_;
    if (failNextWaits_ > 0 && pendingEvents_ == 0) {
        --failNextWaits_;
        return failNextOutcome_;
    }
    events = pendingEvents_;
    pendingEvents_ = 0;
    return WaitOutcome::kEvents;
}

void MemoryWire::WakeEventWait() {
    {
        std::lock_guard guard(mutex_);
        ++stopRequests_;
    }
    // Called after the guard is released, because SetEventMask locks the same non-recursive mutex
    // itself.
    SetEventMask(0);
}

IoResult MemoryWire::Read(uint8_t* buffer, uint32_t count) {
    uint32_t n;
    {
        std::lock_guard guard(mutex_);
        if (lost_) return {IoOutcome::kDeviceLost, 0};
        // The count is capped by the bytes waiting, then by readLimit_, and is forced to 0 when
        // starved. A read never blocks and returns kDone even with 0 bytes.
        n = std::min<uint32_t>(count, static_cast<uint32_t>(input_.size()));
        if (readLimit_ != 0) n = std::min(n, readLimit_);
        if (starveReads_) n = 0;
        std::copy_n(input_.begin(), n, buffer);
        input_.erase(input_.begin(), input_.begin() + n);
    }
    // Wakes WaitUntilRead once input_ drains.
    if (n != 0) changed_.notify_all();
    return {IoOutcome::kDone, n};
}

IoResult MemoryWire::Write(const uint8_t* data, uint32_t count, uint32_t timeoutMs,
                          const std::function<void()>& stalled) {
    const IoResult started = StartWrite(data, count);
    // FinishWrite is reached only when the write pends; a failed or completed start returns
    // directly.
    if (started.outcome != IoOutcome::kPending) return started;
    return FinishWrite(timeoutMs, stalled);
}

// A stalled or held line keeps the write pending until it is released or
// cancelled, or the device vanishes; otherwise the write completes at once.
IoResult MemoryWire::StartWrite(const uint8_t* data, uint32_t count) {
    const std::vector<uint8_t> bytes(data, data + count);
    WriteObserver observer;
    bool pending = false;
    {
        std::lock_guard guard(mutex_);
        if (lost_) return {IoOutcome::kDeviceLost, 0};
        // A write crossing the FailWritesFrom byte puts out its prefix, records its size only when
        // non-zero, skips the observer and returns the scripted outcome with the prefix length.
        const size_t writable = WritableLocked(count);
        if (writable < count) {
            written_.insert(written_.end(), bytes.begin(), bytes.begin() + writable);
            if (writable != 0) writeSizes_.push_back(writable);
            changed_.notify_all();
            return {failWritesOutcome_, static_cast<uint32_t>(writable)};
        }
        pending = stallWrites_ || holdWrites_;
        if (pending) {
            pendingWrite_ = bytes;
            // The write remembers the cancel generation it started in, so only a CancelIo after
            // this point aborts it.
            pendingCancel_ = cancelGeneration_;
            writeStalled_ = true;
        } else {
            written_.insert(written_.end(), bytes.begin(), bytes.end());
            writeSizes_.push_back(bytes.size());
            // The observer is copied under the lock and called outside it, so it can call back
            // into the wire, for example Feed, without deadlocking.
            observer = observer_;
        }
    }
    changed_.notify_all();
    if (pending) return {IoOutcome::kPending, 0};
    if (observer) observer(bytes);
    return {IoOutcome::kDone, count};
}

// Waits for the pending write; a stalled line says so first.
IoResult MemoryWire::FinishWrite(uint32_t timeoutMs, const std::function<void()>& stalled) {
    WriteObserver observer;
    std::vector<uint8_t> bytes;
    {
        std::unique_lock lock(mutex_);
        // The stall callback runs unlocked so it may call wire methods. HoldWrites pends the same
        // way but never calls it.
        if (stallWrites_ && stalled) {
            lock.unlock();
            stalled();
            lock.lock();
        }
        const uint64_t cancel = pendingCancel_;
        const bool released = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return (!stallWrites_ && !holdWrites_) ||
                   (cancel != cancelGeneration_ && !ignoreCancels_) || lost_;
        });
        // The pending bytes are taken in every case, so a timed-out, aborted or lost write puts
        // nothing into written_.
        bytes.swap(pendingWrite_);
        writeStalled_ = false;
        if (!released) return {IoOutcome::kTimedOut, 0};
        if (cancel != cancelGeneration_ && !ignoreCancels_) return {IoOutcome::kAborted, 0};
        if (lost_) return {IoOutcome::kDeviceLost, 0};
        // A write released from a stall is still subject to FailWritesFrom.
        const size_t writable = WritableLocked(bytes.size());
        if (writable < bytes.size()) {
            written_.insert(written_.end(), bytes.begin(), bytes.begin() + writable);
            if (writable != 0) writeSizes_.push_back(writable);
            changed_.notify_all();
            return {failWritesOutcome_, static_cast<uint32_t>(writable)};
        }
        written_.insert(written_.end(), bytes.begin(), bytes.end());
        writeSizes_.push_back(bytes.size());
        observer = observer_;
    }
    changed_.notify_all();
    if (observer) observer(bytes);
    return {IoOutcome::kDone, static_cast<uint32_t>(bytes.size())};
}

void MemoryWire::CancelIo() {
    {
        std::lock_guard guard(mutex_);
        // Each CancelIo aborts a blocked wait and a pending write, and counts as a stop request.
        ++cancelGeneration_;
        ++stopRequests_;
    }
    changed_.notify_all();
}

void MemoryWire::Close() {
    {
        std::lock_guard guard(mutex_);
        // Close leaves input_, written_ and lost_ as they are; only the open flag and the mask are
        // reset.
        open_ = false;
        mask_ = 0;
        ++closes_;
    }
    changed_.notify_all();
}

bool MemoryWire::CodeKept() const {
    std::lock_guard guard(mutex_);
    return codeKept_;
}

void MemoryWire::NoteCodeKept() {
    std::lock_guard guard(mutex_);
    codeKept_ = true;
}

void MemoryWire::NotePriorityRaise() {
    std::lock_guard guard(mutex_);
    ++priorityRaises_;
}

LineFactory MemoryLineFactory(std::shared_ptr<MemoryWire> wire) {
    // Each call of the factory makes a new MemoryLine on the same wire, so a reopened port sees
    // the same state and faults.
    return [wire] { return std::make_unique<MemoryLine>(wire); };
}

}  // namespace pdt::serial
