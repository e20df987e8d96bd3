// The POSIX line on a pseudo-terminal pair: bytes both ways, line parameters,
// refusals, a hang-up, and a whole exchange with the simulator runner.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "cpu_time.h"
#include "must_end.h"
#include "posix/simulator_runner.h"
#include "session_fixture.h"
#include "serial/forwarding_line.h"
#include "serial/posix/line_posix.h"
#include "serial/serial_error.h"
#include "session/port_exchange.h"
#include "terminal_simulator.h"
#include "test_port.h"

namespace pdt::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::TestPort;

class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        termios raw;
        tcgetattr(master_, &raw);
        cfmakeraw(&raw);
        tcsetattr(master_, TCSANOW, &raw);
        slavePath_ = name;
        close(slave);  // the port opens it by name
    }
    void TearDown() override {
        if (master_ >= 0) close(master_);
    }

    void WriteToPort(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    std::string ReadFromPort(size_t count) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            char buffer[256];
            const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n > 0) got.append(buffer, n);
        }
        return got;
    }

    serial::LineFactory Device() const { return serial::SystemLineFactory(); }

    int master_ = -1;
    std::string slavePath_;
    serial::LineSettings params = testing::kTestLine;
};

TEST_F(PtyTest, BytesTravelBothWays) {
    TestPort port(Device(), slavePath_, params, [](TestPort& p, int32_t count) {
        auto bytes = p.Take(count);
        p.QueueBlock(bytes.data(), static_cast<uint16_t>(bytes.size()));  // echo
    });
    WriteToPort("hello, terminal");
    EXPECT_EQ(ReadFromPort(15), "hello, terminal");
}

TEST(TermiosMapping, LineSettingsRoundTripOrAreRefused) {
    using serial::Parity;
    using serial::StopBits;
    struct Case {
        serial::LineSettings settings;
        bool accepted;
    };
    const Case cases[] = {
        {{9600, 8, Parity::kNone, StopBits::kOne}, true},
        {{19200, 7, Parity::kOdd, StopBits::kTwo}, true},
        {{115200, 5, Parity::kEven, StopBits::kOne}, true},
        {{2400, 6, Parity::kMark, StopBits::kOne}, true},
        {{1200, 8, Parity::kSpace, StopBits::kTwo}, true},
        {{5760, 8, Parity::kNone, StopBits::kOne}, false},  // no such speed constant
        {{9600, 9, Parity::kNone, StopBits::kOne}, false},
        {{9600, 8, static_cast<Parity>(5), StopBits::kOne}, false},
        {{9600, 8, Parity::kNone, StopBits::kOneAndHalf}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.settings.baud);
        termios t{};
        std::string whyNot;
        ASSERT_EQ(serial::ApplyToTermios(c.settings, t, whyNot), c.accepted) << whyNot;
        if (!c.accepted) {
            EXPECT_FALSE(whyNot.empty());
            continue;
        }
        EXPECT_EQ(serial::SettingsFromTermios(t), c.settings);
    }
}

TEST(TermiosMapping, EmptyFieldsLeaveTheTermiosAlone) {
    termios t{};
    std::string whyNot;
    ASSERT_TRUE(serial::ApplyToTermios({19200, 7, serial::Parity::kOdd, serial::StopBits::kTwo},
                                       t, whyNot));
    ASSERT_TRUE(serial::ApplyToTermios({.dataBits = 8}, t, whyNot));
    EXPECT_EQ(serial::SettingsFromTermios(t),
              (serial::LineSettings{19200, 8, serial::Parity::kOdd, serial::StopBits::kTwo}));
}

