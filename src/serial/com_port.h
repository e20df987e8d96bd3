// ComPort: one serial port with a receive ring, a transmit ring and two
// threads of its own.
//
// The event thread waits for serial events; when characters arrive it reads
// what the driver holds into the receive ring and tells the PortListener how
// many bytes it stored. The writer thread sleeps until bytes are queued and
// writes the transmit ring out. TakeByte, QueueByte and QueueBlock only move bytes
// between memory buffers (QueueBlock on the event thread may start a write, see
// Replies); none of them waits for the line.
//
// Replies: what the listener queues on the event thread is not handed to the
// writer. QueueBlock on the event thread starts the write itself when nothing
// else is being written (SendRepliesNow): a terminal's request is answered
// without a second thread to wake. The event thread never waits for the line:
// what the line does not take at once, a write that has to wait (handed over
// to the writer, which completes it), the time-outs and the retries after a
// failure are the writer's, in the ring's order.
//
// Who touches what:
// - Owner's thread (construction, Open, Close, destruction): open_, line_
//   (created in Open, closed in Close after both threads have ended), the
//   rings' allocation, the thread objects.
// - Any thread, under lock_: the transmit ring and its indices txWrite_,
//   txRead_, txFull_, with the counts queuedTotal_ and sentTotal_; the piece
//   on its way to the line (writing_, handedOver_, piece_); the programming of
//   the line (Configure); statusRecord_
//   and lineErrors_ (UpdateStatus on the event thread, QueueBlock on any
//   thread); the receive read index rxRead_ (TakeByte).
// - Event thread only, without the lock: rxWrite_, rxFull_ (set),
//   receivedEvents_, currentMask_. TakeByte clears rxFull_ under the lock; the
//   only reader of the receive ring runs inside OnDataReceived on the event
//   thread, so filling and emptying never overlap. Reading the receive ring
//   from another thread is not supported.
// - Writer thread, and the event thread for its replies: reads the transmit
//   ring between the indices it took under the lock (one piece at a time,
//   writing_ says whose turn it is); writes to the line without the lock, so
//   others can queue while a piece is on its way.
// - Atomics, any thread: stop_, deviceLost_ (+ lostReason_ under lostMutex_).
// - Under flushMutex_: writeStalled_ (set by the line's stall report and by a
//   write that ends with bytes left, cleared when bytes go out).
//
// Lock order: a caller's own lock (e.g. the protocol machine's) -> lock_ ->
// the internal mutexes of the SyncEvents; Close's flush wait holds flushMutex_
// and takes lock_ inside it (nobody takes flushMutex_ while holding lock_).
// lock_ is never held while waiting for the line or for a thread.
//
// Errors: operations called by users raise the SerialError family
// (serial_error.h). Nothing escapes a thread: an exception out of
// OnDataReceived is reported to the listener's OnPortFailure and the event
// thread goes on waiting; a wait or read that reports the device gone ends
// reception, reports the reason once (OnDeviceLost) and sets DeviceLost(); the
// owner then closes the port. Other failing waits are retried after a pause,
// never in a tight loop.
//
// Shutdown (Close): first the writer hands the OS every byte queued before
// Close (the session's closing ESC), however long the scheduler keeps it
// waiting; Close waits no longer once the line is seen stalled (the line says
// it takes nothing, or a write ends with bytes left) or the device is gone.
// Then the stop flag is set, the writer is woken, the event thread's wait is
// completed (WakeEventWait, i.e. SetCommMask(handle, 0)) and pending I/O is
// cancelled (CancelIo) - repeated every few milliseconds until both threads
// have ended - and both threads are joined. No lock is held meanwhile, so a
// thread inside OnDataReceived that queues a reply finishes normally. The line
// completes every cancelled operation before returning it, so an OVERLAPPED
// is never freed or reused while in flight. Only then is the line closed.
// After Close returns, the listener is never called again: an owner that
// closes the port first in its own destructor is safe from its threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "serial/recursive_mutex.h"
#include "serial/line.h"
#include "serial/sync_event.h"

