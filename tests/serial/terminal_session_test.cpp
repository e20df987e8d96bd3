// TerminalSession over the in-memory line: the programming of the line, a
// failed construction, and a whole exchange with the simulated terminal
// answering every byte the port writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "session_fixture.h"
#include "support/memory_line.h"
#include "serial/serial_error.h"
#include "terminal_simulator.h"

namespace pdt::testing {
namespace {

using namespace std::chrono_literals;
using serial::LineSettings;
using serial::MemoryWire;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;

class TerminalSessionTest : public ::testing::Test {
  protected:
    std::shared_ptr<MemoryWire> wire = std::make_shared<MemoryWire>();
    DriverSettings settings = [] {
        DriverSettings s;
        s.baud = 19200;
        s.dataBits = 7;
        s.stopBits = 2;
        s.parity = 2;
        s.barcodeField = 1;
        s.quantityField = 3;
        return s;
    }();
    RecordList results;
    testing::KeptProgress progress;
};

TEST_F(TerminalSessionTest, OpensWithTheConfiguredParametersThenAppliesEachOnce) {
    TerminalSession session("COM4", settings, results, progress, serial::MemoryLineFactory(wire));
    EXPECT_EQ(wire->OpenedPort(), "COM4");
    // At open, then baud, data bits, stop bits and parity once more each,
    // with RTS held on every time.
    const LineSettings configured{19200, 7, serial::Parity::kEven, serial::StopBits::kTwo, true};
    EXPECT_THAT(wire->StatesSet(), ElementsAre(configured, configured, configured, configured,
                                               configured));
}

// The settings' historical "leave as is" values give the historical defaults
// (5760 baud, 8 data bits, no parity, one stop bit) at open, never what the
// port had, and the programming after open leaves them so; stop bits other
// than 2 mean one.
TEST_F(TerminalSessionTest, KeepValuesGiveTheDefaultsAndStopBitsAreClamped) {
    struct Case {
        const char* name;
        std::function<void(DriverSettings&)> change;
        LineSettings expected;  // from a line at 1200 7E2, RTS off
    };
    const auto none = serial::Parity::kNone;
    const auto one = serial::StopBits::kOne;
    const auto two = serial::StopBits::kTwo;
    const Case cases[] = {
        {"stop bits 0 -> one", [](auto& s) { s.stopBits = 0; }, {9600, 8, none, one, true}},
        {"stop bits 4 -> two", [](auto& s) { s.stopBits = 4; }, {9600, 8, none, two, true}},
        {"stop bits 3 -> one", [](auto& s) { s.stopBits = 3; }, {9600, 8, none, one, true}},
        {"parity 5 -> none", [](auto& s) { s.parity = 5; }, {9600, 8, none, one, true}},
        {"parity 4 is space", [](auto& s) { s.parity = 4; },
         {9600, 8, serial::Parity::kSpace, one, true}},
        {"data bits 9 -> 8", [](auto& s) { s.dataBits = 9; }, {9600, 8, none, one, true}},
        {"baud 0 -> 5760", [](auto& s) { s.baud = 0; }, {5760, 8, none, one, true}},
        {"baud 38400", [](auto& s) { s.baud = 38400; }, {38400, 8, none, one, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = std::make_shared<MemoryWire>();
        line->SetInitialState({1200, 7, serial::Parity::kEven, two, false});
        DriverSettings s;  // 9600 8N1
        c.change(s);
        TerminalSession session("COM1", s, results, progress, serial::MemoryLineFactory(line));
        EXPECT_THAT(line->StatesSet(), Each(c.expected));  // at open and after
    }
}

TEST_F(TerminalSessionTest, RefusedConfiguredRateFailsConstruction) {
    wire->RefuseBaud(19200);
    EXPECT_THROW(
        TerminalSession("COM4", settings, results, progress, serial::MemoryLineFactory(wire)),
        NotSupportedError);
    EXPECT_FALSE(wire->IsOpen());
}

// A parameter refused after the port opened and its threads started: the
// constructor closes the port (threads joined) before the exception leaves,
// so nothing runs on, or touches, the session that never was.
TEST_F(TerminalSessionTest, ParameterRefusedAfterOpenLeavesNoThreadRunning) {
    for (size_t refused = 2; refused <= 5; ++refused) {
        SCOPED_TRACE(refused);
        auto line = std::make_shared<MemoryWire>();
        line->RefuseConfigureFrom(refused);
        EXPECT_THROW(
            TerminalSession("COM4", settings, results, progress, serial::MemoryLineFactory(line)),
            NotSupportedError);
        EXPECT_FALSE(line->IsOpen());  // closed only after both threads ended
    }
}

TEST_F(TerminalSessionTest, PortZeroStaysClosedAndTheFirstRequestSaysSo) {
    TerminalSession session("COM0", settings, results, progress, serial::MemoryLineFactory(wire));
    EXPECT_FALSE(wire->IsOpen());
    try {
        session.StartExchange();
        FAIL() << "no exception";
    } catch (const PortNotOpenError& error) {
        EXPECT_STREQ(error.what(), "Port COM0 not open");
    }
}

TEST_F(TerminalSessionTest, WholeExchangeWithTheSimulatedTerminal) {
    sim::SimConfig config;
    config.fileName = "SCAN.DAT";
    config.records = sim::GenerateRecords(40);
    sim::TerminalSimulator terminal(config);
    // The terminal answers on the writer thread, as the bytes leave the port.
    wire->SetWriteObserver([&](const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> answer;
        for (uint8_t b : bytes) {
            auto part = terminal.OnPcByte(b);
            answer.insert(answer.end(), part.begin(), part.end());
        }
        if (!answer.empty()) wire->Feed(answer);
    });

    {
        TerminalSession session("COM4", settings, results, progress,
                                serial::MemoryLineFactory(wire));
        session.StartExchange();
        ASSERT_TRUE(testing::WaitForTransferDone(session, 10s));
        session.StopExchange();
    }

    EXPECT_EQ(testing::AsRecords(results), testing::Expected(config.records));
    EXPECT_THAT(progress.Lines(), Contains("Файл: SCAN.DAT"));
    EXPECT_THAT(progress.Lines(), Contains("Записей: 40"));
    EXPECT_EQ(wire->Written().back(), 0x1B);  // the ESC of StopExchange went out
    EXPECT_TRUE(terminal.SessionEnded());
}

}  // namespace
}  // namespace pdt::testing
