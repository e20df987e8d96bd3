#include "session/terminal_session.h"

#include <algorithm>
#include <exception>
#include <new>
#include <thread>

#include "core/log/log.h"
#include "core/protocol/protocol_wire.h"
#include "platform/system_text.h"
#include "session/line_program.h"

namespace pdt {
namespace {

using Clock = std::chrono::steady_clock;

// The session's clock as the clean start counts time.
CleanStart::Time Now() {
    return std::chrono::floor<CleanStart::Time>(Clock::now().time_since_epoch());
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
      cleanStart_(settings),
      port_(std::move(lineFactory), std::move(portName), *this) {
    OpenLine(port_, settings);
}

TerminalSession::~TerminalSession() {
    port_.Close();
}

// Drops what the OS holds, then every byte until none has come for the quiet
// time (or the limit has passed); then the ENQ, under the same lock, so no
// byte slips between the quiet line and the new exchange. A closed port
// ("COM0") waits for nothing: the ENQ fails as it always did.
void TerminalSession::StartExchange() {
    std::unique_lock lock(openingMutex_);
    cleanStart_.Begin(Now());
    if (port_.IsOpen()) {
        port_.DropInput();
        while (!cleanStart_.Settled(Now()) && !port_.DeviceLost()) {
            const auto due = Clock::time_point(
                std::chrono::duration_cast<Clock::duration>(cleanStart_.SettleDue()));
            lock.unlock();
            std::this_thread::sleep_until(due);
            lock.lock();
        }
    }
    cleanStart_.EndSettling();
    machine_.StartExchange();
}

void TerminalSession::SettleOpening() {
    std::lock_guard lock(openingMutex_);
    const auto held = cleanStart_.TakeDueHeldByte(Now());
    if (!held || machine_.State() != ProtocolMachine::kAwaitGreetingAck) return;
    try {
        machine_.ProcessByte(*held);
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
    const auto now = Now();
    if (count > 0) {
        std::lock_guard lock(openingMutex_);
        cleanStart_.Arrived(now);
    }
    try {
        while (taken < count) {
            const uint8_t value = port.TakeByte();
            ++taken;
            std::lock_guard lock(openingMutex_);
            if (cleanStart_.Settling()) continue;  // the tail of an earlier exchange
            if (machine_.State() == ProtocolMachine::kAwaitGreetingAck &&
                cleanStart_.Skip(value, now)) {
                continue;
            }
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
