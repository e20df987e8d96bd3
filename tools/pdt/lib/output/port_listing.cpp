/*
 * Renders port facts for the ports command in two forms. PortsText joins the non-empty facts of
 * each port into one terminal-safe line with its aliases indented below. PortsJson builds one
 * spaced JsonObject per port in a fixed field order, turning empty strings and absent ids into
 * null via TextOrNull and NumberOrNull, and joins them with JsonLines. HardwareId is shared by the
 * JSON and composes the hwid string from the USB ids when both are known.
 */
#include "lib/output/port_listing.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "lib/output/json_writer.h"
#include "lib/text/utf8.h"

namespace pdt::cli {
namespace {

std::string Hex4(unsigned value) {
    char buffer[8];
    // Masks to 16 bits and pads to four lowercase digits: 0x403 becomes "0403".
    std::snprintf(buffer, sizeof buffer, "%04x", value & 0xFFFF);
    return buffer;
}

std::optional<std::string> TextOrNull(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<int64_t> NumberOrNull(const std::optional<uint16_t>& value) {
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace

std::string HardwareId(const serial::PortInfo& port) {
    // Both ids are needed for the USB form; otherwise the system id, or "n/a" when it is empty.
    if (!port.vendorId || !port.productId) return port.hardwareId.empty() ? "n/a" : port.hardwareId;
    std::string text = "USB VID:PID=" + Hex4(*port.vendorId) + ":" + Hex4(*port.productId);
    if (!port.serialNumber.empty()) text += " SER=" + port.serialNumber;
    if (!port.location.empty()) text += " LOCATION=" + port.location;
    return text;
}

std::string PortsText(const std::vector<serial::PortInfo>& ports) {
    std::string out;
    for (const serial::PortInfo& port : ports) {
        std::string facts;
        // Empty values are skipped and an empty label adds the value alone, e.g. "FT232R USB UART,
        // driver ftdi_sio, USB 0403:6001".
        auto add = [&facts](const std::string& label, const std::string& value) {
            if (value.empty()) return;
            facts += (facts.empty() ? "" : ", ") + label + (label.empty() ? "" : " ") + value;
        };
        add("", port.friendlyName);
        add("driver", port.driver);
        if (port.vendorId && port.productId) {
            add("USB", Hex4(*port.vendorId) + ":" + Hex4(*port.productId));
        }
        add("manufacturer", port.manufacturer);
        add("product", port.product);
        add("serial", port.serialNumber);
        // The description is used only when no other fact is known.
        if (facts.empty()) facts = port.description;
        // Names and facts come from the system, so they pass through TerminalSafe before printing.
        out += TerminalSafe(port.name) + (facts.empty() ? "" : "  " + TerminalSafe(facts)) + "\n";
        for (const auto& link : port.aliases) out += "    " + TerminalSafe(link) + "\n";
    }
    return out;
}

std::string PortsJson(const std::vector<serial::PortInfo>& ports) {
    std::vector<std::string> objects;
    for (const serial::PortInfo& p : ports) {
        JsonObject object(JsonObject::Style::kSpaced);
        // "name" is the last path part: "/dev/ttyUSB0" gives "ttyUSB0"; null when that part is
        // empty.
        object.String("device", p.name)
            .OptionalString("name", TextOrNull(std::filesystem::path(p.name).filename().string()))
            .String("description", p.description.empty() ? "n/a" : p.description)
            .String("hwid", HardwareId(p))
            .OptionalNumber("vid", NumberOrNull(p.vendorId))
            .OptionalNumber("pid", NumberOrNull(p.productId))
            .OptionalString("serial_number", TextOrNull(p.serialNumber))
            .OptionalString("location", TextOrNull(p.location))
            .OptionalString("manufacturer", TextOrNull(p.manufacturer))
            .OptionalString("product", TextOrNull(p.product))
            .OptionalString("interface", TextOrNull(p.usbInterface))
            .OptionalString("friendly_name", TextOrNull(p.friendlyName))
            .OptionalString("subsystem", TextOrNull(p.subsystem))
            .OptionalString("driver", TextOrNull(p.driver))
            .Strings("by_id", p.aliases);
        objects.push_back(object.Text());
    }
    return JsonLines(objects);
}

}  // namespace pdt::cli
