/*
 * Tests the Linux side of port discovery and naming against a fake sysfs tree and real device
 * nodes. The fixture builds three 8250 UARTs (one reporting type 0), an FTDI adapter and two stray
 * device nodes under a temporary root. ListPorts on that root must keep only the real ports, in
 * name order, with what sysfs tells of each. Further tests cover COM names and numbers, COM names
 * mapped onto ttyS paths, presence checks and the low-latency request.
 */
#include "serial/port_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/fake_sysfs.h"

namespace pdt::testing {
namespace {

namespace fs = std::filesystem;
using namespace serial;

// What Linux shows for an on-board UART, a phantom 8250 port, a USB-serial
// adapter of an older kernel (no subsystem links, no product string) and
// unrelated ttys.
class FakeSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        // These nodes have no sysfs class entry, so the port list must leave them out.
        for (const char* dev : {"tty0", "ttySx"}) FakeSysfs::Touch(fake_.Root() / "dev" / dev, "");
        Uart("ttyS0", "4", "serial8250");
        Uart("ttyS1", "0", "serial8250");  // no hardware
        Uart("ttyS10", "4", "serial8250");
        fake_.FtdiAdapter(false);
    }

    void Uart(const std::string& name, const std::string& type, const std::string& driver) {
        const fs::path root = fake_.Root();
        FakeSysfs::Touch(root / "sys/class/tty" / name / "type", type + "\n");
        fs::path device = root / "sys/devices/platform/serial8250" / name;
        fs::create_directories(device);
        if (!fs::exists(device / "driver")) {
            FakeSysfs::Link(root / "sys/bus/platform/drivers" / driver, device / "driver");
        }
        fake_.Tty(name, device);
    }
    FakeSysfs fake_{"pdt-ports"};
    // A reference into fake_, which is declared first and so is built before it.
    const fs::path& root_ = fake_.Root();
};

TEST_F(FakeSystem, ListsRealSerialDevicesWithWhatSysfsTellsOfEach) {
    auto ports = ListPorts(root_.string());
    // Three, not six: ttyS1 reports type 0, and tty0 and ttySx lack sysfs entries.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].name, "/dev/ttyS0");
    EXPECT_EQ(ports[0].devicePath, "/dev/ttyS0");
    EXPECT_EQ(ports[0].driver, "serial8250");
    // With no product string, the description falls back to the tty's own name.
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
    EXPECT_EQ(usb.aliases[0], "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
}

TEST(PortNames, NumbersBecomeNamesAndBack) {
    EXPECT_EQ(ComPortName(4), "COM4");
    struct Case {
        const char* name;
        std::optional<int> number;
    };
    // The number must follow an upper-case "COM" with nothing after it; the "\\.\" device prefix
    // is accepted and skipped.
    for (const Case& c : {Case{"COM4", 4}, Case{"COM12", 12}, Case{"COM0", 0},
                          Case{"\\\\.\\COM10", 10}, Case{"COM", std::nullopt},
                          Case{"COM4x", std::nullopt}, Case{"COM-1", std::nullopt},
                          Case{"com4", std::nullopt}, Case{"/dev/ttyUSB0", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComPortNumber(c.name), c.number);
    }
}

TEST(PortNames, ComNamesStandForTheMatchingTtyS) {
    // COMn maps to ttyS(n-1), so COM12 becomes ttyS11; names that are not COM names pass through
    // unchanged.
    EXPECT_EQ(DevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(DevicePath("COM12"), "/dev/ttyS11");
    EXPECT_EQ(DevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_TRUE(PortPresent("/dev/null"));
    EXPECT_FALSE(PortPresent("/nonexistent/ttyUSB9"));
}

TEST(SerialPorts, LowLatencyIsRefusedCleanlyByANonSerialDevice) {
    std::string reason;
    // /dev/null is no serial device, so the request fails and fills in the reason.
    EXPECT_FALSE(RequestLowLatency("/dev/null", reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(RequestLowLatency("/nonexistent/ttyUSB9", reason));
}

}  // namespace
}  // namespace pdt::testing
