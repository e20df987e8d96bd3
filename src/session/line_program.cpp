#include "session/line_program.h"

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

void ProgramLine(serial::ComPort& port, const DriverSettings& settings) {
    port.Open(AtOpen(settings));
    LineSettings baud, dataBits, stopBits, parity;
    baud.baud = BaudOf(settings.baud);
    dataBits.dataBits = DataBitsOf(settings.dataBits);
    stopBits.stopBits = StopBitsOf(settings.stopBits);
    parity.parity = ParityOf(settings.parity);
    for (const LineSettings& one : {baud, dataBits, stopBits, parity}) port.Configure(Only(one));
}

void ReprogramLine(serial::ComPort& port, const DriverSettings& settings) {
    port.Configure(AtOpen(settings));
}

void OpenLine(serial::ComPort& port, const DriverSettings& settings) {
    if (serial::ComPortNumber(port.Name()) == 0) return;
    try {
        ProgramLine(port, settings);
    } catch (...) {
        port.Close();
        throw;
    }
}

}  // namespace pdt
