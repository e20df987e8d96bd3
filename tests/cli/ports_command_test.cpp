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
#include "support/fake_sysfs.h"

namespace pdt::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each test gets a fake root with the bus directories and two devices: a PNP serial UART whose tty
// sits under a serial-base port device, and an FTDI USB adapter. PDT_PORTS_ROOT points the tool at
// that root.
class PortsCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* bus : {"serial-base", "pnp", "usb-serial", "usb"}) {
            std::filesystem::create_directories(fake_.Root() / "sys/bus" / bus);
        }
        // ttyS0: a "port" device on serial-base, under the PNP UART.
        const fs::path root = fake_.Root();
        // The tty's parent is the port on serial-base, so the listing has to go up to the PNP
        // device above it for the PNP0501 id, the pnp subsystem and the serial driver shown.
        fs::path pnp = root / "sys/devices/pnp0/00:00";
        fs::path port = pnp / "00:00:0/00:00:0.0";
        fs::create_directories(port);
        FakeSysfs::Link(root / "sys/bus/serial-base", port / "subsystem");
        FakeSysfs::Link(root / "sys/bus/serial-base/drivers/port", port / "driver");
        FakeSysfs::Link(root / "sys/bus/pnp", pnp / "subsystem");
        FakeSysfs::Link(root / "sys/bus/pnp/drivers/serial", pnp / "driver");
        FakeSysfs::Touch(pnp / "id", "PNP0501\n");
        fake_.Tty("ttyS0", port);
        FakeSysfs::Touch(root / "sys/class/tty/ttyS0/type", "4\n");
        fake_.FtdiAdapter(true);
        ::setenv("PDT_PORTS_ROOT", root.c_str(), 1);
    }
    // The variable is removed so it does not carry over into later tests of the same process.
    void TearDown() override { ::unsetenv("PDT_PORTS_ROOT"); }
    std::string Run(const std::vector<std::string>& args) {
        // The tool runs as a child process in the fake root. A nonzero exit fails the test and
        // shows the child's stderr.
        ChildProcess ports(PDT_TOOL_PATH, args, fake_.Root(), "ports");
        EXPECT_EQ(ports.Wait(), 0) << ports.Err();
        return ports.Out();
    }
    FakeSysfs fake_{"pdt-cli-ports"};
};

// Text output gives each device path with its driver. For the USB adapter it adds the ids, strings
// and serial, and puts its by-id link on an indented line. The JSON keeps the same field names for
// both devices, with null for the UART's vid and an empty by_id list.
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
