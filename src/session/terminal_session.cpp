#include "session/terminal_session.h"

namespace pdt {
namespace {

LineParams ConfiguredParams(const DriverSettings& settings) {
    return {settings.baud, static_cast<uint8_t>(settings.dataBits),
            static_cast<uint8_t>(settings.stopBits), static_cast<uint8_t>(settings.parity)};
}

}  // namespace

TerminalSession::TerminalSession(const DriverSettings& settings, RecordList& results, ProgressSink& progress,
                 serial::LineFactory lineFactory)
    : ComPort(std::move(lineFactory), static_cast<uint16_t>(settings.portNumber & 0xFFFF),
               ConfiguredParams(settings), DeferOpen{}),
      results_(results),
      progress_(progress),
      machine_(settings, *this) {
    if (PortNumber() == 0) return;
    // The port is opened with the configured parameters, so a driver that
    // refuses some other rate cannot make a valid configuration fail; the
    // setters then program each parameter once more, in this order.
    Open();
    SetBaud(settings.baud);
    SetDataBits(static_cast<uint8_t>(settings.dataBits));
    SetStopBits(static_cast<uint8_t>(settings.stopBits));
    SetParity(static_cast<uint8_t>(settings.parity));
}

TerminalSession::~TerminalSession() {
    Close();
}

void TerminalSession::StartExchange() {
    machine_.StartExchange();
}

void TerminalSession::StopExchange() {
    machine_.StopExchange();
}

void TerminalSession::DataReceived(int32_t count) {
    for (int32_t i = 0; i < count; ++i) machine_.ProcessByte(GetChar());
}

void TerminalSession::SendByte(uint8_t value) {
    PutChar(value);
}

void TerminalSession::SendBlock(const uint8_t* data, uint16_t count) {
    PutBlock(data, count);
}

void TerminalSession::Log(uint32_t exchange, std::string_view label, std::string_view payload) {
    progress_.ProgressLine(exchange, label, payload);
}

void TerminalSession::AppendRecord(std::string_view barcode, std::string_view quantity) {
    results_.Append(barcode, quantity);
}

void TerminalSession::ClearRecords() {
    results_.Clear();
}

}  // namespace pdt
