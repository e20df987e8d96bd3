#include "session/terminal_session.h"

#include <algorithm>
#include <exception>
#include <new>
#include <thread>

#include "core/log/log.h"
#include "core/protocol/protocol_wire.h"
#include "platform/system_text.h"
#include "serial/line_settings.h"
#include "serial/port_info.h"

namespace pdt {
namespace {

using serial::LineSettings;

// The settings keep the historical "leave as is" values: baud 0, parity 5,
// 9 data bits, 3 stop bits leave that parameter as the port has it. Values
// are cut to the widths the port takes; stop bits other than 2 mean one.
// At open a kept parameter takes the historical default instead (AtOpen).
std::optional<uint32_t> BaudOf(int32_t baud) {
    if (baud == 0) return std::nullopt;
    return static_cast<uint32_t>(baud);
}

std::optional<uint8_t> DataBitsOf(int32_t dataBits) {
    const auto bits = static_cast<uint8_t>(dataBits);
    if (bits == 9) return std::nullopt;
    return bits;
}

std::optional<serial::Parity> ParityOf(int32_t parity) {
    const auto code = static_cast<uint8_t>(parity);
    if (code == 5) return std::nullopt;
    return static_cast<serial::Parity>(code);
}

std::optional<serial::StopBits> StopBitsOf(int32_t stopBits) {
    const auto bits = static_cast<uint8_t>(stopBits);
    if (bits == 3) return std::nullopt;
    return bits >= 2 ? serial::StopBits::kTwo : serial::StopBits::kOne;
}

LineSettings Only(LineSettings settings) {
    settings.requestToSend = true;  // RTS is held on whatever else changes
    return settings;
}

// The historical driver programmed 5760 baud, 8 data bits, no parity and one
// stop bit before the configured values, so "leave as is" left these, never
// what the previous program had left on the port.
LineSettings AtOpen(const DriverSettings& s) {
    LineSettings line;
    line.baud = BaudOf(s.baud).value_or(5760);
    line.dataBits = DataBitsOf(s.dataBits).value_or(8);
    line.parity = ParityOf(s.parity).value_or(serial::Parity::kNone);
    line.stopBits = StopBitsOf(s.stopBits).value_or(serial::StopBits::kOne);
    return Only(line);
}

using namespace std::chrono_literals;

// The quiet that tells a line at rest: this many character times, and never
// less than the floor, which covers a USB adapter that holds received bytes
// for its latency timer (16 ms unless asked for less).
constexpr int32_t kQuietCharacters = 10;
constexpr auto kQuietFloor = 50ms;
// A line that never goes quiet delays the ENQ by this many frames' time at
// most (a terminal finishes the frame in flight after our ESC), never by less
// than the floor, and never by more than the ceiling (the dialog's thread
// waits: at 300 baud two frames take 19 s).
constexpr int32_t kSettleFrames = 2;
constexpr auto kSettleFloor = 300ms;
constexpr auto kSettleCeiling = 3s;
// The opening handshake skips at most this many bytes out of turn: the rest
// of two frames of data, with their length and checksum bytes.
constexpr int32_t kOpeningSkipLimit = 2 * (static_cast<int32_t>(wire::kMaxFrameData) + 2);

// Bits of one character on the line as the settings program it (start bit,
// data bits, parity, stop bits); a kept parameter counts as its default.
int32_t BitsPerCharacter(const DriverSettings& s) {
    const int32_t data = DataBitsOf(s.dataBits).value_or(8);
    const auto parity = ParityOf(s.parity).value_or(serial::Parity::kNone);
    const int32_t stop = StopBitsOf(s.stopBits).value_or(serial::StopBits::kOne) ==
                                 serial::StopBits::kTwo
                             ? 2
                             : 1;
    return 1 + data + (parity == serial::Parity::kNone ? 0 : 1) + stop;
}

std::chrono::microseconds CharacterTime(const DriverSettings& s) {
    const int64_t baud = std::max<int64_t>(BaudOf(s.baud).value_or(5760), 1);
    return std::chrono::microseconds(BitsPerCharacter(s) * 1'000'000LL / baud);
}

std::chrono::milliseconds AtLeast(std::chrono::microseconds time, std::chrono::milliseconds floor) {
    return std::max(floor, std::chrono::ceil<std::chrono::milliseconds>(time));
}

// The cause of a failure, for the log line.
std::string FailureReason(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "нехватка памяти";
    } catch (const std::exception& error) {
        return ExceptionText(error);
    } catch (...) {
    }
    return "неизвестная ошибка";
}

}  // namespace

TerminalSession::TerminalSession(std::string portName, const DriverSettings& settings,
                                 RecordList& records, ProgressListener& progress,
                                 serial::LineFactory lineFactory)
    : records_(records),
      progress_(progress),
      machine_(settings, *this),
      quietTime_(AtLeast(kQuietCharacters * CharacterTime(settings), kQuietFloor)),
      settleLimit_(std::min<std::chrono::milliseconds>(
          AtLeast(kSettleFrames * (static_cast<int32_t>(wire::kMaxFrameData) + 2) *
                      CharacterTime(settings),
                  kSettleFloor),
          kSettleCeiling)),
      port_(std::move(lineFactory), std::move(portName), *this) {
    if (serial::ComPortNumber(port_.Name()) == 0) return;
    try {
        ProgramLine(settings);
    } catch (...) {
        port_.Close();
        throw;
    }
}