namespace pdt::serial {

class ComPort;

// What a port tells its owner, on the port's own threads.
class PortListener {
  public:
    virtual ~PortListener() = default;
    // On the event thread, right after a read stored `count` bytes (0 when
    // the reads returned nothing). Take them with TakeByte.
    virtual void OnDataReceived(ComPort& port, int32_t count) = 0;
    // A failure on one of the port's threads, as a line of text naming the port.
    virtual void OnPortFailure(std::string_view /*text*/) {}
    // Reception has ended for good: the device went away (after the
    // OnPortFailure that says so). The owner closes the port.
    virtual void OnDeviceLost(std::string_view /*reason*/) {}
};

class ComPort {
  public:
    static constexpr uint16_t kReceiveRingSize = 8192;
    static constexpr uint16_t kQueueSize = 4096;
    static constexpr uint32_t kWriteWaitTimeoutMs = 60000;

    // A closed port named `name` (see port_info.h) on lines made by
    // `lineFactory`; `listener` outlives the port, or the port is closed first.
    ComPort(LineFactory lineFactory, std::string name, PortListener& listener);
    ~ComPort();

    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // Opens the port, programs it with `settings` and starts both threads.
    // Raises OpenPortError or NotSupportedError and then leaves the port closed.
    void Open(const LineSettings& settings);
    // Reprograms the parameters that `settings` names; NotSupportedError when
    // the OS refuses them. Does nothing on a closed port.
    void Configure(const LineSettings& settings);
    void Close();

    uint8_t TakeByte();
    // Drops the input the OS holds for this port (the line's DropInput).
    // The receive ring needs no purge of its own: every read hands its bytes
    // to the listener at once, which takes them all (OnDataReceived), so the
    // listener drops what it does not want. Does nothing on a closed port.
    void DropInput();
    void QueueByte(uint8_t value);
    void QueueBlock(const uint8_t* buffer, uint16_t count);

    // Error mask of the driver; `status.outputQueued` is the transmit ring's count.
    uint32_t GetStatus(LineStatus& status);
    void CheckOpen() const;

    bool IsOpen() const { return open_; }
    const std::string& Name() const { return name_; }
    // The line errors (overrun, parity, framing...) gathered since the port
    // opened, as the driver's error bits.
    uint32_t LineErrors() const;

    // Set by a port thread when the device went away; reception has ended
    // and the port waits to be closed.
    bool DeviceLost() const { return deviceLost_.load(); }
    std::string DeviceLostReason() const;

  private:
    void OpenSteps(const LineSettings& settings);
    void ReleaseResources();
    void StartThreads();
    void StopThreads();
    void FlushOutput();
    void NoteWriteStalled();
    void UpdateStatus();

    void CommEventThread();
    bool HandleWaitOutcome(WaitOutcome outcome, int& failuresInRow);
    void HandleEvents();
    void ReadInput();
    uint32_t ReadPiece(uint8_t* buffer, uint32_t count);
    void DeclareDeviceLost(const std::string& reason);
    void Report(std::string_view what, std::string_view detail);
    bool PauseAfterFailure();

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

    LineFactory lineFactory_;
    std::unique_ptr<Line> line_;
    const std::string name_;
    PortListener& listener_;

    const uint16_t outQueueSize_ = kQueueSize;
    const uint16_t inQueueSize_ = kQueueSize;
    bool open_ = false;

    mutable RecursiveMutex lock_;
    LineStatus statusRecord_;
    uint32_t lineErrors_ = 0;
    const uint32_t writeTimeoutMs_ = kWriteWaitTimeoutMs;

    std::unique_ptr<uint8_t[]> txRing_;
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

    std::unique_ptr<uint8_t[]> rxRing_;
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

    std::mutex flushMutex_;
    std::condition_variable outputSent_;  // bytes handed to the OS, a stall, a loss
    bool writeStalled_ = false;           // under flushMutex_: the line takes nothing now

    std::atomic<bool> deviceLost_{false};
    mutable std::mutex lostMutex_;
    std::string lostReason_;
};

}  // namespace pdt::serial
