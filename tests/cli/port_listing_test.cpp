// What `pdt ports` shows of a port, from the structured port information a
// system gives: here injected as Windows and Linux fill it, since Wine and
// a test machine have no such devices.
#include "lib/output/port_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pdt::cli {
namespace {

using ::testing::HasSubstr;

serial::PortInfo UsbAdapterOnWindows() {
    serial::PortInfo port;
    port.name = "COM5";
    port.devicePath = "\\\\.\\COM5";
    port.friendlyName = "USB Serial Port (COM5)";
    port.description = "USB Serial Port";
    port.manufacturer = "FTDI";
    port.vendorId = 0x0403;
    port.productId = 0x6001;
    port.serialNumber = "A50285BI";
    port.driver = "FTDIBUS";
    port.location = "Port_#0001.Hub_#0003";
    return port;
}

TEST(PortListing, WhatAWindowsUserRecognises) {
    serial::PortInfo bare;
    bare.name = "COM9";
    bare.description = "device \\Device\\Serial0";
    serial::PortInfo plain;
    plain.name = "COM10";
    EXPECT_EQ(PortsText({UsbAdapterOnWindows(), bare, plain}),
              "COM5  USB Serial Port (COM5), driver FTDIBUS, USB 0403:6001, manufacturer FTDI, "
              "serial A50285BI\n"
              "COM9  device \\Device\\Serial0\n"
              "COM10\n");
    const std::string json = PortsJson({UsbAdapterOnWindows(), plain});
    EXPECT_THAT(json, HasSubstr("{\"device\": \"COM5\", \"name\": \"COM5\", \"description\": "
                                "\"USB Serial Port\", \"hwid\": \"USB VID:PID=0403:6001 "
                                "SER=A50285BI LOCATION=Port_#0001.Hub_#0003\", \"vid\": 1027, "
                                "\"pid\": 24577, \"serial_number\": \"A50285BI\""));
    EXPECT_THAT(json, HasSubstr("\"friendly_name\": \"USB Serial Port (COM5)\", \"subsystem\": "
                                "null, \"driver\": \"FTDIBUS\", \"by_id\": []}"));
    EXPECT_THAT(json, HasSubstr("{\"device\": \"COM10\", \"name\": \"COM10\", \"description\": "
                                "\"n/a\", \"hwid\": \"n/a\", \"vid\": null"));
}

// A device's names come from the system (and a USB device's own strings):
// control bytes in them are shown escaped on a terminal, and kept in JSON.
TEST(PortListing, NamesFromTheDeviceCannotControlTheTerminal) {
    serial::PortInfo port = UsbAdapterOnWindows();
    port.friendlyName = "Evil\x1b]0;title\x07 (COM5)";
    EXPECT_THAT(PortsText({port}), HasSubstr("Evil\\x1B]0;title\\x07 (COM5)"));
    EXPECT_THAT(PortsJson({port}), HasSubstr("Evil\\u001b]0;title\\u0007 (COM5)"));
    EXPECT_EQ(PortsJson({}), "[]\n");
}

}  // namespace
}  // namespace pdt::cli