// What the port received and nobody read goes with it when it closes: the
// terminal's answer to a byte sent just before the close must not wait in the
// tty for the next opener, which would take it as the answer to its ENQ.
TEST_F(PtyTest, UnreadInputGoesWithTheClosedLine) {
    std::unique_ptr<serial::Line> line = Device()();
    ASSERT_TRUE(line->Open(slavePath_));
    WriteToPort("\x06");
    serial::LineStatus status;
    uint32_t errors = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (line->ClearError(errors, status) && status.inputQueued == 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(status.inputQueued, 1u) << "the byte never reached the tty";
    line->Close();

    const int fd = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int waiting = -1;
    ASSERT_EQ(ioctl(fd, FIONREAD, &waiting), 0);
    close(fd);
    EXPECT_EQ(waiting, 0);
}

// A read that finds nothing (the input dropped by a flush on another thread
// after the wait counted it) is no hang-up: a raw tty reads 0 bytes then.
TEST_F(PtyTest, AReadThatFindsNothingIsNoHangUp) {
    std::unique_ptr<serial::Line> line = Device()();
    ASSERT_TRUE(line->Open(slavePath_));
    uint8_t byte = 0;
    const serial::IoResult result = line->Read(&byte, 1);
    EXPECT_EQ(result.outcome, serial::IoOutcome::kDone) << line->SystemError();
    EXPECT_EQ(result.count, 0u);
    line->Close();
}

// True once the line holds `count` bytes waiting to be read.
bool WaitForInput(serial::Line& line, uint32_t count) {
    serial::LineStatus status;
    uint32_t errors = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (line.ClearError(errors, status) && status.inputQueued < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return status.inputQueued >= count;
}

// The line reports characters once per arrival: it counts the bytes it has
// reported and not yet seen read. A clean start's flush drops bytes that were
// reported and never read, and the count must go with them; else the
// terminal's next answers wait unreported until more bytes wait than the
// stale count (its ACK, then its BEL, and the download ends "never answered").
TEST_F(PtyTest, AFlushDropsTheCountOfReportedBytesWithTheBytes) {
    std::unique_ptr<serial::Line> line = Device()();
    ASSERT_TRUE(line->Open(slavePath_));
    line->SetEventMask(serial::kEventMask);
    WriteToPort("12345");  // the rest of an older exchange
    ASSERT_TRUE(WaitForInput(*line, 5));
    uint32_t events = 0;
    ASSERT_EQ(line->WaitEvent(events), serial::WaitOutcome::kEvents);
    ASSERT_EQ(events & serial::kEvRxChar, serial::kEvRxChar);
    line->DropInput();   // the clean start, before the event thread read them
    WriteToPort("\x06");  // the terminal's ACK, read in the next event
    ASSERT_TRUE(WaitForInput(*line, 1));
    uint8_t buffer[8] = {};
    ASSERT_EQ(line->Read(buffer, sizeof buffer).count, 1u);
    WriteToPort("\x07");  // its next answer
    auto waited = std::async(std::launch::async, [&] {
        uint32_t seen = 0;
        line->WaitEvent(seen);
        return seen;
    });
    if (waited.wait_for(5s) != std::future_status::ready) line->WakeEventWait();
    EXPECT_EQ(waited.get() & serial::kEvRxChar, serial::kEvRxChar) << "the BEL was never reported";
    line->Close();
}

TEST_F(PtyTest, SpeedAndStopBitsReachTheTty) {
    TestPort port(Device(), slavePath_, params);
    port.Configure({.baud = 19200});
    port.Configure({.stopBits = serial::StopBits::kTwo});
    // A second descriptor of the tty: TIOCEXCL lets only root have one.
    const int fd = open(slavePath_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) GTEST_SKIP() << "the tty is held exclusively and we are not root";
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    const serial::LineSettings seen = serial::SettingsFromTermios(t);
    EXPECT_EQ(seen.baud, 19200u);
    EXPECT_EQ(seen.stopBits, serial::StopBits::kTwo);
}

// A port that a terminal program or modem tool left with software and
// hardware flow control still carries every byte once opened: XON (11h) and
// XOFF (13h) are data like any other, and nothing waits for CTS.
TEST_F(PtyTest, FlowControlLeftOnThePortIsSwitchedOffAtOpen) {
    {
        const int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(slave, 0);
        termios left{};
        ASSERT_EQ(tcgetattr(slave, &left), 0);
        left.c_iflag |= IXON | IXOFF | IXANY;
        left.c_cflag |= CRTSCTS;
        left.c_cflag &= ~(CLOCAL | CREAD);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &left), 0);
        close(slave);
    }
    TestPort port(Device(), slavePath_, params, [](TestPort& p, int32_t count) {
        auto bytes = p.Take(count);
        p.QueueBlock(bytes.data(), static_cast<uint16_t>(bytes.size()));  // echo
    });
    termios seen{};
    ASSERT_EQ(tcgetattr(master_, &seen), 0);  // a pty's master reports its slave's settings
    EXPECT_EQ(seen.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(seen.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(seen.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    const std::string bytes("\x11\x13" "data" "\x13\x11", 8);
    WriteToPort(bytes);
    EXPECT_EQ(ReadFromPort(bytes.size()), bytes);
}

TEST_F(PtyTest, RefusalsCarryTheSystemReason) {
    try {
        TestPort port(Device(), slavePath_, {.baud = 5760});  // no standard speed
        FAIL() << "no exception";
    } catch (const serial::NotSupportedError& error) {
        EXPECT_EQ(error.what(), "Parameter not supported for " + slavePath_);
        EXPECT_THAT(error.SystemReason(), HasSubstr("5760"));
    }
    try {
        TestPort port(Device(), std::string("/dev/no-such-tty"), params);
        FAIL() << "no exception";
    } catch (const serial::OpenPortError& error) {
        EXPECT_STREQ(error.what(), "Can't open /dev/no-such-tty");
        EXPECT_THAT(error.SystemReason(), HasSubstr("/dev/no-such-tty"));
    }
    TestPort first(Device(), slavePath_, params);
    EXPECT_THROW(TestPort(Device(), slavePath_, params), serial::OpenPortError);  // held exclusively
}

TEST_F(PtyTest, HangUpEndsReceptionWithoutSpinning) {
    TestPort port(Device(), slavePath_, params);
    close(master_);
    master_ = -1;
    ASSERT_TRUE(port.WaitForFailures(1));
    EXPECT_TRUE(port.DeviceLost());
    const auto cpuBefore = testing::ProcessCpuTime();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(testing::ProcessCpuTime() - cpuBefore, 200ms);
    EXPECT_EQ(port.Failures().size(), 1u);
    port.Close();
}

TEST(PtyExchange, WholeExchangeWithTheSimulatorRunner) {
    sim::SimConfig config;
    config.records = sim::GenerateRecords(25);
    sim::SimulatorRunner runner(config, {});
    const std::string slave = runner.Open();
    std::atomic<bool> stop{false};
    std::thread terminal([&] { runner.Run(stop); });

    DriverSettings settings;
    settings.barcodeField = 1;
    settings.quantityField = 3;
    RecordList results;
    {
        PortExchange session(slave, settings, results);
        session.Start(ExchangeRules{});
        while (!session.Ended()) session.Wait(30s);
        EXPECT_EQ(session.Ended(), (Outcome{Ending::kComplete, {}}));
    }
    stop = true;
    terminal.join();
    EXPECT_EQ(testing::AsRecords(results), testing::Expected(config.records));
}

// The terminal on the pty's master, served by a thread of its own: the
// simulator answers what the PC writes. Pull() closes the master, as pulling a
// USB adapter ends its tty: the PC's writes fail with EIO from then on.
class PtyTerminal {
  public:
    PtyTerminal(int master, const sim::SimConfig& config)
        : master_(master), terminal_(config), thread_([this] { Serve(); }) {}
    ~PtyTerminal() {
        Pull();
        thread_.join();
    }

    void Pull() {
        std::lock_guard guard(mutex_);
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

  private:
    void Serve() {
        for (;;) {
            std::lock_guard guard(mutex_);  // Pull waits for one poll at most
            if (master_ < 0) return;
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 5) <= 0 || !(fd.revents & POLLIN)) continue;
            uint8_t bytes[256];
            const ssize_t n = read(master_, bytes, sizeof bytes);
            std::vector<uint8_t> answer;
            for (ssize_t i = 0; i < n; ++i) {
                const auto part = terminal_.OnPcByte(bytes[i]);
                answer.insert(answer.end(), part.begin(), part.end());
            }
            if (!answer.empty()) [[maybe_unused]] auto written = write(master_, answer.data(), answer.size());
        }
    }

    std::mutex mutex_;
    int master_;
    sim::TerminalSimulator terminal_;
    std::thread thread_;
};

// A real tty whose adapter is pulled right before the PC writes its `nth` ACK.
class PullBeforeAck : public serial::ForwardingLine {
  public:
    PullBeforeAck(PtyTerminal& terminal, size_t nth)
        : ForwardingLine(serial::SystemLineFactory()()), terminal_(terminal), nth_(nth) {}

    serial::IoResult StartWrite(const uint8_t* data, uint32_t count) override {
        Watch(data, count);
        return ForwardingLine::StartWrite(data, count);
    }
    serial::IoResult Write(const uint8_t* data, uint32_t count, uint32_t timeoutMs) override {
        Watch(data, count);
        return ForwardingLine::Write(data, count, timeoutMs);
    }

  private:
    void Watch(const uint8_t* data, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            if (data[i] == sim::kAck && ++acks_ == nth_) terminal_.Pull();
        }
    }

    PtyTerminal& terminal_;
    const size_t nth_;
    size_t acks_ = 0;
};

// The reply's write on the event thread fails with EIO (the header's ACK, a
// field frame's): the download ends at once as a lost device, the records
// complete before it kept, the system's reason given.
TEST_F(PtyTest, WriteThatFailsWithEioEndsTheDownload) {
    sim::SimConfig config;
    config.records = sim::GenerateRecords(20);  // three fields each
    for (const auto& [ack, complete] : {std::pair<size_t, size_t>{1, 0}, {12, 3}}) {
        const size_t nth = ack;  // a copy the lambdas below can take
        SCOPED_TRACE(nth);
        int master = -1;
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios raw;
        tcgetattr(master, &raw);
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
        close(slave);
        PtyTerminal terminal(master, config);
        DriverSettings settings;
        RecordList records;
        MustEndWithin(20s, "a download whose ACK meets EIO", [&] {
            PortExchange port(name, settings, records, [&terminal, nth] {
                return std::make_unique<PullBeforeAck>(terminal, nth);
            });
            port.Start(ExchangeRules{});
            while (!port.Ended()) port.Wait(30s);
            ASSERT_EQ(port.Ended()->ending, Ending::kDeviceLost);
            EXPECT_THAT(port.Ended()->detail, HasSubstr("Input/output error"));
        });
        EXPECT_EQ(records.Count(), complete);
    }
}

}  // namespace
}  // namespace pdt::testing
