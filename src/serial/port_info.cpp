/*
 * Reads USB vendor and product ids and serial numbers out of Windows device id strings, and turns
 * COM port numbers into names and back. ReadDeviceIds looks in the instance id first and falls
 * back to the hardware id. It keeps the hardware id only when no vendor id turns up.
 */
#include "serial/port_info.h"

#include <cctype>
#include <charconv>

namespace pdt::serial {
namespace {

// The four hex digits after `tag` ("VID_") in a device id, case aside.
std::optional<uint16_t> IdAfter(std::string_view id, std::string_view tag) {
    std::string upper(id);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t at = upper.find(tag);
    // Four characters must follow the tag, so "VID_040" at the end of the id gives nothing.
    if (at == std::string::npos || at + tag.size() + 4 > upper.size()) return std::nullopt;
    uint16_t value = 0;
    const char* digits = upper.data() + at + tag.size();
    const auto result = std::from_chars(digits, digits + 4, value, 16);
    // All four characters must be hex digits: "VID_04G3" stops at G and gives nothing.
    if (result.ec != std::errc() || result.ptr != digits + 4) return std::nullopt;
    return value;
}

std::string SerialNumberOf(std::string_view instanceId) {
    const size_t first = instanceId.find('\\');
    if (first == std::string_view::npos) return {};
    const size_t second = instanceId.find('\\', first + 1);
    const std::string_view bus = instanceId.substr(0, first);
    const std::string_view middle = instanceId.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    if (bus == "FTDIBUS") {
        const size_t plus = middle.rfind('+');
        // At least one character must sit between the last '+' and the trailing port letter.
        if (plus == std::string_view::npos || middle.size() - plus < 3) return {};
        // From "VID_0403+PID_6001+A50285BIA" this takes the text after the last '+' less its last
        // letter, giving "A50285BI".
        return std::string(middle.substr(plus + 1, middle.size() - plus - 2));
    }
    if (bus != "USB" || second == std::string_view::npos) return {};
    const std::string_view last = instanceId.substr(second + 1);
    // A last part holding '&' is an id the system made up, not a serial number.
    if (last.empty() || last.find('&') != std::string_view::npos) return {};
    return std::string(last);
}

}  // namespace

void ReadDeviceIds(std::string_view instanceId, std::string_view hardwareId, PortInfo& info) {
    info.vendorId = IdAfter(instanceId, "VID_");
    info.productId = IdAfter(instanceId, "PID_");
    if (!info.vendorId) info.vendorId = IdAfter(hardwareId, "VID_");
    if (!info.productId) info.productId = IdAfter(hardwareId, "PID_");
    info.serialNumber = SerialNumberOf(instanceId);
    if (!info.vendorId) info.hardwareId = std::string(hardwareId);
}

std::string ComPortName(int number) {
    return "COM" + std::to_string(number);
}

std::optional<int> ComPortNumber(std::string_view name) {
    constexpr std::string_view kDevicePrefix = "\\\\.\\";
    if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) name.remove_prefix(kDevicePrefix.size());
    // Four characters at least, so "COM" must be followed by a digit.
    if (name.size() < 4 || name.substr(0, 3) != "COM") return std::nullopt;
    int number = 0;
    const char* end = name.data() + name.size();
    const auto result = std::from_chars(name.data() + 3, end, number);
    // Rejects trailing text ("COM3x") and a sign ("COM-1", which from_chars reads as -1).
    if (result.ec != std::errc() || result.ptr != end || number < 0) return std::nullopt;
    return number;
}

}  // namespace pdt::serial
