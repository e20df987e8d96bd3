// Whole runs of `pdt ports` over a fake /dev and /sys (PDT_PORTS_ROOT): what
// Linux shows for an on-board UART behind the serial core's own bus and for a
// USB-serial adapter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.h"

namespace pdt::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class PortsCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("pdt-cli-ports-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        for (const char* bus : {"serial-base", "pnp", "usb-serial", "usb"}) {
            fs::create_directories(root_ / "sys/bus" / bus);
        }
        // ttyS0: a "port" device on serial-base, under the PNP UART.
        fs::path pnp = root_ / "sys/devices/pnp0/00:00";
        fs::path port = pnp / "00:00:0/00:00:0.0";
        fs::create_directories(port);
        Link(root_ / "sys/bus/serial-base", port / "subsystem");
        Link(root_ / "sys/bus/serial-base/drivers/port", port / "driver");
        Link(root_ / "sys/bus/pnp", pnp / "subsystem");
        Link(root_ / "sys/bus/pnp/drivers/serial", pnp / "driver");
        Touch(pnp / "id", "PNP0501\n");
        Tty("ttyS0", port);
        Touch(root_ / "sys/class/tty/ttyS0/type", "4\n");
        // ttyUSB0: an FTDI adapter.
        fs::path usb = root_ / "sys/devices/pci0/usb1/1-2";
        Touch(usb / "idVendor", "0403\n");
        Touch(usb / "idProduct", "6001\n");
        Touch(usb / "manufacturer", "FTDI\n");
        Touch(usb / "product", "FT232R USB UART\n");
        Touch(usb / "serial", "A50285BI\n");
        Touch(usb / "1-2:1.0/interface", "FT232R USB UART\n");
        fs::path tty = usb / "1-2:1.0/ttyUSB0";
        fs::create_directories(tty);
        Link(root_ / "sys/bus/usb-serial", tty / "subsystem");
        Link(root_ / "sys/bus/usb-serial/drivers/ftdi_sio", tty / "driver");
        Tty("ttyUSB0", tty);
        fs::create_directories(root_ / "dev/serial/by-id");
        fs::create_symlink("../../ttyUSB0",
                           root_ / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        ::setenv("PDT_PORTS_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("PDT_PORTS_ROOT");
        fs::remove_all(root_);
    }
    void Tty(const std::string& name, const fs::path& device) {
        Touch(root_ / "dev" / name, "");
        fs::create_directories(root_ / "sys/class/tty" / name);
        Link(device, root_ / "sys/class/tty" / name / "device");
    }
    static void Link(const fs::path& target, const fs::path& link) {
        fs::create_directories(target);
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(target, link);
    }
    static void Touch(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    std::string Run(const std::vector<std::string>& args) {
        ChildProcess ports(PDT_TOOL_PATH, args, root_, "ports");
        EXPECT_EQ(ports.Wait(), 0) << ports.Err();
        return ports.Out();
    }
    fs::path root_;
};

TEST_F(PortsCommand, DescribesEachDeviceLikeListPorts) {
    EXPECT_EQ(Run({"ports"}),
              "/dev/ttyS0  driver serial\n"
              "/dev/ttyUSB0  driver ftdi_sio, USB 0403:6001, manufacturer FTDI, product FT232R "
              "USB UART, serial A50285BI\n"
              "    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n");
    const std::string json = Run({"ports", "--json"});
    EXPECT_THAT(json, HasSubstr("{\"device\": \"/dev/ttyS0\", \"name\": \"ttyS0\", \"description\": "
                                "\"ttyS0\", \"hwid\": \"PNP0501\", \"vid\": null"));
    EXPECT_THAT(json, HasSubstr("\"subsystem\": \"pnp\", \"driver\": \"serial\", \"by_id\": []}"));
    EXPECT_THAT(json, HasSubstr("{\"device\": \"/dev/ttyUSB0\", \"name\": \"ttyUSB0\", "
                                "\"description\": \"FT232R USB UART - FT232R USB UART\", "
                                "\"hwid\": \"USB VID:PID=0403:6001 SER=A50285BI LOCATION=1-2:1.0\", "
                                "\"vid\": 1027, \"pid\": 24577, \"serial_number\": \"A50285BI\""));
    EXPECT_THAT(json, HasSubstr("\"driver\": \"ftdi_sio\", \"by_id\": "
                                "[\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\"]"));
}

}  // namespace
}  // namespace pdt::testing
