// Serial ports on Windows: COMn opened through "\\.\COMn", so COM10 and up
// work too; a port counts as present when it opens, or when another program
// holds it. The list joins three sources: the Setup API's devices of the
// classes Ports and Modem (what Device Manager shows: the friendly name, the
// maker, the USB ids and serial number), the serial device map the system
// keeps (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: device -> COMn), and a probe of
// COM1 to COM50 for ports a driver entered in neither.
//
// setupapi.dll is loaded when the list is made, not linked: PDT.dll carries
// this code, and its imports stay the system DLLs it has always needed.
#include <windows.h>
// After windows.h, whose types it uses.
#include <setupapi.h>

#include <iterator>
#include <map>

#include "serial/port_info.h"
#include "platform/win32/utf16.h"

namespace pdt::serial {
namespace {

// The numbers probed when listing ports.
constexpr int kFirstListedPort = 1;
constexpr int kLastListedPort = 50;

// The device setup classes Ports (COM & LPT) and Modem.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID kModemClass = {
    0x4d36e96d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// The Setup API's calls this file uses, from a setupapi.dll loaded for the
// listing and released with it.
class SetupApi {
  public:
    SetupApi() : module_(LoadLibraryW(L"setupapi.dll")) {
        if (!module_) return;
        Bind(getClassDevs_, "SetupDiGetClassDevsW");
        Bind(enumDeviceInfo_, "SetupDiEnumDeviceInfo");
        Bind(getRegistryProperty_, "SetupDiGetDeviceRegistryPropertyW");
        Bind(getInstanceId_, "SetupDiGetDeviceInstanceIdW");
        Bind(openDevRegKey_, "SetupDiOpenDevRegKey");
        Bind(destroyList_, "SetupDiDestroyDeviceInfoList");
    }
    ~SetupApi() {
        if (module_) FreeLibrary(module_);
    }
    SetupApi(const SetupApi&) = delete;
    SetupApi& operator=(const SetupApi&) = delete;

    bool Usable() const {
        return getClassDevs_ && enumDeviceInfo_ && getRegistryProperty_ && getInstanceId_ &&
               openDevRegKey_ && destroyList_;
    }

    // Calls `each` with every present device of the class, its list and its data.
    template <class Each>
    void ForEachDevice(const GUID& setupClass, Each each) const {
        HDEVINFO list = getClassDevs_(&setupClass, nullptr, nullptr, DIGCF_PRESENT);
        if (list == INVALID_HANDLE_VALUE) return;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD index = 0; enumDeviceInfo_(list, index, &device); ++index) each(list, device);
        destroyList_(list);
    }

    // A text property (the first string of a multi-string one); empty when absent.
    std::wstring Property(HDEVINFO list, SP_DEVINFO_DATA& device, DWORD property) const {
        wchar_t buffer[512] = {};
        DWORD type = 0;
        if (!getRegistryProperty_(list, &device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                  sizeof buffer - sizeof(wchar_t), nullptr)) {
            return {};
        }
        if (type != REG_SZ && type != REG_MULTI_SZ) return {};
        return buffer;
    }

    std::wstring InstanceId(HDEVINFO list, SP_DEVINFO_DATA& device) const {
        wchar_t buffer[512] = {};
        if (!getInstanceId_(list, &device, buffer, static_cast<DWORD>(std::size(buffer)),
                            nullptr)) {
            return {};
        }
        return buffer;
    }

    // The device's "PortName" ("COM5", "LPT1"); empty when it has none.
    std::wstring PortName(HDEVINFO list, SP_DEVINFO_DATA& device) const {
        HKEY key = openDevRegKey_(list, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) return {};
        wchar_t buffer[64] = {};
        DWORD bytes = sizeof buffer - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                             reinterpret_cast<BYTE*>(buffer), &bytes);
        RegCloseKey(key);
        if (result != ERROR_SUCCESS || type != REG_SZ) return {};
        return buffer;
    }

  private:
    template <class Function>
    void Bind(Function*& function, const char* name) {
        function = reinterpret_cast<Function*>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    }

    HMODULE module_;
    decltype(SetupDiGetClassDevsW)* getClassDevs_ = nullptr;
    decltype(SetupDiEnumDeviceInfo)* enumDeviceInfo_ = nullptr;
    decltype(SetupDiGetDeviceRegistryPropertyW)* getRegistryProperty_ = nullptr;
    decltype(SetupDiGetDeviceInstanceIdW)* getInstanceId_ = nullptr;
    decltype(SetupDiOpenDevRegKey)* openDevRegKey_ = nullptr;
    decltype(SetupDiDestroyDeviceInfoList)* destroyList_ = nullptr;
};

// What the Setup API tells of the COM ports of one device class.
void AddSetupDevices(const SetupApi& api, const GUID& setupClass, std::map<int, PortInfo>& ports) {
    api.ForEachDevice(setupClass, [&](HDEVINFO list, SP_DEVINFO_DATA& device) {
        const auto number = ComPortNumber(WideToUtf8(api.PortName(list, device)));
        if (!number || *number <= 0) return;  // LPTn, or no port at all
        PortInfo& info = ports[*number];
        info.friendlyName = WideToUtf8(api.Property(list, device, SPDRP_FRIENDLYNAME));
        info.description = WideToUtf8(api.Property(list, device, SPDRP_DEVICEDESC));
        info.manufacturer = WideToUtf8(api.Property(list, device, SPDRP_MFG));
        info.driver = WideToUtf8(api.Property(list, device, SPDRP_SERVICE));
        info.location = WideToUtf8(api.Property(list, device, SPDRP_LOCATION_INFORMATION));
        ReadDeviceIds(WideToUtf8(api.InstanceId(list, device)),
                      WideToUtf8(api.Property(list, device, SPDRP_HARDWAREID)), info);
    });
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
        if (const auto number = ComPortNumber(WideToUtf8(port)); number && *number > 0) {
            ports[*number] = WideToUtf8(std::wstring(device, deviceLength));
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
    {
        const SetupApi api;
        if (api.Usable()) {
            AddSetupDevices(api, kPortsClass, byNumber);
            AddSetupDevices(api, kModemClass, byNumber);
        }
    }
    for (auto& [number, device] : MappedPorts()) {
        PortInfo& info = byNumber[number];
        if (info.description.empty()) info.description = "device " + device;
    }
    for (int number = kFirstListedPort; number <= kLastListedPort; ++number) {
        if (byNumber.count(number) == 0 && PortPresent(ComPortName(number))) byNumber[number];
    }
    std::vector<PortInfo> ports;
    for (auto& [number, info] : byNumber) {
        info.name = ComPortName(number);
        info.devicePath = DevicePath(info.name);
        ports.push_back(std::move(info));
    }
    return ports;
}

bool RequestLowLatency(const std::string& /*name*/, std::string& reason) {
    reason = "not supported on Windows";
    return false;
}

}  // namespace pdt::serial
