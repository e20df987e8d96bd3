// The Win32 line: a COM port opened for overlapped I/O.
//
// The line is always programmed for binary data: whatever flow control,
// character replacement or abort-on-error the last program left in the DCB is
// switched off at every Configure (so at open), RTS follows the settings and
// DTR stays as found.
//
// Each kind of operation has its own OVERLAPPED (event wait, read, write), and
// every operation is waited for until it has completed before its OVERLAPPED
// is used again or freed: a write that times out is cancelled with CancelIoEx
// and then completed with GetOverlappedResult; one still pending after its
// line time tells the port that the line has stopped taking bytes. The stopper
// completes a pending WaitCommEvent with SetCommMask(handle, 0) and ends reads
// and writes with CancelIoEx(handle, NULL).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "platform/win32/windows_error.h"
#include "serial/line.h"
#include "serial/port_info.h"

namespace pdt::serial {
namespace {

bool MeansDeviceLost(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_COMMAND:
        case ERROR_DEVICE_REMOVED:
        case ERROR_INVALID_HANDLE:
        case ERROR_GEN_FAILURE:
        case ERROR_DEVICE_NOT_CONNECTED:
            return true;
        default:
            return false;
    }
}

IoOutcome IoOutcomeFor(DWORD error) {
    if (error == ERROR_OPERATION_ABORTED) return IoOutcome::kAborted;
    return MeansDeviceLost(error) ? IoOutcome::kDeviceLost : IoOutcome::kFailed;
}

// No flow control of any kind and no byte replaced or dropped: the bytes on
// the line are the bytes the program reads and writes.
void MakeBinary(DCB& dcb) {
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // RTS as a handshake line is flow control too: it is held on instead.
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE) {
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }
}

BYTE StopBitsCode(StopBits stopBits) {
    switch (stopBits) {
        case StopBits::kOneAndHalf:
            return ONE5STOPBITS;
        case StopBits::kTwo:
            return TWOSTOPBITS;
        case StopBits::kOne:
            break;
    }
    return ONESTOPBIT;
}

// What a driver and a USB adapter may add to a write's line time before the
// write counts as held up by the line.
constexpr DWORD kWriteStallMarginMs = 100;

// Start bit, data bits, parity bit, stop bits (one and a half counted as two);
// 9600 baud when the DCB holds no rate.
uint32_t MicrosPerByte(const DCB& dcb) {
    const uint32_t bits = 1 + (dcb.ByteSize ? dcb.ByteSize : 8) + (dcb.Parity != NOPARITY) +
                          (dcb.StopBits == ONESTOPBIT ? 1 : 2);
    const uint32_t baud = dcb.BaudRate ? dcb.BaudRate : 9600;
    return static_cast<uint32_t>(uint64_t{bits} * 1'000'000 / baud);
}

class Win32Line : public Line {
  public:
    Win32Line() { dcb_.DCBlength = sizeof dcb_; }
    ~Win32Line() override { Close(); }

