// The line parameters of a serial port, as values.
//
// A field left empty means "leave this parameter as the port has it"; each
// line backend maps the values to its OS (the DCB on Windows, termios
// elsewhere) and refuses what the OS cannot do.
#pragma once

#include <cstdint>
#include <optional>

namespace pdt::serial {

// The codes are the Win32 ones (NOPARITY .. SPACEPARITY); a code outside them
// is passed on to the OS, which refuses it.
enum class Parity : uint8_t { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };

enum class StopBits : uint8_t { kOne, kOneAndHalf, kTwo };

// Every field has an initializer, so `{.baud = 9600}` names one field alone.
struct LineSettings {
    std::optional<uint32_t> baud{};     // bits per second
    std::optional<uint8_t> dataBits{};  // bits per character
    std::optional<Parity> parity{};
    std::optional<StopBits> stopBits{};
    std::optional<bool> requestToSend{};  // RTS held on (true) or off

    bool operator==(const LineSettings&) const = default;
};

}  // namespace pdt::serial
