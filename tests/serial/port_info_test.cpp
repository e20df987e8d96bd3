#include "serial/port_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace pdt::testing {
namespace {

namespace fs = std::filesystem;
using namespace serial;

// A fake /dev and /sys with what Linux shows for an on-board UART, a phantom
// 8250 port, a USB-serial adapter and an unrelated tty.
class FakeSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("pdt-ports-" + std::to_string(::getpid()));
        for (const char* dev : {"ttyS0", "ttyS1", "ttyS10", "ttyUSB0", "tty0", "ttySx"}) {
            Touch(root_ / "dev" / dev, "");
        }
        Tty("ttyS0", "4", "serial8250");
        Tty("ttyS1", "0", "serial8250");  // no hardware
        Tty("ttyS10", "4", "serial8250");
        fs::path usb = root_ / "sys/devices/pci0/usb1/1-2";
        Touch(usb / "idVendor", "0403\n");
        Touch(usb / "idProduct", "6001\n");
        Touch(usb / "manufacturer", "FTDI\n");
        Touch(usb / "serial", "A50285BI\n");
        fs::path intf = usb / "1-2:1.0/ttyUSB0";
        fs::create_directories(intf);
        fs::create_directories(root_ / "sys/bus/usb-serial/drivers/ftdi_sio");
        fs::create_directory_symlink(root_ / "sys/bus/usb-serial/drivers/ftdi_sio",
                                     intf / "driver");
        fs::create_directories(root_ / "sys/class/tty/ttyUSB0");
        fs::create_directory_symlink(intf, root_ / "sys/class/tty/ttyUSB0/device");
        fs::create_directories(root_ / "dev/serial/by-id");
        fs::create_symlink("../../ttyUSB0",
                           root_ / "dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
    }
    void TearDown() override { fs::remove_all(root_); }

    void Tty(const std::string& name, const std::string& type, const std::string& driver) {
        fs::path cls = root_ / "sys/class/tty" / name;
        Touch(cls / "type", type + "\n");
        fs::path device = root_ / "sys/devices/platform/serial8250" / name;
        fs::create_directories(device);
        fs::create_directories(root_ / "sys/bus/platform/drivers" / driver);
        if (!fs::exists(device / "driver")) {
            fs::create_directory_symlink(root_ / "sys/bus/platform/drivers" / driver,
                                         device / "driver");
        }
        fs::create_directory_symlink(device, cls / "device");
    }
    static void Touch(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    fs::path root_;
};

TEST_F(FakeSystem, ListsRealSerialDevicesWithWhatSysfsTellsOfEach) {
    auto ports = ListPorts(root_.string());
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].name, "/dev/ttyS0");
    EXPECT_EQ(ports[0].devicePath, "/dev/ttyS0");
    EXPECT_EQ(ports[0].driver, "serial8250");
    EXPECT_EQ(ports[0].description, "ttyS0");
    EXPECT_FALSE(ports[0].vendorId);
    EXPECT_EQ(ports[1].name, "/dev/ttyS10");
    const PortInfo& usb = ports[2];
    EXPECT_EQ(usb.name, "/dev/ttyUSB0");
    EXPECT_EQ(usb.driver, "ftdi_sio");
    EXPECT_EQ(usb.vendorId, 0x0403);
    EXPECT_EQ(usb.productId, 0x6001);
    EXPECT_EQ(usb.manufacturer, "FTDI");
    EXPECT_EQ(usb.serialNumber, "A50285BI");
    EXPECT_EQ(usb.location, "1-2:1.0");
    EXPECT_EQ(usb.description, "ttyUSB0");  // no product named
    ASSERT_EQ(usb.aliases.size(), 1u);
    EXPECT_EQ(usb.aliases[0], "/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
}

TEST(PortNames, NumbersBecomeNamesAndBack) {
    EXPECT_EQ(ComPortName(4), "COM4");
    struct Case {
        const char* name;
        std::optional<int> number;
    };
    for (const Case& c : {Case{"COM4", 4}, Case{"COM12", 12}, Case{"COM0", 0},
                          Case{"\\\\.\\COM10", 10}, Case{"COM", std::nullopt},
                          Case{"COM4x", std::nullopt}, Case{"COM-1", std::nullopt},
                          Case{"com4", std::nullopt}, Case{"/dev/ttyUSB0", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComPortNumber(c.name), c.number);
    }
}

TEST(PortNames, ComNamesStandForTheMatchingTtyS) {
    EXPECT_EQ(DevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(DevicePath("COM12"), "/dev/ttyS11");
    EXPECT_EQ(DevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_TRUE(PortPresent("/dev/null"));
    EXPECT_FALSE(PortPresent("/nonexistent/ttyUSB9"));
}

TEST(SerialPorts, LowLatencyIsRefusedCleanlyByANonSerialDevice) {
    std::string reason;
    EXPECT_FALSE(RequestLowLatency("/dev/null", reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(RequestLowLatency("/nonexistent/ttyUSB9", reason));
}

}  // namespace
}  // namespace pdt::testing
