// Detection of the terminal's line settings over the serial library's port,
// on the in-memory line: the terminal answers ACK to the opening ENQ only at
// the settings it is fixed to, as a real one does (at any other speed or
// format it hears noise). Which try answers, time-outs, formats the system
// refuses, a device that vanishes, a cancel, and --detect before a download.
#include "lib/download/line_detect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/download/download.h"
#include "serial/serial_error.h"
#include "support/memory_line.h"
#include "terminal_simulator.h"

namespace pdt::testing {
namespace {

using namespace std::chrono_literals;
using cli::DetectResult;
using cli::LineDetector;
using cli::LineFormat;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kEnq = 0x05, kAck = 0x06, kEsc = 0x1B;

// A terminal fixed at `format`: what the PC writes reaches it only while the
// line is programmed so; `answer` turns each such write into its reply.
class FixedTerminal {
  public:
    FixedTerminal(serial::MemoryWire& wire, LineFormat format,
                  std::function<Bytes(const Bytes&)> answer)
        : wire_(wire), line_(cli::LineSettingsOf(format)), answer_(std::move(answer)) {
        wire_.SetWriteObserver([this](const Bytes& bytes) {
            const auto states = wire_.StatesSet();
            if (states.empty() || !Matches(states.back())) return;
            const Bytes reply = answer_(bytes);
            if (!reply.empty()) wire_.Feed(reply);
        });
    }
    ~FixedTerminal() { wire_.SetWriteObserver({}); }

  private:
    bool Matches(const serial::LineSettings& now) const {
        return now.baud == line_.baud && now.dataBits == line_.dataBits &&
               now.parity == line_.parity && now.stopBits == line_.stopBits;
    }
    serial::MemoryWire& wire_;
    const serial::LineSettings line_;
    std::function<Bytes(const Bytes&)> answer_;
};

// ACK to each ENQ.
Bytes AckEnq(const Bytes& bytes) {
    Bytes reply;
    for (uint8_t b : bytes) {
        if (b == kEnq) reply.push_back(kAck);
    }
    return reply;
}

size_t Count(const Bytes& bytes, uint8_t value) {
    return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), value));
}

// The place of `format` in the order of tries, from 1.
size_t TryNumber(const LineFormat& format) {
    const auto order = cli::DetectionOrder();
    for (size_t i = 0; i < order.size(); ++i) {
        if (cli::FormatName(order[i]) == cli::FormatName(format)) return i + 1;
    }
    return 0;
}

class LineDetectTest : public ::testing::Test {
  protected:
    LineDetector Detector() { return LineDetector("COM4", serial::MemoryLineFactory(wire)); }
    std::shared_ptr<serial::MemoryWire> wire = std::make_shared<serial::MemoryWire>();
};

TEST_F(LineDetectTest, FindsTheSettingTheTerminalAnswersAt) {
    for (const LineFormat& fixed : {LineFormat{2400, 0, 8, 1}, LineFormat{4800, 2, 7, 1}}) {
        SCOPED_TRACE(cli::FormatName(fixed));
        wire = std::make_shared<serial::MemoryWire>();
        FixedTerminal terminal(*wire, fixed, AckEnq);
        std::vector<std::string> tried;
        auto detector = Detector();
        const DetectResult result =
            detector.Run(300ms, [&](const LineFormat& f) { tried.push_back(cli::FormatName(f)); });
        ASSERT_EQ(result.end, DetectResult::End::kFound);
        EXPECT_EQ(cli::FormatName(result.format), cli::FormatName(fixed));
        EXPECT_EQ(tried.size(), TryNumber(fixed));
        const Bytes written = wire->Written();
        EXPECT_EQ(Count(written, kEnq), tried.size()) << "one ENQ a try";
        EXPECT_EQ(written.back(), kEsc) << "the answer is ended, the terminal idle again";
        EXPECT_FALSE(wire->IsOpen());
    }
}

// Each try is the session's probe: its ENQ, and its ESC when no answer came,
// so the terminal is idle whatever it heard. The open programs the line
// whole and then each parameter again, as every session opens it; each later
// try programs it once.
TEST_F(LineDetectTest, NoAnswerAfterEveryTry) {
    auto detector = Detector();
    const DetectResult result = detector.Run(10ms);
    EXPECT_EQ(result.end, DetectResult::End::kNoAnswer);
    const Bytes written = wire->Written();
    const size_t tries = cli::DetectionOrder().size();
    EXPECT_EQ(Count(written, kEnq), tries);
    EXPECT_EQ(Count(written, kEsc), tries);
    EXPECT_EQ(wire->StatesSet().size(), tries + 4);
}

