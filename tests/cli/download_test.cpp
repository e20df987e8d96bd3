// The download core of pdt receive and pdt serve over the in-memory line,
// with the simulated terminal answering what the port writes: records read
// while the download runs on another thread, a cancel from a third, and a
// line that stalls until no reply can be queued.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "lib/download/download.h"
#include "support/memory_line.h"
#include "support/simulated_terminal_wire.h"
#include "terminal_simulator.h"

namespace pdt::testing {
namespace {

using namespace std::chrono_literals;
using cli::Download;
using cli::DownloadResult;
using cli::Ending;
using Bytes = std::vector<uint8_t>;

class NoView : public cli::ProgressView {
  public:
    void Show(const ProgressEvent&, const cli::DownloadProgress&) override {}
};

template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class DownloadTest : public ::testing::Test {
  protected:
    cli::DownloadSetup MemorySetup() {
        cli::DownloadSetup setup;
        setup.port = "COM4";
        setup.settings.quantityField = 3;
        setup.settings.timeoutSeconds = 10;
        setup.lineFactory = serial::MemoryLineFactory(wire);
        return setup;
    }

    std::shared_ptr<serial::MemoryWire> wire = std::make_shared<serial::MemoryWire>();
};

TEST_F(DownloadTest, CancelFromAnotherThreadKeepsTheRecordsReadWhileItRan) {
    sim::SimConfig config;
    config.records = sim::GenerateRecords(3);
    config.silenceAfterFrames = 5;  // the file name, one record's three fields, then nothing
    sim::TerminalSimulator terminal(config);
    AnswerOnWire(*wire, terminal);

    Download download(MemorySetup());
    NoView view;
    DownloadResult result;
    std::thread runner([&] { result = download.Run(view); });
    EXPECT_TRUE(Eventually([&] { return download.Records().size() == 1; }));
    EXPECT_FALSE(download.Ended());
    download.Cancel();
    runner.join();

    EXPECT_TRUE(download.Ended());
    EXPECT_EQ(result.outcome.ending, Ending::kInterrupted);
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0].barcode, config.records[0][0]);
    EXPECT_EQ(download.Records(), result.records);  // still there once ended
    EXPECT_EQ(wire->Written().back(), sim::kEsc);
}

// The line stops moving: the replies pile up until the transmit ring is full,
// the exchange ends as a failure on this side, and the records received up to
// then are kept, although the closing ESC cannot be queued either.
TEST_F(DownloadTest, RecordsAreKeptWhenNoReplyCanBeQueued) {
    wire->StallWrites(true);
    Download download(MemorySetup());
    NoView view;
    DownloadResult result;
    std::thread runner([&] { result = download.Run(view); });
    ASSERT_TRUE(wire->WaitForStalledWrite(5s));  // the ENQ, held up with all that follows

    // A header announcing 99999 records of one field: every frame a record,
    // 17 replies before the first.
    sim::SimConfig hostile;
    hostile.announcedRecords = "99999";
    hostile.announcedFields = "01";
    Bytes bytes = {sim::kAck, sim::kBel, sim::kAck, sim::kAck, sim::kAck, sim::kStx};
    for (uint8_t b : sim::BuildHeader(hostile)) bytes.push_back(b);
    bytes.insert(bytes.end(), {sim::kAck, sim::kAck});
    bytes.insert(bytes.end(), 2 * (1 + 6000), 0);  // empty frames: the file name, then records
    // In pieces the port reads whole: the line reports one arrival per feed.
    for (size_t at = 0; at < bytes.size() && !download.Ended(); at += 2048) {
        wire->Feed(Bytes(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + 2048)));
        wire->WaitUntilRead(5s);
    }
    const bool ended = Eventually([&] { return download.Ended(); });
    if (!ended) download.Cancel();
    runner.join();
    ASSERT_TRUE(ended);

    EXPECT_EQ(result.outcome.ending, Ending::kPcFailure);
    EXPECT_TRUE(result.exchanged);
    EXPECT_GT(result.records.size(), 1000u);
    EXPECT_LT(result.records.size(), 6000u);
    EXPECT_EQ(download.Records().size(), result.records.size());
    EXPECT_EQ(result.portFailure.value_or("none"), "Buffer too small for port COM4");  // the ESC
    wire->StallWrites(false);
}

}  // namespace
}  // namespace pdt::testing
