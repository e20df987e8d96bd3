#include "serial/com_port.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/system_text.h"
#include "serial/recursive_mutex.h"
#include "serial/serial_error.h"
#include "serial/sync_event.h"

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

constexpr char kLeftToTheSystem[] =
    "the port's threads did not end within 500 ms of the cancel; they and the port are left to "
    "the system";
static_assert(ComPort::kStopGrace == 500ms, "the text above names the grace");

}  // namespace

// What the port's threads work on. Each thread holds it while it runs; the
// port holds it while it is open.
class ComPort::Core : public std::enable_shared_from_this<ComPort::Core> {
  public:
    Core(ComPort& port, std::unique_ptr<Line> line, std::string name, PortListener& listener)
        : port_(&port), line_(std::move(line)), name_(std::move(name)), listener_(&listener) {}
    // The last holder closes the line: the port after joining its threads,
    // or the last thread the port left behind.
    ~Core() {
        if (line_) line_->Close();
    }

    Line& TheLine() { return *line_; }

    void Prepare();
    void Configure(const LineSettings& settings);
    uint32_t LineErrors() const;
    uint32_t GetStatus(LineStatus& status);
    void DropInput();
    uint8_t TakeByte();
    void QueueBlock(const uint8_t* buffer, uint16_t count);

    // The status read once, then both threads started.
    void Start();
    // True when both threads ended; false when they were left to the system.
    bool StopThreads();
    void FlushOutput();
    bool DeviceLost() const { return deviceLost_.load(); }
    std::string DeviceLostReason() const;

  private:
    void NoteWriteStalled();
    void UpdateStatus();

    void CommEventThread();
    bool HandleWaitOutcome(WaitOutcome outcome, int& failuresInRow);
    void HandleEvents();
    void ReadInput();
    uint32_t ReadPiece(uint8_t* buffer, uint32_t count);
    void DeclareDeviceLost(const std::string& reason);
    void AnnounceDeviceLost();
    void Report(std::string_view what, std::string_view detail);
    bool PauseAfterFailure();
    // Leaves the threads to the system: the listener is never called again.
    void LeaveThreads();

    // A stretch of the transmit ring on its way to the line; `started`: the
    // event thread started its write and the writer is to complete it.
    struct Piece {
        uint16_t start = 0;
        uint32_t length = 0;
        bool started = false;
    };

    void WriterThread();
    bool OutputPending();
    bool OutputPendingLocked() const;
    void DrainOutput();
    bool TakePiece(Piece& piece);
    Piece NextPieceLocked();
    uint32_t EndPiece(const Piece& piece, const IoResult& result);
    void SendRepliesNow();
    void RecordSent(uint16_t newRead, uint32_t sent);
    void QueueOutput(const uint8_t* buffer, uint16_t count);

    uint16_t RxAvailable() const;
    uint16_t TxPending() const;

    ComPort* port_;  // the listener's argument; never used once left
    std::unique_ptr<Line> line_;
    const std::string name_;

    const uint16_t outQueueSize_ = kQueueSize;
    const uint16_t inQueueSize_ = kQueueSize;

    mutable RecursiveMutex lock_;
    LineStatus statusRecord_;
    uint32_t lineErrors_ = 0;
    const uint32_t writeTimeoutMs_ = kWriteWaitTimeoutMs;

    std::unique_ptr<uint8_t[]> txRing_ = std::make_unique<uint8_t[]>(kQueueSize);
    uint16_t txWrite_ = 0;
    uint16_t txRead_ = 0;
    bool txFull_ = false;
    // Bytes put into the transmit ring and handed to the OS since the port
    // opened, for Close's wait.
    uint64_t queuedTotal_ = 0;
    uint64_t sentTotal_ = 0;
    bool writing_ = false;     // a piece is on its way to the line
    bool handedOver_ = false;  // ...started by the event thread, for the writer to complete
    Piece piece_;              // that piece

    std::unique_ptr<uint8_t[]> rxRing_ = std::make_unique<uint8_t[]>(kReceiveRingSize);
    uint16_t rxWrite_ = 0;
    uint16_t rxRead_ = 0;
    bool rxFull_ = false;

    uint32_t currentMask_ = kEventMask;
    uint32_t receivedEvents_ = 0;

