/*
 * Formats the PortDetails of DescribePorts for `pdt ports`. HardwareId builds pyserial's hwid
 * string, PortsText gives one readable line per device with its by-id links indented below, and
 * PortsJson gives an array whose keys follow pyserial's names. Both writers treat a port as a USB
 * one only when vid and pid are both present.
 */
#include "port_details.h"

#include <cstdio>

#include "record_format.h"

namespace pdt::cli {
namespace {

// Four lowercase hex digits of the low 16 bits: 0x403 gives "0403".
std::string Hex4(unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04x", value & 0xFFFF);
    return buffer;
}

}  // namespace

std::string HardwareId(const PortDetails& port) {
    // Without both USB ids the port counts as not on USB: its own hardware id, else "n/a".
    if (!port.vid || !port.pid) return port.hardwareId.empty() ? "n/a" : port.hardwareId;
    std::string text = "USB VID:PID=" + Hex4(*port.vid) + ":" + Hex4(*port.pid);
    if (!port.serialNumber.empty()) text += " SER=" + port.serialNumber;
    if (!port.location.empty()) text += " LOCATION=" + port.location;
    return text;
}

std::string PortsText(const std::vector<PortDetails>& ports) {
    std::string out;
    for (const auto& port : ports) {
        std::string facts;
        // Appends "label value" with ", " between facts and skips empty values; an empty label
        // adds the value alone.
        auto add = [&facts](const std::string& label, const std::string& value) {
            if (value.empty()) return;
            facts += (facts.empty() ? "" : ", ") + label + (label.empty() ? "" : " ") + value;
        };
        add("driver", port.driver);
        if (port.vid && port.pid) add("USB", Hex4(*port.vid) + ":" + Hex4(*port.pid));
        add("manufacturer", port.manufacturer);
        add("product", port.product);
        add("serial", port.serialNumber);
        // With no facts at all the description is shown instead, and with neither only the device
        // is printed.
        if (facts.empty()) facts = port.description;
        // Device and facts pass through TerminalSafe, so control bytes in names the system reports
        // cannot act on the terminal.
        out += TerminalSafe(port.device) + (facts.empty() ? "" : "  " + TerminalSafe(facts)) + "\n";
        for (const auto& link : port.byId) out += "    " + TerminalSafe(link) + "\n";
    }
    return out;
}

std::string PortsJson(const std::vector<PortDetails>& ports) {
    if (ports.empty()) return "[]\n";
    // Empty strings become JSON null, except description, which falls back to "n/a", and hwid,
    // which HardwareId never leaves empty.
    auto text = [](const std::string& value) {
        return value.empty() ? std::string("null") : JsonString(value);
    };
    auto number = [](const std::optional<unsigned>& value) {
        return value ? std::to_string(*value) : std::string("null");
    };
    std::string out = "[\n";
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortDetails& p = ports[i];
        std::string links;
        for (const auto& link : p.byId) links += (links.empty() ? "" : ", ") + JsonString(link);
        out += "  {\"device\": " + JsonString(p.device) + ", \"name\": " + text(p.name) +
               ", \"description\": " + text(p.description.empty() ? "n/a" : p.description) +
               ", \"hwid\": " + JsonString(HardwareId(p)) + ", \"vid\": " + number(p.vid) +
               ", \"pid\": " + number(p.pid) + ", \"serial_number\": " + text(p.serialNumber) +
               ", \"location\": " + text(p.location) + ", \"manufacturer\": " +
               text(p.manufacturer) + ", \"product\": " + text(p.product) +
               ", \"interface\": " + text(p.interface) + ", \"subsystem\": " + text(p.subsystem) +
               ", \"driver\": " + text(p.driver) + ", \"by_id\": [" + links + "]}" +
               (i + 1 < ports.size() ? ",\n" : "\n");
    }
    return out + "]\n";
}

}  // namespace pdt::cli
