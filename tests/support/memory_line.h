// A scripted serial line in memory, for tests on every platform.
//
// A test keeps the MemoryWire (shared with the line the port owns), feeds
// bytes and events into it, collects what the port wrote, and injects faults:
// a refused open or queue set-up, refused baud rates, short reads, writes that
// stall or are held up, waits that fail at once (all or a number of them), a
// device that vanishes. It behaves
// like a Win32 driver: EV_RXCHAR is reported once per arrival, not while bytes
// merely wait, and a wait is completed by an event-mask change or a cancel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "serial/line.h"

namespace pdt::serial {

class MemoryWire {
  public:
    using WriteObserver = std::function<void(const std::vector<uint8_t>& bytes)>;

    // ---- test side: traffic
    void Feed(const std::vector<uint8_t>& bytes);
    void Feed(std::string_view bytes);
    void RaiseEvents(uint32_t events);
    void AddLineErrors(uint32_t errors);
    std::vector<uint8_t> Written() const;
    // True once at least `count` bytes have been written.
    bool WaitForWritten(size_t count, std::chrono::milliseconds timeout) const;
    // Called on the thread that completed the write (the port's writer, or its
    // event thread for a reply sent at once), outside the lock.
    void SetWriteObserver(WriteObserver observer);

    // ---- test side: faults
    void FailOpen(bool fail);
    void FailSetupQueues(bool fail);
    void RefuseBaud(uint32_t baud);
    void RefuseConfigureFrom(size_t call);  // the call-th programming and later ones fail (from 1)
    // The line's parameters before anything programs them (every field set).
    void SetInitialState(const LineSettings& state);
    void LimitReads(uint32_t maxBytesPerRead);           // 0: no limit
    void StarveReads(bool starve);                       // reads return nothing
    // Writes pend until released or cancelled, and the line says it is stalled.
    void StallWrites(bool stall);
    // Writes pend until released or cancelled, as on a slow line or behind a
    // late writer thread, without a word of a stall.
    void HoldWrites(bool hold);
    void RefuseExtraEventBit(bool refuse);               // waits fail while 0x2000 is in the mask
    void FailWaits(std::optional<WaitOutcome> outcome);  // every wait fails at once
    void FailNextWaits(size_t count, WaitOutcome outcome);  // the next `count` waits fail
    void Vanish();                                       // the device is gone
    // The write that would carry the `byte`-th byte written (counted from 1
    // over every write) puts out the bytes before it and fails with
    // `outcome`, and so does every later write, at once: a USB adapter pulled
    // while a reply goes out, as its writes see it. Waits and reads go on.
    void FailWritesFrom(size_t byte, IoOutcome outcome = IoOutcome::kDeviceLost);
    // A cancel (CancelIo) and a wake-up (WakeEventWait) no longer end a
    // pending wait or write, as with a driver whose cancelled requests never
    // complete; false lets the ones made meanwhile end them.
    void IgnoreCancels(bool ignore);

    // ---- test side: observation
    bool IsOpen() const;
    std::string OpenedPort() const;
    // The line's parameters after each Configure, refused ones included.
    std::vector<LineSettings> StatesSet() const;
    uint32_t EventMask() const;
    size_t WaitCount() const;
    // True once the port waits for events with no failing wait left to hand out.
    bool WaitForQuietWait(std::chrono::milliseconds timeout) const;
    size_t Waiting() const;  // bytes not yet read by the port
    // True once the port has read every byte fed so far.
    bool WaitUntilRead(std::chrono::milliseconds timeout) const;
    size_t PriorityRaises() const;
    // True once the port asked to keep the code loaded (it left its threads).
    bool CodeKept() const;
    std::vector<size_t> WriteSizes() const;  // one entry per completed write
    // True once a write is held up by StallWrites or HoldWrites.
    bool WaitForStalledWrite(std::chrono::milliseconds timeout) const;
    // True once the port has asked its event wait to end or cancelled its I/O,
    // as it does when it stops its threads.
    bool WaitForStopRequest(std::chrono::milliseconds timeout) const;
    size_t StopRequests() const;
    // True once a wait is blocked for events.
    bool WaitForBlockedWait(std::chrono::milliseconds timeout) const;
    // True once the line has been closed after it was opened.
    bool WaitForClose(std::chrono::milliseconds timeout) const;

  private:
    friend class MemoryLine;

