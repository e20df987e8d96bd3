// Serial devices on Linux: /dev/ttyS*, ttyUSB*, ttyACM*, with their stable
// /dev/serial/by-id names and what sysfs tells about each, read the way
// pyserial's list_ports reads it: the tty's device, its subsystem, the USB
// interface and device above it.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "serial/port_info.h"

namespace fs = std::filesystem;

namespace pdt::serial {
namespace {

// How far above a tty's device the USB device that carries the ids may sit.
constexpr int kMaxUsbDepth = 6;

bool IsSerialName(const std::string& name) {
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
        size_t n = std::strlen(prefix);
        if (name.size() > n && name.compare(0, n, prefix) == 0 &&
            std::all_of(name.begin() + static_cast<long>(n), name.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
    }
    return false;
}

std::string ReadFirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string LinkName(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

std::optional<uint16_t> HexId(const fs::path& file) {
    const std::string text = ReadFirstLine(file);
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(std::stoul(text, nullptr, 16));
}

// The legacy 8250 driver registers ttyS0..ttyS31 whether or not a UART is
// there; a port without hardware reports type 0 ("unknown").
bool HasHardware(const fs::path& ttyClass, const std::string& name) {
    if (name.rfind("ttyS", 0) != 0) return true;
    std::string type = ReadFirstLine(ttyClass / "type");
    return !type.empty() && type != "0";
}

// The USB interface a tty hangs off: the subsystem says where it is; without
// a subsystem link to go by, it is the first device above that has the USB
// device's ids next to it. Empty for a device that is not on USB.
fs::path UsbInterface(const fs::path& device, const std::string& subsystem) {
    if (subsystem == "usb-serial") return device.parent_path();
    if (subsystem == "usb") return device;
    std::error_code ec;
    fs::path dir = device;
    for (int depth = 0; depth < kMaxUsbDepth && dir.has_relative_path();
         ++depth, dir = dir.parent_path()) {
        if (fs::exists(dir.parent_path() / "idVendor", ec)) return dir;
        if (fs::exists(dir / "idVendor", ec)) break;
    }
    return {};
}

// Everything sysfs tells of the tty `port.name`, in one walk up its devices.
void ReadSysfs(const std::string& root, PortInfo& port) {
    const std::string tty = fs::path(port.name).filename().string();
    std::error_code ec;
    fs::path device = fs::canonical(fs::path(root + "/sys/class/tty") / tty / "device", ec);
    port.description = tty;
    if (ec) return;
    port.subsystem = LinkName(device / "subsystem");
    // A tty on the serial core's own bus ("port" devices, since Linux 6.5):
    // the driver is that of the controller two levels up.
    if (port.subsystem == "serial-base") {
        device = device.parent_path().parent_path();
        if (std::string above = LinkName(device / "subsystem"); !above.empty()) {
            port.subsystem = above;
        }
    }
    port.driver = LinkName(device / "driver");
    if (port.subsystem == "pnp") port.hardwareId = ReadFirstLine(device / "id");

    const fs::path interface = UsbInterface(device, port.subsystem);
    if (interface.empty()) return;
    const fs::path usb = interface.parent_path();
    port.vendorId = HexId(usb / "idVendor");
    port.productId = HexId(usb / "idProduct");
    port.serialNumber = ReadFirstLine(usb / "serial");
    port.manufacturer = ReadFirstLine(usb / "manufacturer");
    port.product = ReadFirstLine(usb / "product");
    port.usbInterface = ReadFirstLine(interface / "interface");
    port.location = interface.filename().string();
    if (!port.product.empty()) port.description = port.product;
    if (!port.usbInterface.empty()) port.description += " - " + port.usbInterface;
}

// by-id link target (resolved, e.g. /dev/ttyUSB0) -> the link names.
std::map<std::string, std::vector<std::string>> StableNames(const std::string& root) {
    std::map<std::string, std::vector<std::string>> names;
    std::error_code ec;
    fs::path byId = fs::path(root + "/dev/serial/by-id");
    for (const auto& entry : fs::directory_iterator(byId, ec)) {
        fs::path target = fs::read_symlink(entry.path(), ec);
        if (ec) continue;
        std::string device = "/dev/" + target.filename().string();
        names[device].push_back("/dev/serial/by-id/" + entry.path().filename().string());
    }
    for (auto& [device, links] : names) std::sort(links.begin(), links.end());
    return names;
}

}  // namespace

std::string DevicePath(std::string_view name) {
    if (const auto number = ComPortNumber(name)) return "/dev/ttyS" + std::to_string(*number - 1);
    return std::string(name);
}

bool PortPresent(std::string_view name) {
    std::error_code ec;
    return fs::exists(DevicePath(name), ec);
}

std::vector<PortInfo> ListPorts(const std::string& root) {
    std::vector<PortInfo> ports;
    auto stable = StableNames(root);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(root + "/dev"), ec)) {
        std::string name = entry.path().filename().string();
        if (!IsSerialName(name)) continue;
        if (!HasHardware(fs::path(root + "/sys/class/tty") / name, name)) continue;
        PortInfo info;
        info.name = "/dev/" + name;
        info.devicePath = info.name;
        ReadSysfs(root, info);
        if (auto it = stable.find(info.name); it != stable.end()) info.aliases = it->second;
        ports.push_back(std::move(info));
    }
    // ttyS2 before ttyS10: by prefix, then by number.
    auto key = [](const std::string& device) {
        size_t digits = device.find_last_not_of("0123456789") + 1;
        return std::make_pair(device.substr(0, digits), std::stoul(device.substr(digits)));
    };
    std::sort(ports.begin(), ports.end(),
              [&](const auto& a, const auto& b) { return key(a.name) < key(b.name); });
    return ports;
}

bool RequestLowLatency(const std::string& name, std::string& reason) {
    int fd = open(DevicePath(name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    serial_struct serial{};
    bool done = false;
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0) {
        reason = std::strerror(errno);
    } else if (serial.flags & ASYNC_LOW_LATENCY) {
        done = true;
    } else {
        serial.flags |= ASYNC_LOW_LATENCY;
        done = ioctl(fd, TIOCSSERIAL, &serial) == 0;
        if (!done) reason = std::strerror(errno);
    }
    close(fd);
    return done;
}

}  // namespace pdt::serial
