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
// The state the threads work on (the line, the rings, the events, the flags)
// lives in a Core that each thread holds while it runs, so that a thread the
// port had to leave behind (below) never touches freed memory.
//
// Who touches what:
// - Owner's thread (construction, Open, Close, destruction): the Core's
//   creation and release, the line's open and close, the thread objects.
// - Any thread, under the Core's lock: the transmit ring and its indices,
//   with the counts of bytes queued and sent; the piece on its way to the
//   line; the programming of the line (Configure); the status record and the
//   line errors; the receive read index (TakeByte).
// - Event thread only, without the lock: the receive write index and its
//   full flag (set; TakeByte clears it under the lock), the events received,
//   the event mask. The only reader of the receive ring runs inside
//   OnDataReceived on the event thread, so filling and emptying never
//   overlap. Reading the receive ring from another thread is not supported.
// - Writer thread, and the event thread for its replies: reads the transmit
//   ring between the indices it took under the lock (one piece at a time);
//   writes to the line without the lock, so others can queue while a piece
//   is on its way.
//
// Callbacks: the listener is called on the port's threads only, and never
// while the port holds a lock of its own or inside another listener call: a
// device found gone while the event thread is inside OnDataReceived (a reply
// whose write fails there) is told (OnPortFailure, OnDeviceLost) once that
// call has returned, so an owner that holds its own lock in OnDataReceived
// and takes it again in OnDeviceLost is safe. Lock order: a caller's own lock
// (e.g. the session's) -> the Core's lock -> the internal mutexes of the
// SyncEvents; Close's flush wait holds its mutex and takes the Core's lock
// inside it (nobody takes that mutex while holding the Core's lock). The
// Core's lock is never held while waiting for the line or for a thread.
//
// Errors: operations called by users raise the SerialError family
// (serial_error.h). Nothing escapes a thread: an exception out of
// OnDataReceived is reported to the listener's OnPortFailure and the event
// thread goes on waiting; a wait, read or write that reports the device gone
// ends reception, reports the reason once (OnDeviceLost) and sets
// DeviceLost(); the owner then closes the port. Other failing waits are
// retried after a pause, never in a tight loop.
//
// Shutdown (Close): first the writer hands the OS every byte queued before
// Close (the session's closing ESC), however long the scheduler keeps it
// waiting; Close waits no longer once the line is seen stalled (the line says
// it takes nothing, or a write ends with bytes left) or the device is gone.
// Then the stop flag is set, the writer is woken, the event thread's wait is
// completed (WakeEventWait, i.e. SetCommMask(handle, 0)) and pending I/O is
// cancelled (CancelIo), repeated every few milliseconds, and both threads are
// joined. No lock is held meanwhile, so a thread inside OnDataReceived that
// queues a reply finishes normally. The line completes every cancelled
// operation before returning it, so an OVERLAPPED is never freed or reused
// while in flight. Only then is the line closed.
//
// A cancel that never completes (a USB-serial driver whose device was pulled
// may never end a cancelled request) would hold Close, and the dialog's UI
// thread with it, for good. So Close gives the threads kStopGrace after the
// first cancel; a thread still inside the line then is left to the system:
// the port writes one line saying so (OnPortFailure, "... left to the
// system"), the listener is never called again, the threads keep the Core
// (line, handle, OVERLAPPEDs, rings) alive and the code they run loaded
// (Line::KeepCodeLoaded: a DLL is pinned), and the last of them to end closes
// the line. No thread is ever terminated.
//
// After Close returns, the listener is never called again: an owner that
// closes the port first in its own destructor is safe from its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "serial/line.h"

namespace pdt::serial {

class ComPort;

// What a port tells its owner, on the port's own threads.
class PortListener {
  public:
    virtual ~PortListener() = default;
    // On the event thread, right after a read stored `count` bytes (0 when
    // the reads returned nothing). Take them with TakeByte.
    virtual void OnDataReceived(ComPort& port, int32_t count) = 0;
    // A failure on one of the port's threads, as a line of text naming the
    // port (also on the owner's thread, from Close, for threads it leaves).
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
    // How long Close waits for the threads after it cancelled their I/O.
    static constexpr std::chrono::milliseconds kStopGrace{500};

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
    // Waits until the writer has handed the OS every byte queued so far, or
    // the line is seen to take nothing, or the device is gone (as Close does
    // first): before the line is programmed anew, what was queued at the old
    // settings leaves at them. Does nothing on a closed port.
    void FlushOutput();

    uint8_t TakeByte();
    // Drops the input the OS holds for this port (the line's DropInput).
    // The receive ring needs no purge of its own: every read hands its bytes
    // to the listener at once, which takes them all (OnDataReceived), so the
    // listener drops what it does not want. Does nothing on a closed port.
    void DropInput();
    void QueueByte(uint8_t value);
    // Queues the block whole, or raises OutputBufferTooSmallError and queues
    // nothing of it.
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
    bool DeviceLost() const;
    std::string DeviceLostReason() const;

  private:
    class Core;

    void ReleaseCore();

    LineFactory lineFactory_;
    const std::string name_;
    PortListener& listener_;
    std::atomic<bool> open_{false};
    std::shared_ptr<Core> core_;  // while open (owner's thread)
};

}  // namespace pdt::serial
