// What `pdt ports` tells of each serial port (serial::PortInfo): a line per
// port for people, and JSON in the fields pyserial's list_ports uses (so
// scripts that know those find their way), plus the driver and the stable
// /dev/serial/by-id names.
#pragma once

#include <string>
#include <vector>

#include "serial/port_info.h"

namespace pdt::cli {

// pyserial's hwid: "USB VID:PID=0403:6001 SER=A50285BI LOCATION=1-2:1.0", or
// for a device that is not on USB its id, or "n/a".
std::string HardwareId(const serial::PortInfo& port);

// One line per port (its name, then what the system calls it and knows of
// it) and its stable names indented below.
std::string PortsText(const std::vector<serial::PortInfo>& ports);
// A JSON array of one object per port; a field the system does not tell is null.
std::string PortsJson(const std::vector<serial::PortInfo>& ports);

}  // namespace pdt::cli
