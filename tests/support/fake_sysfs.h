// A fake /dev and /sys in a scratch folder, with what Linux shows for its
// serial devices, for the tests of the port listing: serial::ListPorts takes
// it as its root, `pdt ports` through PDT_PORTS_ROOT. POSIX.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace pdt::testing {

class FakeSysfs {
  public:
    explicit FakeSysfs(const std::string& name)
        : root_(std::filesystem::temp_directory_path() /
                (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(root_);
    }
    ~FakeSysfs() { std::filesystem::remove_all(root_); }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::filesystem::path& Root() const { return root_; }

    // /dev/NAME, and its class entry whose device is `device`.
    void Tty(const std::string& name, const std::filesystem::path& device) {
        Touch(root_ / "dev" / name, "");
        Link(device, root_ / "sys/class/tty" / name / "device");
    }

    // An FTDI FT232R adapter on USB as ttyUSB0, with its stable by-id name.
    // `complete`: also its product and interface strings and the subsystem
    // link a current kernel has; without, the listing must find the USB
    // device by walking up.
    void FtdiAdapter(bool complete) {
        const std::filesystem::path usb = root_ / "sys/devices/pci0/usb1/1-2";
        Touch(usb / "idVendor", "0403\n");
        Touch(usb / "idProduct", "6001\n");
        Touch(usb / "manufacturer", "FTDI\n");
        Touch(usb / "serial", "A50285BI\n");
        const std::filesystem::path tty = usb / "1-2:1.0/ttyUSB0";
        std::filesystem::create_directories(tty);
        if (complete) {
            Touch(usb / "product", "FT232R USB UART\n");
            Touch(usb / "1-2:1.0/interface", "FT232R USB UART\n");
            Link(root_ / "sys/bus/usb-serial", tty / "subsystem");
        }
        Link(root_ / "sys/bus/usb-serial/drivers/ftdi_sio", tty / "driver");
        Tty("ttyUSB0", tty);
        std::filesystem::create_directories(root_ / "dev/serial/by-id");
        std::filesystem::create_symlink(
            "../../ttyUSB0",
            root_ / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    }

    // A directory link, its target and the link's folder made first.
    static void Link(const std::filesystem::path& target, const std::filesystem::path& link) {
        std::filesystem::create_directories(target);
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_directory_symlink(target, link);
    }
    static void Touch(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

  private:
    std::filesystem::path root_;
};

}  // namespace pdt::testing
