// The "line": the thin, OS-specific layer under ComPort.
//
// ComPort holds every algorithm of the port (rings, threads, status, the
// programming of the line parameters); a Line only forwards the few system
// calls those algorithms need. One backend per OS: line_win32.cpp (overlapped
// Win32 comm API), line_posix.cpp (termios + poll), and for tests the scripted
// memory line of tests/support, built everywhere.
//
// Threads: Open/SetupQueues/GetState/SetState/Close run on the owner's thread
// (SetState also on whatever thread calls a setter, always under the port
// lock); WaitEvent, Read and ClearError run on the event thread (ClearError
// also under the port lock from QueueBlock); Write and FinishWrite run on the
// writer thread, StartWrite on the event thread, never two writes at once;
// Write and FinishWrite call the stall handler on the thread that writes.
// WakeEventWait and CancelIo may be called from any thread while the others
// are blocked: that is how the port stops its threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "serial/line_settings.h"

namespace pdt::serial {

// Serial events, with the values of the Win32 EV_* constants.
inline constexpr uint32_t kEvRxChar = 0x0001;
inline constexpr uint32_t kEvCts = 0x0008;
inline constexpr uint32_t kEvDsr = 0x0010;
inline constexpr uint32_t kEvRlsd = 0x0020;
inline constexpr uint32_t kEvBreak = 0x0040;
inline constexpr uint32_t kEvErr = 0x0080;
inline constexpr uint32_t kEvRing = 0x0100;
// Not a 32-bit API event (the 16-bit API's trailing ring edge); some drivers
// refuse it, so the port asks for it first and drops it on refusal.
inline constexpr uint32_t kEvExtra = 0x2000;
inline constexpr uint32_t kEventMask = 0x21F9;
inline constexpr uint32_t kEventMaskFallback = 0x01F9;

// Line error bits gathered by the port (CE_RXOVER .. CE_BREAK).
inline constexpr uint32_t kLineErrorBits = 0x1F;

// COMSTAT as far as the port uses it.
struct LineStatus {
    uint32_t inputQueued = 0;   // bytes waiting in the driver
    uint32_t outputQueued = 0;  // bytes not yet sent
};

enum class WaitOutcome {
    kEvents,            // `events` holds what happened (0 after a wake-up)
    kInvalidParameter,  // the driver refused the event mask
    kAborted,           // the wait was cancelled (by us or by the system)
    kDeviceLost,        // the device is gone: no later wait can succeed
    kFailed,            // anything else
};

enum class IoOutcome { kDone, kTimedOut, kAborted, kDeviceLost, kFailed, kPending };

struct IoResult {
    IoOutcome outcome = IoOutcome::kDone;
    uint32_t count = 0;  // bytes transferred, also when the call did not complete normally
};

class Line {
  public:
    virtual ~Line() = default;

    // Opens the port of that name (see port_info.h); false when the device
    // cannot be opened.
    virtual bool Open(const std::string& portName) = 0;
    virtual bool SetupQueues(uint32_t inputSize, uint32_t outputSize) = 0;
    // Reads the line's parameters, changes those `settings` name and programs
    // the line; false (SystemError says why) when the OS refuses them. A line
    // always carries binary data: from its open on, no flow control (XON/XOFF,
    // CTS, DSR), no byte dropped or replaced and no abort on a line error,
    // whatever the previous user of the port left.
    virtual bool Configure(const LineSettings& settings) = 0;
    // Reads and clears the driver's error bits; false when the call failed.
    virtual bool ClearError(uint32_t& errors, LineStatus& status) = 0;
    virtual bool SetEventMask(uint32_t mask) = 0;
    // Reads return at once with what is waiting; writes give up after 20 s.
    virtual bool SetTimeouts() = 0;
    // Blocks until an event of the mask, WakeEventWait, CancelIo or a failure.
    virtual WaitOutcome WaitEvent(uint32_t& events) = 0;
    // Completes a pending WaitEvent (SetCommMask(handle, 0) on Windows).
    virtual void WakeEventWait() = 0;
    // Reads up to `count` bytes that are waiting; a read that has to wait can
    // be ended by CancelIo.
    virtual IoResult Read(uint8_t* buffer, uint32_t count) = 0;
    // Writes and waits for completion at most `timeoutMs`; a write that did
    // not complete in time is cancelled and completed before this returns.
    // kDone means every byte went out; `count` is what went out in every case
    // (a write that met the line's own time-out is kTimedOut with a short count).
    virtual IoResult Write(const uint8_t* data, uint32_t count, uint32_t timeoutMs) = 0;
    // Whom a Write tells that the line has stopped taking bytes: the OS holds
    // no room for them (the far end does not read, output is held, an adapter
    // hangs) and the write now waits for the line, not for the processor.
    // Called inside Write, on the thread that writes, each time such a wait
    // begins; set before the port's threads start. The port's Close waits for
    // its queued output until then, and no longer.
    virtual void SetWriteStallHandler(std::function<void()> stalled) = 0;
    // Starts a write and returns without waiting for the line: kDone with the
    // bytes the line took at once (all, some or none: the rest is the
    // caller's to write again), kPending when the write goes on in the
    // background (`data` must stay valid, and FinishWrite must complete it
    // before the line writes anything else), or a failure as Write reports it.
    virtual IoResult StartWrite(const uint8_t* data, uint32_t count) = 0;
    // Completes the write that StartWrite left pending, as Write completes
    // its own: waits at most `timeoutMs`, cancels a late one.
    virtual IoResult FinishWrite(uint32_t timeoutMs) = 0;
    // Cancels every pending operation of the line, on every thread.
    virtual void CancelIo() = 0;
    // Closes the line. What was received and not read is dropped first: a
    // device is in no defined state when it is opened, and the tail of this
    // session (a terminal's answer to a byte sent just before the close) must
    // not reach the next opener as the answer to its first request.
    virtual void Close() = 0;
    // Drops what the OS has received and nobody has read yet (the input
    // only: bytes queued for sending still go out). Best effort.
    virtual void DropInput() {}
    // Raises the calling thread's priority (best effort).
    virtual void RaiseThreadPriority() {}
    // The port leaves threads that are still inside this line's calls (a
    // cancel that never completes): the code they run must stay loaded as
    // long as the process lives (a DLL is pinned, so that the host's
    // FreeLibrary cannot unmap it under them). Any thread.
    virtual void KeepCodeLoaded() {}
    // The system's text for the last failure of this line.
    virtual std::string SystemError() const = 0;
};

using LineFactory = std::function<std::unique_ptr<Line>()>;

// The OS line; it opens the device that a port name stands for.
LineFactory SystemLineFactory();

}  // namespace pdt::serial
