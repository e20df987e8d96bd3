#include "serial/com_port.h"

#include <chrono>
#include <cstring>

#include "platform/system_text.h"
#include "serial/serial_error.h"

namespace pdt::serial {

using namespace std::chrono_literals;

namespace {

// Time the threads get to start (a time-out is not an error: they still run).
constexpr auto kStartHandshake = 3000ms;
// How often the stopper repeats its wake-ups while waiting for the threads.
constexpr auto kStopPokeInterval = 5ms;
// Pause before retrying a wait or write that failed for no known reason.
constexpr auto kRetryPause = 50ms;
// Failed waits in a row after which the device counts as lost.
constexpr int kFailuresBeforeLoss = 20;

}  // namespace

ComPort::ComPort(LineFactory lineFactory, std::string name, PortListener& listener)
    : lineFactory_(std::move(lineFactory)), name_(std::move(name)), listener_(listener) {}

ComPort::~ComPort() {
    try {
        Close();
    } catch (...) {
        // A destructor reports nothing; Close itself raises nothing it could lose.
    }
}

// ---- Line parameters ---------------------------------------------------------

void ComPort::Configure(const LineSettings& settings) {
    if (!open_) return;
    bool accepted;
    {
        std::lock_guard guard(lock_);
        accepted = line_->Configure(settings);
    }
    if (!accepted) throw NotSupportedError::Parameter(name_, line_->SystemError());
}

uint32_t ComPort::LineErrors() const {
    std::lock_guard guard(lock_);
    return lineErrors_;
}

// ---- Open and close ----------------------------------------------------------

void ComPort::Open(const LineSettings& settings) {
    if (open_) return;
    try {
        OpenSteps(settings);
    } catch (...) {
        ReleaseResources();
        throw;
    }
}

void ComPort::OpenSteps(const LineSettings& settings) {
    stop_ = false;
    stopSignal_.Reset();
    deviceLost_ = false;
    line_ = lineFactory_();
    if (!line_ || !line_->Open(name_)) {
        throw OpenPortError(name_, line_ ? line_->SystemError() : std::string());
    }
    if (!line_->SetupQueues(inQueueSize_, outQueueSize_)) {
        throw NotSupportedError::Setup(name_, line_->SystemError());
    }
    rxRing_ = std::make_unique<uint8_t[]>(kReceiveRingSize);
    txRing_ = std::make_unique<uint8_t[]>(outQueueSize_);
    txWrite_ = txRead_ = 0;
    txFull_ = false;
    queuedTotal_ = sentTotal_ = 0;
    writing_ = handedOver_ = false;
    lineErrors_ = 0;
    rxFull_ = false;
    statusRecord_ = {};
    rxWrite_ = rxRead_ = 0;
    currentMask_ = kEventMask;
    writeStalled_ = false;
    line_->SetWriteStallHandler([this] { NoteWriteStalled(); });
    open_ = true;
    Configure(settings);
    UpdateStatus();
    StartThreads();
}

void ComPort::Close() {
    if (!open_) return;
    FlushOutput();
    StopThreads();
    ReleaseResources();
}

void ComPort::ReleaseResources() {
    StopThreads();
    if (line_) line_->Close();
    line_.reset();
    rxRing_.reset();
    txRing_.reset();
    open_ = false;
}

// Waits until the writer has handed the OS every byte queued so far (the
// ESC that ends a session, above all), however late the writer runs; a line
// that takes nothing, or a device that has gone, ends the wait at once.
void ComPort::FlushOutput() {
    if (!writerThread_.joinable()) return;
    uint64_t queued;
    {
        std::lock_guard guard(lock_);
        queued = queuedTotal_;
    }
    std::unique_lock wait(flushMutex_);
    outputSent_.wait(wait, [&] {
        if (writeStalled_ || deviceLost_) return true;
        std::lock_guard guard(lock_);
        return sentTotal_ >= queued;
    });
}

void ComPort::NoteWriteStalled() {
    {
        std::lock_guard wait(flushMutex_);
        writeStalled_ = true;
    }
    outputSent_.notify_all();
}

// ---- Status ------------------------------------------------------------------

uint32_t ComPort::GetStatus(LineStatus& status) {
    uint32_t errors = 0;
    if (!line_->ClearError(errors, status)) errors = 0;
    std::lock_guard guard(lock_);
    status.outputQueued = TxPending();
    return errors;
}

void ComPort::UpdateStatus() {
    std::lock_guard guard(lock_);
    uint32_t errors = GetStatus(statusRecord_);
    lineErrors_ |= errors & kLineErrorBits;
}

void ComPort::DropInput() {
    std::lock_guard guard(lock_);
    if (open_ && line_) line_->DropInput();
}

void ComPort::CheckOpen() const {
    if (!open_) throw PortNotOpenError(name_);
}

// ---- Receive ring --------------------------------------------------------------

uint16_t ComPort::RxAvailable() const {
    if (rxRead_ < rxWrite_) return rxWrite_ - rxRead_;
    if (rxRead_ > rxWrite_) return rxWrite_ + kReceiveRingSize - rxRead_;
    return rxFull_ ? kReceiveRingSize : 0;
}

uint8_t ComPort::TakeByte() {
    CheckOpen();
    std::lock_guard guard(lock_);
    if (RxAvailable() == 0) throw BufferEmptyError(name_);
    const uint8_t value = rxRing_[rxRead_];
    rxRead_ = static_cast<uint16_t>((rxRead_ + 1) % kReceiveRingSize);
    rxFull_ = false;
    return value;
}

// ---- Transmit ring ------------------------------------------------------------

uint16_t ComPort::TxPending() const {
    if (txFull_) return outQueueSize_;
    if (txWrite_ > txRead_) return txWrite_ - txRead_;
    if (txWrite_ < txRead_) return outQueueSize_ - txRead_ + txWrite_;
    return 0;
}

void ComPort::QueueByte(uint8_t value) {
    QueueBlock(&value, 1);
}

void ComPort::QueueBlock(const uint8_t* buffer, uint16_t count) {
    CheckOpen();
    if (count == 0) return;
    {
        std::lock_guard guard(lock_);
        // Free space from this call's own status read, never from a record
        // that another thread may be refreshing.
        LineStatus status;
        lineErrors_ = GetStatus(status);
        statusRecord_ = status;
        const uint32_t freeSpace = outQueueSize_ - status.outputQueued;
        if (count > freeSpace) throw OutputBufferTooSmallError(name_);
        if (count == freeSpace) txFull_ = true;
        QueueOutput(buffer, count);
    }
    // A reply (queued on the event thread) goes out from here at once when
    // the line is free; any other thread's bytes are the writer's.
    if (std::this_thread::get_id() == eventThreadId_.load()) {
        SendRepliesNow();
    } else {
        writerWake_.Set();
    }
}

void ComPort::QueueOutput(const uint8_t* buffer, uint16_t count) {
    std::lock_guard guard(lock_);
    const int32_t room = outQueueSize_ - txWrite_;
    if (count > room) {
        std::memcpy(&txRing_[txWrite_], buffer, room);
        std::memcpy(&txRing_[0], buffer + room, count - room);
        txWrite_ = static_cast<uint16_t>(count - room);
    } else {
        std::memcpy(&txRing_[txWrite_], buffer, count);
        txWrite_ = count == room ? 0 : static_cast<uint16_t>(txWrite_ + count);
    }
    queuedTotal_ += count;
}

// ---- Threads --------------------------------------------------------------------

void ComPort::StartThreads() {
    std::lock_guard guard(lock_);
    stop_ = false;
    eventThreadEnded_.Reset();
    writerEnded_.Reset();
    // The event thread has its mask and time-outs in place before the writer
    // can send anything that would be answered.
    eventThread_ = std::thread([this] { CommEventThread(); });
    eventThreadReady_.WaitFor(kStartHandshake);
    writerThread_ = std::thread([this] { WriterThread(); });
    writerReady_.WaitFor(kStartHandshake);
}

void ComPort::StopThreads() {
    stop_ = true;
    stopSignal_.Set();
    writerWake_.Set();
    // A wake-up can fall between a thread's check of the stop flag and its next
    // wait, so repeat it until both threads have ended.
    for (;;) {
        const bool writerDone = !writerThread_.joinable() || writerEnded_.IsSet();
        const bool eventDone = !eventThread_.joinable() || eventThreadEnded_.IsSet();
        if (writerDone && eventDone) break;
        if (line_) {
            line_->WakeEventWait();
            line_->CancelIo();
        }
        (writerDone ? eventThreadEnded_ : writerEnded_).WaitFor(kStopPokeInterval);
    }
    if (writerThread_.joinable()) writerThread_.join();
    if (eventThread_.joinable()) eventThread_.join();
}

// ---- Event thread -----------------------------------------------------------------

void ComPort::CommEventThread() {
    eventThreadId_ = std::this_thread::get_id();
    line_->RaiseThreadPriority();
    currentMask_ = kEventMask;
    line_->SetEventMask(currentMask_);
    line_->SetTimeouts();
    eventThreadReady_.Set();

    int failuresInRow = 0;
    while (!stop_) {
        const WaitOutcome outcome = line_->WaitEvent(receivedEvents_);
        if (stop_) break;
        if (!HandleWaitOutcome(outcome, failuresInRow)) break;
        HandleEvents();
    }
    // Bytes queued here from now on (none are expected) wake the writer.
    eventThreadId_ = std::thread::id();
    if (OutputPending()) writerWake_.Set();
    eventThreadEnded_.Set();
}

// False when reception has to end.
bool ComPort::HandleWaitOutcome(WaitOutcome outcome, int& failuresInRow) {
    switch (outcome) {
        case WaitOutcome::kEvents:
            failuresInRow = 0;
            return true;
        case WaitOutcome::kDeviceLost:
            DeclareDeviceLost(line_->SystemError());
            return false;
        case WaitOutcome::kInvalidParameter:
            if (currentMask_ & kEvExtra) {
                currentMask_ = kEventMaskFallback;
                line_->SetEventMask(currentMask_);
                return true;
            }
            [[fallthrough]];
        case WaitOutcome::kAborted:
        case WaitOutcome::kFailed:
            // Not fatal by itself (e.g. an abort we did not cause), but never
            // retried in a tight loop, and a wait that keeps failing means
            // the device has gone.
            receivedEvents_ = 0;
            if (++failuresInRow >= kFailuresBeforeLoss) {
                DeclareDeviceLost(line_->SystemError());
                return false;
            }
            return PauseAfterFailure();
    }
    return true;
}

// False when the port is being stopped.
bool ComPort::PauseAfterFailure() {
    return !stopSignal_.WaitFor(kRetryPause);
}

void ComPort::HandleEvents() {
    if (receivedEvents_ & (kEvBreak | kEvErr)) UpdateStatus();
    if (!(receivedEvents_ & kEvRxChar)) return;
    try {
        ReadInput();
    } catch (const std::exception& error) {
        Report("error while handling received data: ", ExceptionText(error));
    } catch (...) {
        Report("error while handling received data", "");
    }
}

void ComPort::ReadInput() {
    if (rxFull_) return;
    UpdateStatus();
    uint32_t waiting;
    {
        std::lock_guard guard(lock_);
        waiting = statusRecord_.inputQueued;
    }
    if (waiting == 0) return;

    uint32_t freeSpace, firstPiece;
    {
        std::lock_guard guard(lock_);  // rxRead_ moves under the lock in TakeByte
        if (rxWrite_ == rxRead_) {
            freeSpace = kReceiveRingSize;
            firstPiece = kReceiveRingSize - rxWrite_;
        } else if (rxRead_ > rxWrite_) {
            freeSpace = firstPiece = rxRead_ - rxWrite_;
        } else {
            freeSpace = kReceiveRingSize - rxWrite_ + rxRead_;
            firstPiece = kReceiveRingSize - rxWrite_;
        }
    }
    // What does not fit stays in the driver until the ring has room.
    const uint32_t want = waiting > freeSpace ? freeSpace : waiting;
    const uint32_t secondPiece = firstPiece < want ? want - firstPiece : 0;

    const uint32_t firstCount = ReadPiece(&rxRing_[rxWrite_], firstPiece);
    rxWrite_ = static_cast<uint16_t>((rxWrite_ + firstCount) % kReceiveRingSize);
    if (firstCount != 0) rxFull_ = rxWrite_ == rxRead_;

    // The second piece starts at the ring's beginning; it is read only when the
    // first one really reached the end. After a short first read the rest
    // stays in the driver for the next event.
    uint32_t secondCount = 0;
    if (secondPiece != 0 && firstCount == firstPiece) {
        secondCount = ReadPiece(&rxRing_[rxWrite_], secondPiece);
        rxWrite_ = static_cast<uint16_t>((rxWrite_ + secondCount) % kReceiveRingSize);
        if (secondCount != 0) rxFull_ = rxWrite_ == rxRead_;
    }
    listener_.OnDataReceived(*this, static_cast<int32_t>(firstCount + secondCount));
}

uint32_t ComPort::ReadPiece(uint8_t* buffer, uint32_t count) {
    const IoResult result = line_->Read(buffer, count);
    if (result.outcome == IoOutcome::kDeviceLost) DeclareDeviceLost(line_->SystemError());
    return result.count;
}

void ComPort::DeclareDeviceLost(const std::string& reason) {
    if (deviceLost_.exchange(true)) return;
    {
        std::lock_guard guard(lostMutex_);
        lostReason_ = reason;
    }
    Report("device lost, reception ended: ", reason);
    stopSignal_.Set();  // nothing more to wait for on this port
    writerWake_.Set();
    {
        std::lock_guard wait(flushMutex_);  // Close may be about to wait
    }
    outputSent_.notify_all();
    try {
        listener_.OnDeviceLost(reason);
    } catch (...) {
        // The owner learns it from DeviceLost() all the same.
    }
}

std::string ComPort::DeviceLostReason() const {
    std::lock_guard guard(lostMutex_);
    return lostReason_;
}

void ComPort::Report(std::string_view what, std::string_view detail) {
    try {
        std::string text = name_ + ": ";
        text.append(what).append(detail);
        listener_.OnPortFailure(text);
    } catch (...) {
        // The report itself failing must not end the thread.
    }
}

// ---- Writer thread ------------------------------------------------------------------

void ComPort::WriterThread() {
    line_->RaiseThreadPriority();
    writerReady_.Set();
    for (;;) {
        writerWake_.Wait();
        if (stop_) break;
        DrainOutput();
        if (stop_) break;
    }
    writerEnded_.Set();
}

bool ComPort::OutputPending() {
    std::lock_guard guard(lock_);
    return OutputPendingLocked();
}

bool ComPort::OutputPendingLocked() const {
    return txFull_ || txWrite_ != txRead_;
}

void ComPort::DrainOutput() {
    Piece piece;
    while (TakePiece(piece)) {
        const IoResult result = piece.started
                                    ? line_->FinishWrite(writeTimeoutMs_)
                                    : line_->Write(&txRing_[piece.start], piece.length,
                                                   writeTimeoutMs_);
        const uint32_t sent = EndPiece(piece, result);
        if (result.outcome != IoOutcome::kDeviceLost && sent == 0 &&
            result.outcome != IoOutcome::kTimedOut) {
            // A failure, or a write that moved nothing: never retried in a tight loop.
            if (!PauseAfterFailure()) return;
        }
    }
}

// The writer's next piece: the one the event thread handed over (always
// completed, even while the port stops), else the ring's next contiguous
// stretch. Unlike a plain "until empty" drain, this one also ends when the
// port is stopped or the device is gone, so a stalled line cannot hold Close
// up; and while the event thread is writing, which wakes the writer for
// whatever it leaves.
bool ComPort::TakePiece(Piece& piece) {
    std::lock_guard guard(lock_);
    if (handedOver_) {
        piece = piece_;
        return true;
    }
    if (stop_ || deviceLost_ || writing_ || !OutputPendingLocked()) return false;
    piece = NextPieceLocked();
    return true;
}

// From the read index to the write index, or to the ring's end when the
// bytes wrap (the rest is the next piece).
ComPort::Piece ComPort::NextPieceLocked() {
    const uint16_t end = txWrite_ > txRead_ ? txWrite_ : outQueueSize_;
    piece_ = {txRead_, static_cast<uint32_t>(end - txRead_), false};
    writing_ = true;
    return piece_;
}

// A piece's write is over. Only what the line says went out counts, however
// the write ended (a write that met the line's total time-out completes
// short); the rest goes out again in the next piece. Returns what went out.
uint32_t ComPort::EndPiece(const Piece& piece, const IoResult& result) {
    const uint32_t sent = result.count < piece.length ? result.count : piece.length;
    if (sent != 0) RecordSent(piece.start, sent);
    {
        std::lock_guard guard(lock_);
        writing_ = false;
        handedOver_ = false;
    }
    // The line kept the rest (failed, timed out): Close waits no more. (A
    // write started without waiting that the line took only in part is not
    // stalled: the writer sends the rest.)
    if (sent < piece.length && result.outcome != IoOutcome::kDone) NoteWriteStalled();
    if (result.outcome == IoOutcome::kDeviceLost) DeclareDeviceLost(line_->SystemError());
    return sent;
}

// On the event thread, right after it queued a reply: what the ring holds
// goes out now, from here, when no other write is on its way (the writer then
// takes it after its own). What the line does not take at once stays in the
// ring for the writer; a write that has to wait is handed over to it.
void ComPort::SendRepliesNow() {
    Piece piece;
    {
        std::lock_guard guard(lock_);
        if (stop_ || deviceLost_ || writing_ || !OutputPendingLocked()) return;
        piece = NextPieceLocked();
    }
    const IoResult result = line_->StartWrite(&txRing_[piece.start], piece.length);
    if (result.outcome == IoOutcome::kPending) {
        {
            std::lock_guard guard(lock_);
            handedOver_ = true;
        }
        writerWake_.Set();
        return;
    }
    EndPiece(piece, result);
    if (OutputPending()) writerWake_.Set();
}

void ComPort::RecordSent(uint16_t start, uint32_t sent) {
    {
        std::lock_guard guard(lock_);
        txRead_ = static_cast<uint16_t>((start + sent) % outQueueSize_);
        txFull_ = false;
        sentTotal_ += sent;
    }
    {
        std::lock_guard wait(flushMutex_);
        writeStalled_ = false;  // the line takes bytes again
    }
    outputSent_.notify_all();
}

}  // namespace pdt::serial
