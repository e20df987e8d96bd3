// Serial ports by name: what a port is called, which device it opens, which
// ports this computer has.
//
// A port's name is what messages show and what a user types: "COM4" on
// Windows, a device path such as "/dev/ttyUSB0" elsewhere. The driver's
// settings number their port (n of COMn); ComPortName and ComPortNumber turn
// that number into a name and back. On POSIX a COMn name stands for
// /dev/ttyS<n-1>, so the same settings work on both.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdt::serial {

struct PortInfo {
    std::string name;                  // what to open: COM3, /dev/ttyUSB0
    std::vector<std::string> aliases;  // stable names: /dev/serial/by-id/...
    std::string description;           // what the system knows: driver, USB ids, maker
};

// "COM<number>".
std::string ComPortName(int number);
// n for a name "COMn" (also "\\.\COMn"), nothing for any other name.
std::optional<int> ComPortNumber(std::string_view name);

// What the OS opens for a port name: "\\.\COM4" on Windows; on POSIX the
// name itself, or /dev/ttyS<n-1> for "COMn".
std::string DevicePath(std::string_view name);

// True when the port exists, also when another program holds it open.
bool PortPresent(std::string_view name);

// The ports of this computer, sorted by name. On POSIX `root` prefixes every
// system path looked at ("" for the real system; tests pass a fake tree).
std::vector<PortInfo> ListPorts(const std::string& root = "");

// Asks a USB-serial adapter for low-latency mode (its latency timer otherwise
// delays every frame, 16 ms on common adapters). Best effort: false, with the
// reason, when the device does not support or refuses it.
bool RequestLowLatency(const std::string& name, std::string& reason);

}  // namespace pdt::serial