    std::atomic<bool> stop_{false};
    SyncEvent stopSignal_{true};
    SyncEvent writerWake_{false};
    SyncEvent eventThreadReady_{false};
    SyncEvent writerReady_{false};
    SyncEvent eventThreadEnded_{true};
    SyncEvent writerEnded_{true};
    std::thread eventThread_;
    std::thread writerThread_;
    // The event thread while it runs: what it queues, it sends itself.
    std::atomic<std::thread::id> eventThreadId_{};
    // Event thread only: inside ReadInput, whose listener call must end
    // before a loss found meanwhile is told.
    bool reading_ = false;
    bool lossToAnnounce_ = false;

    std::mutex flushMutex_;
    std::condition_variable outputSent_;  // bytes handed to the OS, a stall, a loss
    bool writeStalled_ = false;           // under flushMutex_: the line takes nothing now

    std::atomic<bool> deviceLost_{false};
    mutable std::mutex lostMutex_;
    std::string lostReason_;

    // Held around every call into the listener; null once the threads were
    // left to the system.
    std::mutex listenerMutex_;
    PortListener* listener_;
};

// ---- The port, on the owner's thread ---------------------------------------------

ComPort::ComPort(LineFactory lineFactory, std::string name, PortListener& listener)
    : lineFactory_(std::move(lineFactory)), name_(std::move(name)), listener_(listener) {}

ComPort::~ComPort() {
    try {
        Close();
    } catch (...) {
        // A destructor reports nothing; Close itself raises nothing it could lose.
    }
}

void ComPort::Open(const LineSettings& settings) {
    if (open_) return;
    try {
        std::unique_ptr<Line> line = lineFactory_();
        if (!line || !line->Open(name_)) {
            throw OpenPortError(name_, line ? line->SystemError() : std::string());
        }
        core_ = std::make_shared<Core>(*this, std::move(line), name_, listener_);
        if (!core_->TheLine().SetupQueues(kQueueSize, kQueueSize)) {
            throw NotSupportedError::Setup(name_, core_->TheLine().SystemError());
        }
        core_->Prepare();
        open_ = true;
        core_->Configure(settings);
        core_->Start();
    } catch (...) {
        ReleaseCore();
        throw;
    }
}

void ComPort::Close() {
    if (!open_) return;
    core_->FlushOutput();
    ReleaseCore();
}

void ComPort::FlushOutput() {
    if (open_) core_->FlushOutput();
}

void ComPort::ReleaseCore() {
    if (core_) core_->StopThreads();
    core_.reset();  // closes the line, unless threads left behind still hold it
    open_ = false;
}

void ComPort::Configure(const LineSettings& settings) {
    if (open_) core_->Configure(settings);
}

uint32_t ComPort::LineErrors() const {
    return core_ ? core_->LineErrors() : 0;
}

uint32_t ComPort::GetStatus(LineStatus& status) {
    CheckOpen();
    return core_->GetStatus(status);
}

void ComPort::DropInput() {
    if (open_) core_->DropInput();
}

void ComPort::CheckOpen() const {
    if (!open_) throw PortNotOpenError(name_);
}

uint8_t ComPort::TakeByte() {
    CheckOpen();
    return core_->TakeByte();
}

void ComPort::QueueByte(uint8_t value) {
    QueueBlock(&value, 1);
}

void ComPort::QueueBlock(const uint8_t* buffer, uint16_t count) {
    CheckOpen();
    if (count != 0) core_->QueueBlock(buffer, count);
}

bool ComPort::DeviceLost() const {
    return core_ && core_->DeviceLost();
}

std::string ComPort::DeviceLostReason() const {
    return core_ ? core_->DeviceLostReason() : std::string();
}

// ---- Line parameters and status ------------------------------------------------------

void ComPort::Core::Prepare() {
    line_->SetWriteStallHandler([this] { NoteWriteStalled(); });
}

void ComPort::Core::Configure(const LineSettings& settings) {
    bool accepted;
    {
        std::lock_guard guard(lock_);
        accepted = line_->Configure(settings);
    }
    if (!accepted) throw NotSupportedError::Parameter(name_, line_->SystemError());
}

uint32_t ComPort::Core::LineErrors() const {
    std::lock_guard guard(lock_);
    return lineErrors_;
}

uint32_t ComPort::Core::GetStatus(LineStatus& status) {
    uint32_t errors = 0;
    if (!line_->ClearError(errors, status)) errors = 0;
    std::lock_guard guard(lock_);
    status.outputQueued = TxPending();
    return errors;
}

void ComPort::Core::UpdateStatus() {
    std::lock_guard guard(lock_);
    uint32_t errors = GetStatus(statusRecord_);
    lineErrors_ |= errors & kLineErrorBits;
}

