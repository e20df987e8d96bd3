// What a Windows device's ids tell of a USB-serial adapter, as the port list
// shows it: the ids from the instance id or the hardware id, the serial
// number from the instance id in the two forms drivers use.
#include <gtest/gtest.h>

#include "serial/port_info.h"

namespace pdt::testing {
namespace {

using serial::PortInfo;

TEST(DeviceIds, UsbIdsAndSerialNumber) {
    const struct {
        const char* instance;
        const char* hardware;
        std::optional<uint16_t> vid, pid;
        const char* serial;
        const char* hardwareId;
    } cases[] = {
        {"USB\\VID_0403&PID_6001\\A50285BI", "USB\\VID_0403&PID_6001&REV_0600", 0x0403, 0x6001,
         "A50285BI", ""},
        // FTDI's own bus: the serial number and the letter of the chip's port.
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "FTDIBUS\\COMPORT&VID_0403&PID_6001", 0x0403,
         0x6001, "A50285BI", ""},
        // A composite device's interface: its last part is no serial number.
        {"USB\\VID_2341&PID_0043&MI_00\\6&2B3B4A3C&0&0000", "", 0x2341, 0x0043, "", ""},
        {"usb\\vid_1a86&pid_7523\\5&1A2B&0&1", "", 0x1A86, 0x7523, "", ""},
        // The ids only in the hardware id.
        {"ROOT\\PORTS\\0000", "USB\\VID_067B&PID_2303", 0x067B, 0x2303, "", ""},
        // An on-board UART: no USB ids, its hardware id kept.
        {"ACPI\\PNP0501\\1", "ACPI\\PNP0501", std::nullopt, std::nullopt, "", "ACPI\\PNP0501"},
        {"", "", std::nullopt, std::nullopt, "", ""},
        {"USB\\VID_04G3&PID_6001\\X", "", std::nullopt, 0x6001, "X", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance);
        PortInfo info;
        serial::ReadDeviceIds(c.instance, c.hardware, info);
        EXPECT_EQ(info.vendorId, c.vid);
        EXPECT_EQ(info.productId, c.pid);
        EXPECT_EQ(info.serialNumber, c.serial);
        EXPECT_EQ(info.hardwareId, c.hardwareId);
    }
}

}  // namespace
}  // namespace pdt::testing