TerminalSession::~TerminalSession() {
    port_.Close();
}

// The port opens with every configured parameter (a kept one as its
// default), so a driver that refuses some other rate cannot make a valid
// configuration fail; then baud, data bits, stop bits and parity are
// programmed once more, one at a time, in this order, a kept one left as is.
void TerminalSession::ProgramLine(const DriverSettings& settings) {
    port_.Open(AtOpen(settings));
    LineSettings baud, dataBits, stopBits, parity;
    baud.baud = BaudOf(settings.baud);
    dataBits.dataBits = DataBitsOf(settings.dataBits);
    stopBits.stopBits = StopBitsOf(settings.stopBits);
    parity.parity = ParityOf(settings.parity);
    for (const LineSettings& one : {baud, dataBits, stopBits, parity}) port_.Configure(Only(one));
}

void TerminalSession::StartExchange() {
    WaitForQuietLine();
    std::lock_guard lock(openingMutex_);
    skipped_ = 0;
    held_.reset();
    settling_ = false;
    machine_.StartExchange();
}

// Drops what the OS holds, then every byte until none has come for the quiet
// time (or the limit has passed). A closed port ("COM0") waits for nothing:
// the ENQ fails as it always did.
void TerminalSession::WaitForQuietLine() {
    if (!port_.IsOpen()) return;
    const auto start = Clock::now();
    lastArrival_ = start.time_since_epoch().count();
    settling_ = true;
    port_.DropInput();
    for (;;) {
        const auto now = Clock::now();
        const auto last = Clock::time_point(Clock::duration(lastArrival_.load()));
        if (now - last >= quietTime_ || now - start >= settleLimit_ || port_.DeviceLost()) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(last + quietTime_ - now,
                                                              start + settleLimit_ - now));
    }
}

bool TerminalSession::SkipInOpening(uint8_t value) {
    if (machine_.State() != ProtocolMachine::kAwaitGreetingAck) return false;
    if (value == wire::ACK || skipped_ >= kOpeningSkipLimit) {
        held_.reset();
        return false;
    }
    ++skipped_;
    held_ = value;
    heldAt_ = Clock::now();
    return true;
}

void TerminalSession::SettleOpening() {
    std::lock_guard lock(openingMutex_);
    if (!held_ || Clock::now() - heldAt_ < quietTime_) return;
    const uint8_t value = *held_;
    held_.reset();
    if (machine_.State() != ProtocolMachine::kAwaitGreetingAck) return;
    try {
        machine_.ProcessByte(value);
    } catch (...) {
        // The end could not be reported (out of memory): it ends all the same.
        try {
            machine_.AbandonExchange();
        } catch (...) {
        }
    }
}

void TerminalSession::StopExchange() {
    machine_.StopExchange();
}

// Every byte of the batch is taken, even after a failure: a byte left in the
// ring would reach the machine one batch late, and every later one with it.
void TerminalSession::OnDataReceived(serial::ComPort& port, int32_t count) {
    int32_t taken = 0;
    std::exception_ptr failure;
    if (count > 0) lastArrival_ = Clock::now().time_since_epoch().count();
    try {
        while (taken < count) {
            const uint8_t value = port.TakeByte();
            ++taken;
            if (settling_) continue;  // the tail of an earlier exchange
            std::lock_guard lock(openingMutex_);
            if (SkipInOpening(value)) continue;
            machine_.ProcessByte(value);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) return;
    EndAfterFailure(failure);
    for (; taken < count; ++taken) port.TakeByte();
}

// The log line comes first, so whoever learns of the end finds it there.
void TerminalSession::EndAfterFailure(std::exception_ptr failure) {
    const uint32_t exchange = machine_.Exchange();
    if (exchange != failureLoggedFor_) {
        failureLoggedFor_ = exchange;
        try {
            WriteLog(3, std::string(ExchangeEndText(ExchangeEnd::kPcFailure)) + ": " +
                            FailureReason(failure));
        } catch (...) {
            // Out of memory for the line: the exchange ends all the same.
        }
    }
    try {
        machine_.AbandonExchange();
    } catch (...) {
        // Its end could not be reported; the machine has stopped all the same.
    }
}

void TerminalSession::OnPortFailure(std::string_view text) {
    WriteLog(3, text);
}

void TerminalSession::SendByte(uint8_t value) {
    port_.QueueByte(value);
}

void TerminalSession::SendBlock(const uint8_t* data, uint16_t count) {
    port_.QueueBlock(data, count);
}

void TerminalSession::Progress(const ProgressEvent& event) {
    if (event.kind == ProgressEvent::Kind::kRecordReceived) records_.Append(event.text, event.quantity);
    if (event.kind == ProgressEvent::Kind::kExchangeEnded &&
        event.end == ExchangeEnd::kTooManyRecords) {
        WriteLog(2, ExchangeEndText(event.end));
    }
    progress_.OnProgress(event);
}

void TerminalSession::ClearRecords() {
    records_.Clear();
}

}  // namespace pdt