    bool Open(const std::string& port);
    bool SetupQueues();
    bool Configure(const LineSettings& changes);
    bool ClearError(uint32_t& errors, LineStatus& status);
    bool SetEventMask(uint32_t mask);
    WaitOutcome WaitEvent(uint32_t& events);
    void WakeEventWait();
    IoResult Read(uint8_t* buffer, uint32_t count);
    IoResult Write(const uint8_t* data, uint32_t count, uint32_t timeoutMs,
                   const std::function<void()>& stalled);
    IoResult StartWrite(const uint8_t* data, uint32_t count);
    IoResult FinishWrite(uint32_t timeoutMs, const std::function<void()>& stalled);
    // Under mutex_: what of `count` bytes may go out before a failing write
    // (FailWritesFrom); `count` when none fails.
    size_t WritableLocked(size_t count) const;
    void CancelIo();
    void Close();
    void NotePriorityRaise();
    void NoteCodeKept();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    WriteObserver observer_;

    bool failOpen_ = false;
    bool failSetupQueues_ = false;
    std::set<uint32_t> refusedBauds_;
    size_t refuseConfigureFrom_ = 0;
    uint32_t readLimit_ = 0;
    bool starveReads_ = false;
    bool writeStalled_ = false;  // a write is held up, by StallWrites or HoldWrites
    std::vector<size_t> writeSizes_;
    bool stallWrites_ = false;
    bool holdWrites_ = false;
    size_t stopRequests_ = 0;
    bool refuseExtraBit_ = false;
    std::optional<WaitOutcome> failWaits_;
    size_t failNextWaits_ = 0;
    bool waitBlocked_ = false;  // a wait is blocked for events
    WaitOutcome failNextOutcome_ = WaitOutcome::kFailed;
    bool lost_ = false;
    size_t failWritesFrom_ = 0;  // 0: writes do not fail
    IoOutcome failWritesOutcome_ = IoOutcome::kDeviceLost;
    bool ignoreCancels_ = false;
    size_t closes_ = 0;
    bool codeKept_ = false;

    bool open_ = false;
    std::string port_;
    LineSettings state_{9600, 8, Parity::kNone, StopBits::kOne, false};
    std::vector<LineSettings> statesSet_;
    uint32_t mask_ = 0;
    uint32_t pendingEvents_ = 0;
    uint32_t lineErrors_ = 0;
    uint64_t wakeGeneration_ = 0;
    uint64_t cancelGeneration_ = 0;
    size_t waitCount_ = 0;
    size_t priorityRaises_ = 0;
    std::deque<uint8_t> input_;
    std::vector<uint8_t> written_;
    std::vector<uint8_t> pendingWrite_;  // a stalled or held write's bytes
    uint64_t pendingCancel_ = 0;         // the cancel generation it started in
};

class MemoryLine : public Line {
  public:
    explicit MemoryLine(std::shared_ptr<MemoryWire> wire) : wire_(std::move(wire)) {}

    bool Open(const std::string& portName) override { return wire_->Open(portName); }
    bool SetupQueues(uint32_t, uint32_t) override { return wire_->SetupQueues(); }
    bool Configure(const LineSettings& settings) override { return wire_->Configure(settings); }
    bool ClearError(uint32_t& errors, LineStatus& status) override {
        return wire_->ClearError(errors, status);
    }
    bool SetEventMask(uint32_t mask) override { return wire_->SetEventMask(mask); }
    bool SetTimeouts() override { return true; }
    WaitOutcome WaitEvent(uint32_t& events) override { return wire_->WaitEvent(events); }
    void WakeEventWait() override { wire_->WakeEventWait(); }
    IoResult Read(uint8_t* buffer, uint32_t count) override { return wire_->Read(buffer, count); }
    IoResult Write(const uint8_t* data, uint32_t count, uint32_t timeoutMs) override {
        return wire_->Write(data, count, timeoutMs, stalled_);
    }
    void SetWriteStallHandler(std::function<void()> stalled) override {
        stalled_ = std::move(stalled);
    }
    IoResult StartWrite(const uint8_t* data, uint32_t count) override {
        return wire_->StartWrite(data, count);
    }
    IoResult FinishWrite(uint32_t timeoutMs) override {
        return wire_->FinishWrite(timeoutMs, stalled_);
    }
    void CancelIo() override { wire_->CancelIo(); }
    void Close() override { wire_->Close(); }
    void RaiseThreadPriority() override { wire_->NotePriorityRaise(); }
    void KeepCodeLoaded() override { wire_->NoteCodeKept(); }
    std::string SystemError() const override { return "memory line failure"; }

  private:
    std::shared_ptr<MemoryWire> wire_;
    std::function<void()> stalled_;
};

LineFactory MemoryLineFactory(std::shared_ptr<MemoryWire> wire);

}  // namespace pdt::serial
