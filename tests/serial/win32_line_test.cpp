// The Win32 line on real COM ports under Wine: an echo peer on one port, the
// simulated terminal on another, a peer that reads nothing on a third, and a
// port that does not exist. The port
// numbers come from the environment the bench sets up.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "serial/port_info.h"
#include "serial/recursive_mutex.h"
#include "process_figures.h"
#include "session_fixture.h"
#include "serial/serial_error.h"
#include "terminal_simulator.h"
#include "test_port.h"

namespace pdt::testing {
namespace {

using namespace std::chrono_literals;
using testing::TestPort;

uint16_t ComFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? static_cast<uint16_t>(std::atoi(value)) : 0;
}

TEST(Win32Line, EchoOfABurstThatWrapsTheRings) {
    const uint16_t com = ComFromEnvironment("PDT_ECHO_COM");
    if (com == 0) GTEST_SKIP() << "PDT_ECHO_COM not set";
    std::mutex mutex;
    std::vector<uint8_t> received;
    TestPort port(serial::SystemLineFactory(), com, testing::kTestLine,
                  [&](TestPort& p, int32_t count) {
                      auto bytes = p.Take(count);
                      std::lock_guard guard(mutex);
                      received.insert(received.end(), bytes.begin(), bytes.end());
                  });
    std::vector<uint8_t> sent;
    for (int i = 0; i < 10000; ++i) sent.push_back(static_cast<uint8_t>(i * 13 + i / 256));
    for (size_t at = 0; at < sent.size(); at += 1000) {
        for (;;) {
            try {
                port.QueueBlock(sent.data() + at, 1000);
                break;
            } catch (const serial::OutputBufferTooSmallError&) {
                std::this_thread::sleep_for(5ms);  // the writer has not caught up yet
            }
        }
    }
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        {
            std::lock_guard guard(mutex);
            if (received.size() >= sent.size() || std::chrono::steady_clock::now() > end) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    port.Close();
    EXPECT_EQ(received, sent);
    EXPECT_TRUE(port.Failures().empty());
}

// The far end reads nothing: once the OS's buffers are full a write stays
// pending, and the line says so after the write's line time. Close then does
// not wait for the bytes still queued (without the line's word it would wait
// for the driver's 20-second write time-out).
TEST(Win32Line, CloseReturnsWhenTheFarEndTakesNothing) {
    const uint16_t com = ComFromEnvironment("PDT_HELD_COM");
    if (com == 0) GTEST_SKIP() << "PDT_HELD_COM not set";
    TestPort port(serial::SystemLineFactory(), com,
                  {115200, 8, serial::Parity::kNone, serial::StopBits::kOne, true});
    const std::vector<uint8_t> block(serial::ComPort::kQueueSize / 2, 0x55);
    // Queue until the transmit ring has stayed full for a while: the writer
    // is stuck in a write.
    auto stuckSince = std::chrono::steady_clock::now();
    const auto giveUp = stuckSince + 60s;
    while (std::chrono::steady_clock::now() - stuckSince < 2s) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the line never filled up";
        try {
            port.QueueBlock(block.data(), static_cast<uint16_t>(block.size()));
            stuckSince = std::chrono::steady_clock::now();
        } catch (const serial::OutputBufferTooSmallError&) {
            std::this_thread::sleep_for(10ms);
        }
    }
    const auto start = std::chrono::steady_clock::now();
    port.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(port.Failures().empty());
}

// What the port received and nobody read goes with it when it closes: the
// echo of a byte sent just before the close does not wait in the line for the
// port's next opener, which would take it as the answer to its ENQ.
TEST(Win32Line, UnreadInputGoesWithTheClosedLine) {
    const uint16_t com = ComFromEnvironment("PDT_ECHO_COM");
    if (com == 0) GTEST_SKIP() << "PDT_ECHO_COM not set";
    std::unique_ptr<serial::Line> line = serial::SystemLineFactory()();
    ASSERT_TRUE(line->Open(serial::ComPortName(com)));
    ASSERT_TRUE(line->Configure(testing::kTestLine));
    const uint8_t ack = 0x06;
    ASSERT_EQ(line->Write(&ack, 1, 5000).count, 1u);
    serial::LineStatus status;
    uint32_t errors = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (line->ClearError(errors, status) && status.inputQueued == 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(status.inputQueued, 1u) << "the echo never came";
    line->Close();

    const std::string device = serial::DevicePath(serial::ComPortName(com));
    HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    DWORD lineErrors = 0;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port, &lineErrors, &stat));
    CloseHandle(port);
    EXPECT_EQ(stat.cbInQue, 0u);
}

TEST(Win32Line, WholeExchangeWithTheSimulatedTerminal) {
    const uint16_t com = ComFromEnvironment("PDT_SIM_COM");
    if (com == 0) GTEST_SKIP() << "PDT_SIM_COM not set";
    DriverSettings settings;
    settings.barcodeField = 1;
    settings.quantityField = 3;
    RecordList results;
    {
        testing::DialogDriver dialog(serial::ComPortName(com), settings, results,
                                     serial::SystemLineFactory());
        dialog.Start();
        EXPECT_EQ(dialog.RunToEnd(60s), (Outcome{Ending::kComplete, {}}));
        dialog.Close();
    }
    const auto records = sim::GenerateRecords(12);
    EXPECT_EQ(testing::AsRecords(results), testing::Expected(records));
}

TEST(Win32Line, PortThatDoesNotExistFailsToOpen) {
    constexpr uint16_t kUnmappedCom = 42;  // above the bench's COM1..COM9 and the host's UARTs
    try {
        TestPort port(serial::SystemLineFactory(), kUnmappedCom);
        FAIL() << "no exception";
    } catch (const serial::OpenPortError& error) {
        EXPECT_STREQ(error.what(), "Can't open COM42");
        EXPECT_FALSE(error.SystemReason().empty());
    }
}

// A mutex a thread had to wait on holds a Windows event under MinGW's
// threading library. The port's own lock is one, and a port is made for every
// reading, so the lock must give its event back when the port dies.
TEST(Win32Resources, ContendedPortLockGivesItsEventBack) {
    auto contendAndDestroy = [] {
        serial::RecursiveMutex lock;
        std::unique_lock held(lock);
        std::thread waiter([&] { std::lock_guard wait(lock); });
        std::this_thread::sleep_for(20ms);  // long enough for the waiter to block
        held.unlock();
        waiter.join();
    };
    contendAndDestroy();  // the first thread loads what stays loaded
    const DWORD before = pdthost::CountOpenHandles();
    for (int i = 0; i < 20; ++i) contendAndDestroy();
    EXPECT_EQ(pdthost::CountOpenHandles(), before);
}

}  // namespace
}  // namespace pdt::testing
