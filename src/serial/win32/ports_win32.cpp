// Serial ports on Windows: COMn opened through "\\.\COMn", so COM10 and up
// work too; a port counts as present when it opens, or when another program
// holds it. The list comes from the serial device map the system keeps
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: device -> COMn), joined with a probe of
// COM1 to COM50 for ports a driver did not enter there.
#include <windows.h>

#include <iterator>
#include <map>

#include "serial/port_info.h"

namespace pdt::serial {
namespace {

// The numbers probed when listing ports.
constexpr int kFirstListedPort = 1;
constexpr int kLastListedPort = 50;

std::string Narrow(const std::wstring& text) {
    std::string ascii;
    for (const wchar_t c : text) ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return ascii;
}

// COM number -> the system's device name, from the serial device map.
std::map<int, std::string> MappedPorts() {
    std::map<int, std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t device[256];
        wchar_t port[64];
        DWORD deviceLength = static_cast<DWORD>(std::size(device));
        DWORD portBytes = sizeof port - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, device, &deviceLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(port), &portBytes);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        port[portBytes / sizeof(wchar_t)] = L'\0';
        if (const auto number = ComPortNumber(Narrow(port)); number && *number > 0) {
            ports[*number] = Narrow(std::wstring(device, deviceLength));
        }
    }
    RegCloseKey(key);
    return ports;
}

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
    std::map<int, PortInfo> byNumber;
    for (auto& [number, device] : MappedPorts()) {
        byNumber[number] = {ComPortName(number), {}, "device " + device};
    }
    for (int number = kFirstListedPort; number <= kLastListedPort; ++number) {
        if (byNumber.count(number) == 0 && PortPresent(ComPortName(number))) {
            byNumber[number] = {ComPortName(number), {}, {}};
        }
    }
    std::vector<PortInfo> ports;
    for (auto& [number, info] : byNumber) ports.push_back(std::move(info));
    return ports;
}

bool RequestLowLatency(const std::string& /*name*/, std::string& reason) {
    reason = "not supported on Windows";
    return false;
}

}  // namespace pdt::serial