    bool Open(const std::string& portName) override {
        handle_ = CreateFileA(DevicePath(portName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) return Fail(GetLastError());
        for (OVERLAPPED* ov : {&eventOv_, &readOv_, &writeOv_}) {
            *ov = OVERLAPPED{};
            ov->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            if (!ov->hEvent) {
                const DWORD error = GetLastError();
                Close();
                return Fail(error);
            }
        }
        return true;
    }

    bool SetupQueues(uint32_t inputSize, uint32_t outputSize) override {
        return SetupComm(handle_, inputSize, outputSize) || Fail(GetLastError());
    }

    // Starts from the DCB the driver reports (or the one last read, when it
    // cannot be read), so the XON/XOFF limits and the special characters stay
    // as they are, though unused.
    bool Configure(const LineSettings& settings) override {
        dcb_.DCBlength = sizeof dcb_;
        GetCommState(handle_, &dcb_);
        MakeBinary(dcb_);
        if (settings.baud) dcb_.BaudRate = *settings.baud;
        if (settings.dataBits) dcb_.ByteSize = *settings.dataBits;
        if (settings.parity) dcb_.Parity = static_cast<BYTE>(*settings.parity);
        if (settings.stopBits) dcb_.StopBits = StopBitsCode(*settings.stopBits);
        if (settings.requestToSend) {
            dcb_.fRtsControl = *settings.requestToSend ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        }
        dcb_.fDummy2 &= 1;  // the reserved bits above bit 15 stay zero
        if (!SetCommState(handle_, &dcb_)) return Fail(GetLastError());
        microsPerByte_ = MicrosPerByte(dcb_);
        return true;
    }

    bool ClearError(uint32_t& errors, LineStatus& status) override {
        DWORD mask = 0;
        COMSTAT comStat{};
        if (!ClearCommError(handle_, &mask, &comStat)) return Fail(GetLastError());
        errors = mask;
        status.inputQueued = comStat.cbInQue;
        status.outputQueued = comStat.cbOutQue;
        return true;
    }

    bool SetEventMask(uint32_t mask) override {
        return SetCommMask(handle_, mask) || Fail(GetLastError());
    }

    bool SetTimeouts() override {
        COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 20000};
        return SetCommTimeouts(handle_, &timeouts) || Fail(GetLastError());
    }

    WaitOutcome WaitEvent(uint32_t& events) override {
        DWORD mask = 0;
        ResetEvent(eventOv_.hEvent);
        BOOL done = WaitCommEvent(handle_, &mask, &eventOv_);
        DWORD error = done ? ERROR_SUCCESS : GetLastError();
        if (!done && error == ERROR_IO_PENDING) {
            DWORD unused = 0;
            done = GetOverlappedResult(handle_, &eventOv_, &unused, TRUE);
            error = done ? ERROR_SUCCESS : GetLastError();
        }
        if (done) {
            events = mask;
            return WaitOutcome::kEvents;
        }
        Fail(error);
        if (error == ERROR_INVALID_PARAMETER) return WaitOutcome::kInvalidParameter;
        if (error == ERROR_OPERATION_ABORTED) return WaitOutcome::kAborted;
        return MeansDeviceLost(error) ? WaitOutcome::kDeviceLost : WaitOutcome::kFailed;
    }

    void WakeEventWait() override { SetCommMask(handle_, 0); }

    IoResult Read(uint8_t* buffer, uint32_t count) override {
        DWORD n = 0;
        ResetEvent(readOv_.hEvent);
        if (ReadFile(handle_, buffer, count, &n, &readOv_)) return {IoOutcome::kDone, n};
        DWORD error = GetLastError();
        // With these time-outs a read normally completes at once; one that
        // pends (Wine, nothing waiting) is waited for and ended by CancelIo.
        if (error == ERROR_IO_PENDING) {
            if (GetOverlappedResult(handle_, &readOv_, &n, TRUE)) return {IoOutcome::kDone, n};
            error = GetLastError();
        }
        Fail(error);
        return {IoOutcomeFor(error), n};
    }

    IoResult Write(const uint8_t* data, uint32_t count, uint32_t timeoutMs) override {
        const IoResult started = StartWrite(data, count);
        if (started.outcome == IoOutcome::kPending) return FinishWrite(timeoutMs);
        // Completed at once but short: the line's own total time-out (SetTimeouts).
        if (started.outcome == IoOutcome::kDone && started.count != count) {
            return {IoOutcome::kTimedOut, started.count};
        }
        return started;
    }

