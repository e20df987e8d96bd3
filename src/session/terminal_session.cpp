#include "session/terminal_session.h"

#include "core/log/log.h"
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

}  // namespace

TerminalSession::TerminalSession(std::string portName, const DriverSettings& settings,
                                 RecordList& records, ProgressListener& progress,
                                 serial::LineFactory lineFactory)
    : records_(records),
      progress_(progress),
      machine_(settings, *this),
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
    machine_.StartExchange();
}

void TerminalSession::StopExchange() {
    machine_.StopExchange();
}

void TerminalSession::OnDataReceived(ComPort& port, int32_t count) {
    for (int32_t i = 0; i < count; ++i) machine_.ProcessByte(port.GetChar());
}

void TerminalSession::OnPortFailure(std::string_view text) {
    WriteLog(3, text);
}

void TerminalSession::SendByte(uint8_t value) {
    port_.PutChar(value);
}

void TerminalSession::SendBlock(const uint8_t* data, uint16_t count) {
    port_.PutBlock(data, count);
}

void TerminalSession::Progress(const ProgressEvent& event) {
    if (event.kind == ProgressEvent::Kind::kRecordReceived) records_.Append(event.text, event.quantity);
    progress_.OnProgress(event);
}

void TerminalSession::ClearRecords() {
    records_.Clear();
}

}  // namespace pdt
