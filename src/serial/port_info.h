// Serial ports by name: what a port is called, which device it opens, which
// ports this computer has.
//
// A port's name is what messages show and what a user types: "COM4" on
// Windows, a device path such as "/dev/ttyUSB0" elsewhere. The driver's
// settings number their port (n of COMn); ComPortName and ComPortNumber turn
// that number into a name and back. On POSIX a COMn name stands for
// /dev/ttyS<n-1>, so the same settings work on both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdt::serial {

// What the system tells of one port, as QSerialPortInfo has it, with what
// pyserial's list_ports adds for a USB device. A field the system does not
// tell stays empty.
struct PortInfo {
    std::string name;            // what a user types and opens: COM3, /dev/ttyUSB0
    std::string devicePath;      // what the OS opens: \\.\COM3, /dev/ttyUSB0
    std::string description;     // the product, or what the system calls the device
    std::string friendlyName;    // Windows' name for it: "USB Serial Port (COM5)"
    std::string manufacturer;
    std::string product;
    std::optional<uint16_t> vendorId, productId;  // USB ids
    std::string serialNumber;
    std::string driver;          // ftdi_sio, cdc_acm, serial8250; FTDIBUS, usbser
    std::string subsystem;       // Linux: usb-serial, usb, pnp, platform ...
    std::string usbInterface;    // the USB interface's name
    std::string location;        // where on the bus: 1-2:1.0
    std::string hardwareId;      // a device not on USB: its id (PNP0501)
    std::vector<std::string> aliases;  // stable names: /dev/serial/by-id/...
};

// What a Windows device's instance id and hardware id tell of a USB
// device, as pyserial reads them: the vendor and product ids ("VID_0403",
// "PID_6001"), and the serial number the instance id carries
// ("USB\VID_0403&PID_6001\A50285BI": a last part without '&'; FTDI's own
// bus, "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000": the third '+' part, less
// the letter of the chip's port). A device with no USB ids keeps its
// hardware id as `hardwareId`.
void ReadDeviceIds(std::string_view instanceId, std::string_view hardwareId, PortInfo& info);

// "COM<number>".
std::string ComPortName(int number);
// n for a name "COMn" (also "\\.\COMn"), nothing for any other name.
std::optional<int> ComPortNumber(std::string_view name);

// What the OS opens for a port name: "\\.\COM4" on Windows; on POSIX the
// name itself, or /dev/ttyS<n-1> for "COMn".
std::string DevicePath(std::string_view name);

// True when the port exists, also when another program holds it open.
bool PortPresent(std::string_view name);

// The ports of this computer, sorted by name (COM2 before COM10, ttyS2 before
// ttyS10), with what the system tells of each: on Linux from sysfs, on
// Windows from the Setup API and the serial device map. On POSIX `root`
// prefixes every system path looked at ("" for the real system; tests pass a
// fake tree).
std::vector<PortInfo> ListPorts(const std::string& root = "");

// Asks a USB-serial adapter for low-latency mode (its latency timer otherwise
// delays every frame, 16 ms on common adapters). Best effort: false, with the
// reason, when the device does not support or refuses it.
bool RequestLowLatency(const std::string& name, std::string& reason);

}  // namespace pdt::serial