    IoResult StartWrite(const uint8_t* data, uint32_t count) override {
        DWORD n = 0;
        ResetEvent(writeOv_.hEvent);
        if (WriteFile(handle_, data, count, &n, &writeOv_)) return {IoOutcome::kDone, n};
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            writeCount_ = count;
            writePending_ = true;
            return {IoOutcome::kPending, 0};
        }
        Fail(error);
        return {IoOutcomeFor(error), 0};
    }

    IoResult FinishWrite(uint32_t timeoutMs) override {
        if (!writePending_) return {IoOutcome::kFailed, 0};
        // A write pends while the driver sends it; one that is still pending
        // after its own line time (and a margin for the driver and USB
        // adapters) has met a line that takes nothing: say so, wait on.
        const DWORD lineTime = LineTimeMs(writeCount_) + kWriteStallMarginMs;
        bool timedOut = WaitForSingleObject(writeOv_.hEvent, std::min<DWORD>(timeoutMs, lineTime)) ==
                        WAIT_TIMEOUT;
        if (timedOut && timeoutMs > lineTime) {
            if (stalled_) stalled_();
            timedOut = WaitForSingleObject(writeOv_.hEvent, timeoutMs - lineTime) == WAIT_TIMEOUT;
        }
        // Cancel a write that took too long, and complete it either way before
        // the OVERLAPPED can be used again.
        if (timedOut) CancelIoEx(handle_, &writeOv_);
        DWORD n = 0;
        const BOOL completed = GetOverlappedResult(handle_, &writeOv_, &n, TRUE);
        writePending_ = false;
        // A write that completes short has met the line's own total time-out
        // (SetTimeouts): only `n` bytes went out.
        if (completed) return {n == writeCount_ ? IoOutcome::kDone : IoOutcome::kTimedOut, n};
        const DWORD error = GetLastError();
        Fail(error);
        if (timedOut && error == ERROR_OPERATION_ABORTED) return {IoOutcome::kTimedOut, n};
        return {IoOutcomeFor(error), n};
    }

    void SetWriteStallHandler(std::function<void()> stalled) override {
        stalled_ = std::move(stalled);
    }

    void CancelIo() override {
        if (handle_ != INVALID_HANDLE_VALUE) CancelIoEx(handle_, nullptr);
    }

    void DropInput() override {
        if (handle_ != INVALID_HANDLE_VALUE) PurgeComm(handle_, PURGE_RXCLEAR);
    }

    void Close() override {
        if (writePending_) {
            // Started and never finished (the port stopped first): the write
            // must be over before its OVERLAPPED and event go.
            CancelIoEx(handle_, &writeOv_);
            DWORD unused = 0;
            GetOverlappedResult(handle_, &writeOv_, &unused, TRUE);
            writePending_ = false;
        }
        if (handle_ != INVALID_HANDLE_VALUE) PurgeComm(handle_, PURGE_RXCLEAR);
        for (OVERLAPPED* ov : {&eventOv_, &readOv_, &writeOv_}) {
            if (ov->hEvent) CloseHandle(ov->hEvent);
            ov->hEvent = nullptr;
        }
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    void RaiseThreadPriority() override {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    }

    // Pins the module this code is in (PDT.dll, or the program): a later
    // FreeLibrary no longer unloads it, and the threads left inside it run
    // on code that stays.
    void KeepCodeLoaded() override {
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&SystemLineFactory), &module);
    }

    std::string SystemError() const override {
        std::lock_guard guard(errorMutex_);
        return lastError_;
    }

  private:
    bool Fail(DWORD error) {
        std::lock_guard guard(errorMutex_);
        lastError_ = WindowsErrorText(error);
        return false;
    }

    DWORD LineTimeMs(uint32_t bytes) const {
        return static_cast<DWORD>(uint64_t{bytes} * microsPerByte_.load() / 1000);
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    OVERLAPPED eventOv_{};
    OVERLAPPED readOv_{};
    OVERLAPPED writeOv_{};
    bool writePending_ = false;  // StartWrite left a write for FinishWrite
    DWORD writeCount_ = 0;       // the bytes of that write
    DCB dcb_{};
    // The line time of one byte as last programmed; read by the writer.
    std::atomic<uint32_t> microsPerByte_{MicrosPerByte(dcb_)};
    std::function<void()> stalled_;
    mutable std::mutex errorMutex_;
    std::string lastError_;
};

}  // namespace

LineFactory SystemLineFactory() {
    return [] { return std::make_unique<Win32Line>(); };
}

}  // namespace pdt::serial