void ComPort::Core::DropInput() {
    std::lock_guard guard(lock_);
    line_->DropInput();
}

// Waits until the writer has handed the OS every byte queued so far (the
// ESC that ends a session, above all), however late the writer runs; a line
// that takes nothing, or a device that has gone, ends the wait at once.
void ComPort::Core::FlushOutput() {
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

void ComPort::Core::NoteWriteStalled() {
    {
        std::lock_guard wait(flushMutex_);
        writeStalled_ = true;
    }
    outputSent_.notify_all();
}

std::string ComPort::Core::DeviceLostReason() const {
    std::lock_guard guard(lostMutex_);
    return lostReason_;
}

// ---- Receive ring --------------------------------------------------------------

uint16_t ComPort::Core::RxAvailable() const {
    if (rxRead_ < rxWrite_) return rxWrite_ - rxRead_;
    if (rxRead_ > rxWrite_) return rxWrite_ + kReceiveRingSize - rxRead_;
    return rxFull_ ? kReceiveRingSize : 0;
}

uint8_t ComPort::Core::TakeByte() {
    std::lock_guard guard(lock_);
    if (RxAvailable() == 0) throw BufferEmptyError(name_);
    const uint8_t value = rxRing_[rxRead_];
    rxRead_ = static_cast<uint16_t>((rxRead_ + 1) % kReceiveRingSize);
    rxFull_ = false;
    return value;
}

// ---- Transmit ring ------------------------------------------------------------

uint16_t ComPort::Core::TxPending() const {
    if (txFull_) return outQueueSize_;
    if (txWrite_ > txRead_) return txWrite_ - txRead_;
    if (txWrite_ < txRead_) return outQueueSize_ - txRead_ + txWrite_;
    return 0;
}

void ComPort::Core::QueueBlock(const uint8_t* buffer, uint16_t count) {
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

void ComPort::Core::QueueOutput(const uint8_t* buffer, uint16_t count) {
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

void ComPort::Core::Start() {
    UpdateStatus();
    std::lock_guard guard(lock_);
    stop_ = false;
    eventThreadEnded_.Reset();
    writerEnded_.Reset();
    // The event thread has its mask and time-outs in place before the writer
    // can send anything that would be answered. Each thread holds the Core.
    eventThread_ = std::thread([self = shared_from_this()] { self->CommEventThread(); });
    eventThreadReady_.WaitFor(kStartHandshake);
    writerThread_ = std::thread([self = shared_from_this()] { self->WriterThread(); });
    writerReady_.WaitFor(kStartHandshake);
}

bool ComPort::Core::StopThreads() {
    stop_ = true;
    stopSignal_.Set();
    writerWake_.Set();
    // A wake-up can fall between a thread's check of the stop flag and its next
    // wait, so repeat it until both threads have ended, for kStopGrace after
    // the first.
    std::optional<std::chrono::steady_clock::time_point> firstCancel;
    for (;;) {
        const bool writerDone = !writerThread_.joinable() || writerEnded_.IsSet();
        const bool eventDone = !eventThread_.joinable() || eventThreadEnded_.IsSet();
        if (writerDone && eventDone) break;
        const auto now = std::chrono::steady_clock::now();
        if (!firstCancel) {
            firstCancel = now;
        } else if (now - *firstCancel >= kStopGrace) {
            LeaveThreads();
            return false;
        }
        line_->WakeEventWait();
        line_->CancelIo();
        (writerDone ? eventThreadEnded_ : writerEnded_).WaitFor(kStopPokeInterval);
    }
    if (writerThread_.joinable()) writerThread_.join();
    if (eventThread_.joinable()) eventThread_.join();
    return true;
}

// On the owner's thread, in Close: a thread still inside the line after the
// grace. It says so once, then no thread calls the listener again; the
// threads hold this Core, and the line keeps the code they run loaded.
void ComPort::Core::LeaveThreads() {
    Report(kLeftToTheSystem, "");
    {
        std::lock_guard guard(listenerMutex_);
        listener_ = nullptr;
        port_ = nullptr;
    }
    line_->KeepCodeLoaded();
    if (writerThread_.joinable()) writerThread_.detach();
    if (eventThread_.joinable()) eventThread_.detach();
}

// ---- Event thread -----------------------------------------------------------------

void ComPort::Core::CommEventThread() {
    eventThreadId_ = std::this_thread::get_id();
    line_->RaiseThreadPriority();
    currentMask_ = kEventMask;
    line_->SetEventMask(currentMask_);
    line_->SetTimeouts();
    eventThreadReady_.Set();

    int failuresInRow = 0;
    // A device gone (a failed wait, read or write) ends reception.
    while (!stop_ && !deviceLost_) {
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
bool ComPort::Core::HandleWaitOutcome(WaitOutcome outcome, int& failuresInRow) {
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
bool ComPort::Core::PauseAfterFailure() {
    return !stopSignal_.WaitFor(kRetryPause);
}

void ComPort::Core::HandleEvents() {
    if (receivedEvents_ & (kEvBreak | kEvErr)) UpdateStatus();
    if (!(receivedEvents_ & kEvRxChar)) return;
    reading_ = true;
    try {
        ReadInput();
    } catch (const std::exception& error) {
        reading_ = false;
        Report("error while handling received data: ", ExceptionText(error));
    } catch (...) {
        reading_ = false;
        Report("error while handling received data", "");
    }
    reading_ = false;
    // A loss found inside the listener's call (a reply whose write failed)
    // is told now that the call has returned.
    if (lossToAnnounce_) {
        lossToAnnounce_ = false;
        AnnounceDeviceLost();
    }
}

void ComPort::Core::ReadInput() {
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
    std::lock_guard guard(listenerMutex_);
    if (listener_) listener_->OnDataReceived(*port_, static_cast<int32_t>(firstCount + secondCount));
}

uint32_t ComPort::Core::ReadPiece(uint8_t* buffer, uint32_t count) {
    const IoResult result = line_->Read(buffer, count);
    if (result.outcome == IoOutcome::kDeviceLost) DeclareDeviceLost(line_->SystemError());
    return result.count;
}

// On any of the port's threads. The listener hears of it at once, unless the
// event thread is reading (the bytes it read go to the listener first) or
// inside the listener's call (a reply's write failed there): then once that
// is over.
void ComPort::Core::DeclareDeviceLost(const std::string& reason) {
    if (deviceLost_.exchange(true)) return;
    {
        std::lock_guard guard(lostMutex_);
        lostReason_ = reason;
    }
    stopSignal_.Set();  // nothing more to wait for on this port
    writerWake_.Set();
    {
        std::lock_guard wait(flushMutex_);  // Close may be about to wait
    }
    outputSent_.notify_all();
    if (std::this_thread::get_id() == eventThreadId_.load() && reading_) {
        lossToAnnounce_ = true;
        return;
    }
    AnnounceDeviceLost();
}

void ComPort::Core::AnnounceDeviceLost() {
    const std::string reason = DeviceLostReason();
    Report("device lost, reception ended: ", reason);
    std::lock_guard guard(listenerMutex_);
    if (!listener_) return;
    try {
        listener_->OnDeviceLost(reason);
    } catch (...) {
        // The owner learns it from DeviceLost() all the same.
    }
}

void ComPort::Core::Report(std::string_view what, std::string_view detail) {
    try {
        std::string text = name_ + ": ";
        text.append(what).append(detail);
        std::lock_guard guard(listenerMutex_);
        if (listener_) listener_->OnPortFailure(text);
    } catch (...) {
        // The report itself failing must not end the thread.
    }
}

// ---- Writer thread ------------------------------------------------------------------

void ComPort::Core::WriterThread() {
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

bool ComPort::Core::OutputPending() {
    std::lock_guard guard(lock_);
    return OutputPendingLocked();
}

bool ComPort::Core::OutputPendingLocked() const {
    return txFull_ || txWrite_ != txRead_;
}

void ComPort::Core::DrainOutput() {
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
bool ComPort::Core::TakePiece(Piece& piece) {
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
ComPort::Core::Piece ComPort::Core::NextPieceLocked() {
    const uint16_t end = txWrite_ > txRead_ ? txWrite_ : outQueueSize_;
    piece_ = {txRead_, static_cast<uint32_t>(end - txRead_), false};
    writing_ = true;
    return piece_;
}

// A piece's write is over. Only what the line says went out counts, however
// the write ended (a write that met the line's total time-out completes
// short); the rest goes out again in the next piece. Returns what went out.
uint32_t ComPort::Core::EndPiece(const Piece& piece, const IoResult& result) {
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
void ComPort::Core::SendRepliesNow() {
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

void ComPort::Core::RecordSent(uint16_t start, uint32_t sent) {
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