// A byte that is no ACK (noise at a wrong speed) is no answer.
TEST_F(LineDetectTest, NoiseIsNoAnswer) {
    FixedTerminal terminal(*wire, {9600, 0, 8, 1}, [](const Bytes&) { return Bytes{0x15, 0xFF}; });
    auto detector = Detector();
    EXPECT_EQ(detector.Run(20ms).end, DetectResult::End::kNoAnswer);
}

// A speed the system refuses (an adapter without 19200) is passed over,
// also when it is the one that would open the port.
TEST_F(LineDetectTest, SettingsTheSystemRefusesArePassedOver) {
    wire->RefuseBaud(19200);
    FixedTerminal terminal(*wire, {9600, 0, 8, 1}, AckEnq);
    auto detector = Detector();
    const DetectResult result = detector.Run(5s);
    ASSERT_EQ(result.end, DetectResult::End::kFound);
    EXPECT_EQ(cli::FormatName(result.format), "9600 8N1");
}

TEST_F(LineDetectTest, APortThatCannotBeOpenedIsAnError) {
    wire->FailOpen(true);
    auto detector = Detector();
    EXPECT_THROW(detector.Run(10ms), serial::OpenPortError);
}

// The device goes away during the tries: the detection ends at once with
// the reason, instead of trying every setting on a dead port.
TEST_F(LineDetectTest, ADeviceThatVanishesEndsTheDetection) {
    std::atomic<int> tries{0};
    auto detector = Detector();
    std::thread unplug([&] {
        while (tries.load() < 3) std::this_thread::sleep_for(1ms);
        wire->Vanish();
    });
    const auto start = std::chrono::steady_clock::now();
    const DetectResult result = detector.Run(5s, [&](const LineFormat&) { ++tries; });
    unplug.join();
    EXPECT_EQ(result.end, DetectResult::End::kDeviceLost);
    EXPECT_FALSE(result.detail.empty());
    EXPECT_LT(tries.load(), 6) << "no try after the loss";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(LineDetectTest, CancelEndsTheDetection) {
    std::atomic<int> tries{0};
    auto detector = Detector();
    std::thread cancel([&] {
        while (tries.load() < 2) std::this_thread::sleep_for(1ms);
        detector.Cancel();
    });
    const DetectResult result = detector.Run(5s, [&](const LineFormat&) { ++tries; });
    cancel.join();
    EXPECT_EQ(result.end, DetectResult::End::kCancelled);
    EXPECT_EQ(tries.load(), 2);
}

// --detect: a download finds the speed first, then reads at it.
TEST_F(LineDetectTest, ADownloadDetectsFirstAndReadsAtWhatItFound) {
    sim::SimConfig config;
    config.records = sim::GenerateRecords(3);
    // A session ends at the PC's ESC (the detection's too); the next one is new.
    auto simulator = std::make_unique<sim::TerminalSimulator>(config);
    FixedTerminal terminal(*wire, {4800, 0, 8, 1}, [&](const Bytes& bytes) {
        Bytes answer;
        for (uint8_t b : bytes) {
            if (b == kEsc) {
                simulator = std::make_unique<sim::TerminalSimulator>(config);
                continue;
            }
            const Bytes part = simulator->OnPcByte(b);
            answer.insert(answer.end(), part.begin(), part.end());
        }
        return answer;
    });
    cli::DownloadSetup setup;
    setup.port = "COM4";
    setup.detect = true;
    setup.settings.quantityField = 3;
    setup.settings.timeoutSeconds = 10;
    setup.lineFactory = serial::MemoryLineFactory(wire);
    std::string detected;
    setup.onDetected = [&](const LineFormat& f) { detected = cli::FormatName(f); };
    class NoView : public cli::ProgressView {
        void Show(const ProgressEvent&, const cli::DownloadProgress&) override {}
    } view;
    cli::Download download(std::move(setup));
    const cli::DownloadResult result = download.Run(view);
    EXPECT_EQ(detected, "4800 8N1");
    EXPECT_EQ(result.outcome.ending, cli::Ending::kComplete);
    EXPECT_EQ(result.settings.baud, 4800);
    EXPECT_EQ(result.records.size(), 3u);
}

}  // namespace
}  // namespace pdt::testing
