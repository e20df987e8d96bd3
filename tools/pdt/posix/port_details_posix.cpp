// The serial devices from sysfs, read the way pyserial's list_ports reads it:
// the tty's device, its subsystem, the USB interface and device above it.
#include <filesystem>
#include <fstream>

#include "../port_details.h"
#include "serial/port_info.h"

namespace pdt::cli {
namespace {

namespace fs = std::filesystem;

std::string ReadLine(const fs::path& file) {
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

std::optional<unsigned> HexId(const fs::path& file) {
    const std::string text = ReadLine(file);
    if (text.empty()) return std::nullopt;
    try {
        return static_cast<unsigned>(std::stoul(text, nullptr, 16));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ReadSysfs(const std::string& root, PortDetails& port) {
    std::error_code ec;
    fs::path device = fs::canonical(fs::path(root + "/sys/class/tty") / port.name / "device", ec);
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
    if (port.subsystem == "pnp") port.hardwareId = ReadLine(device / "id");

    fs::path interface;
    if (port.subsystem == "usb-serial") {
        interface = device.parent_path();
    } else if (port.subsystem == "usb") {
        interface = device;
    } else {
        // No subsystem link to go by: the USB device is the first one above
        // that has ids.
        for (fs::path dir = device; dir.has_relative_path(); dir = dir.parent_path()) {
            if (fs::exists(dir.parent_path() / "idVendor", ec)) {
                interface = dir;
                break;
            }
            if (fs::exists(dir / "idVendor", ec)) break;
        }
    }
    if (interface.empty()) {
        port.description = port.name;
        return;
    }
    const fs::path usb = interface.parent_path();
    port.vid = HexId(usb / "idVendor");
    port.pid = HexId(usb / "idProduct");
    port.serialNumber = ReadLine(usb / "serial");
    port.manufacturer = ReadLine(usb / "manufacturer");
    port.product = ReadLine(usb / "product");
    port.interface = ReadLine(interface / "interface");
    port.location = interface.filename().string();
    port.description = !port.product.empty() ? port.product : port.name;
    if (!port.interface.empty()) port.description += " - " + port.interface;
}

}  // namespace

std::vector<PortDetails> DescribePorts(const std::string& root) {
    std::vector<PortDetails> ports;
    for (const auto& info : serial::ListPorts(root)) {
        PortDetails port;
        port.device = info.name;
        port.name = fs::path(info.name).filename().string();
        port.byId = info.aliases;
        ReadSysfs(root, port);
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace pdt::cli
