// Serial ports on Windows: COMn opened through "\\.\COMn", so COM10 and up
// work too; a port counts as present when it opens, or when another program
// holds it.
#include <windows.h>

#include "serial/port_info.h"

namespace pdt::serial {
namespace {

// The numbers probed when listing ports.
constexpr int kFirstListedPort = 1;
constexpr int kLastListedPort = 50;

std::wstring WideDevicePath(std::string_view name) {
    const std::string path = DevicePath(name);
    return std::wstring(path.begin(), path.end());  // port names are ASCII
}

}  // namespace

std::string DevicePath(std::string_view name) {
    if (const auto number = ComPortNumber(name)) return "\\\\.\\" + ComPortName(*number);
    return std::string(name);
}

bool PortPresent(std::string_view name) {
    if (ComPortNumber(name) == 0) return false;
    HANDLE handle =
        CreateFileW(WideDevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return true;
    }
    // A port that another program holds is there all the same. Windows'
    // serial driver refuses the second open with access denied; Wine's file
    // layer with a sharing violation.
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

std::vector<PortInfo> ListPorts(const std::string& /*root*/) {
    std::vector<PortInfo> ports;
    for (int number = kFirstListedPort; number <= kLastListedPort; ++number) {
        const std::string name = ComPortName(number);
        if (PortPresent(name)) ports.push_back({name, {}, {}});
    }
    return ports;
}

bool RequestLowLatency(const std::string& /*name*/, std::string& reason) {
    reason = "not supported on Windows";
    return false;
}

}  // namespace pdt::serial
