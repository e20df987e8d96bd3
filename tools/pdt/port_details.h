// What `pdt ports` tells of each serial device, in the fields pyserial's
// list_ports uses (so scripts that know those find their way), plus the
// driver of the device behind the tty and its stable /dev/serial/by-id names.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pdt::cli {

struct PortDetails {
    std::string device;                // /dev/ttyUSB0, COM3
    std::string name;                  // ttyUSB0
    std::vector<std::string> byId;     // /dev/serial/by-id/... links to it
    std::string subsystem;             // usb-serial, usb, pnp, platform ... (sysfs)
    std::string driver;                // ftdi_sio, cdc_acm, serial8250
    std::optional<unsigned> vid, pid;  // USB vendor and product ids
    std::string serialNumber, manufacturer, product, interface, location;
    std::string description;           // the product, or what the system says
    std::string hardwareId;            // a device that is not on USB: its id (PNP0501)
};

// The serial devices present. On Linux from sysfs under `root` ("" for the
// real system), on Windows the COM ports.
std::vector<PortDetails> DescribePorts(const std::string& root = "");

// pyserial's hwid: "USB VID:PID=0403:6001 SER=A50285BI LOCATION=1-2:1.0", or
// for a device that is not on USB its id, or "n/a".
std::string HardwareId(const PortDetails& port);

// One line per device and its stable names indented below; a JSON array.
std::string PortsText(const std::vector<PortDetails>& ports);
std::string PortsJson(const std::vector<PortDetails>& ports);

}  // namespace pdt::cli
