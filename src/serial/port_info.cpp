#include "serial/port_info.h"

#include <charconv>

namespace pdt::serial {

std::string ComPortName(int number) {
    return "COM" + std::to_string(number);
}

std::optional<int> ComPortNumber(std::string_view name) {
    constexpr std::string_view kDevicePrefix = "\\\\.\\";
    if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) name.remove_prefix(kDevicePrefix.size());
    if (name.size() < 4 || name.substr(0, 3) != "COM") return std::nullopt;
    int number = 0;
    const char* end = name.data() + name.size();
    const auto result = std::from_chars(name.data() + 3, end, number);
    if (result.ec != std::errc() || result.ptr != end || number < 0) return std::nullopt;
    return number;
}

}  // namespace pdt::serial
