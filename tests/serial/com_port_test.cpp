// ComPort over the in-memory line: rings, parameters, errors and threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

#include "cpu_time.h"
#include "must_end.h"
#include "serial/serial_error.h"
#include "serial/sync_event.h"
#include "test_port.h"

namespace pdt::testing {
namespace {

using namespace std::chrono_literals;
using serial::LineSettings;
using serial::MemoryWire;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TestPort;

constexpr uint16_t kPort = 3;
constexpr auto kGenerous = 5s;

std::vector<uint8_t> Pattern(size_t count, uint8_t seed = 0) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

// True once the writer has taken everything out of the transmit ring.
bool WaitUntilDrained(serial::ComPort& port) {
    serial::LineStatus status;
    for (auto end = std::chrono::steady_clock::now() + kGenerous;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(1ms)) {
        port.GetStatus(status);
        if (status.outputQueued == 0) return true;
    }
    return false;
}

// Keeps what DataReceived took, in order.
struct Collected {
    std::mutex mutex;
    std::vector<uint8_t> bytes;

    TestPort::Handler TakeAll() {
        return [this](TestPort& port, int32_t count) {
            auto taken = port.Take(count);
            std::lock_guard guard(mutex);
            bytes.insert(bytes.end(), taken.begin(), taken.end());
        };
    }
    std::vector<uint8_t> Get() {
        std::lock_guard guard(mutex);
        return bytes;
    }
};

class ComPortTest : public ::testing::Test {
  protected:
    std::shared_ptr<MemoryWire> wire = std::make_shared<MemoryWire>();
    LineSettings params = testing::kTestLine;

    // Moves the receive ring's indices to `position` by reading that many bytes.
    void Advance(TestPort& port, size_t position) {
        const size_t before = port.Calls().size();
        wire->Feed(Pattern(position, 99));
        ASSERT_TRUE(port.WaitForCalls(before + 1));
    }
};

// ---- receive ring ---------------------------------------------------------------

TEST_F(ComPortTest, BurstAcrossTheRingEndArrivesInOneCall) {
    Collected got;
    TestPort port(wire, kPort, params, got.TakeAll());
    Advance(port, 8000);
    const auto burst = Pattern(500, 1);
    wire->Feed(burst);
    ASSERT_TRUE(port.WaitForCalls(2));
    EXPECT_THAT(port.Calls(), ElementsAre(8000, 500));
    auto all = got.Get();
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 8000, all.end()), burst);
}

TEST_F(ComPortTest, ShortFirstReadLeavesTheRestForTheNextEvent) {
    Collected got;
    TestPort port(wire, kPort, params, got.TakeAll());
    Advance(port, 8000);
    wire->LimitReads(100);  // the first piece (192 bytes up to the end) comes back short
    const auto burst = Pattern(500, 2);
    wire->Feed(burst);
    ASSERT_TRUE(port.WaitForCalls(2));
    EXPECT_EQ(port.Calls()[1], 100);
    EXPECT_EQ(wire->Waiting(), 400u);
    wire->LimitReads(0);
    wire->RaiseEvents(serial::kEvRxChar);
    ASSERT_TRUE(port.WaitForCalls(3));
    auto all = got.Get();
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 8000, all.end()), burst);
}

TEST_F(ComPortTest, BurstThatFillsTheRingExactlyMarksItFull) {
    for (size_t start : {size_t{0}, size_t{5000}}) {
        SCOPED_TRACE(start);
        auto localWire = std::make_shared<MemoryWire>();
        bool consume = true;
        TestPort port(localWire, kPort, params, [&](TestPort& p, int32_t count) {
            if (consume) p.Take(count);
        });
        if (start != 0) {
            localWire->Feed(Pattern(start));
            ASSERT_TRUE(port.WaitForCalls(1));
        }
        consume = false;
        const auto burst = Pattern(serial::ComPort::kReceiveRingSize, 3);
        localWire->Feed(burst);
        ASSERT_TRUE(port.WaitForCalls(start != 0 ? 2 : 1));
        EXPECT_EQ(port.Calls().back(), serial::ComPort::kReceiveRingSize);
        // The full ring holds the whole burst, oldest byte first (a ring not
        // marked full would look empty here), and then nothing more.
        EXPECT_EQ(port.Take(serial::ComPort::kReceiveRingSize), burst);
        EXPECT_THROW(port.TakeByte(), serial::BufferEmptyError);
    }
}

TEST_F(ComPortTest, FullRingReadsNothingUntilThereIsRoom) {
    TestPort port(wire, kPort, params);  // takes nothing
    wire->Feed(Pattern(serial::ComPort::kReceiveRingSize));
    ASSERT_TRUE(port.WaitForCalls(1));

    const size_t waits = wire->WaitCount();
    wire->Feed(Pattern(10, 50));
    // The event is handled (the thread waits again) without a read or a call.
    for (auto end = std::chrono::steady_clock::now() + kGenerous;
         wire->WaitCount() <= waits && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(port.Calls().size(), 1u);
    EXPECT_EQ(wire->Waiting(), 10u);

    port.TakeByte();  // one byte of room
    wire->Feed(Pattern(1, 60));
    ASSERT_TRUE(port.WaitForCalls(2));
    EXPECT_EQ(port.Calls()[1], 1);  // what fits; the rest waits in the driver
    EXPECT_EQ(wire->Waiting(), 10u);
}

TEST_F(ComPortTest, CharacterEventWhoseReadsReturnNothingReportsZero) {
    TestPort port(wire, kPort, params);
    wire->StarveReads(true);
    wire->Feed(Pattern(5));
    ASSERT_TRUE(port.WaitForCalls(1));
    EXPECT_THAT(port.Calls(), ElementsAre(0));
}

TEST_F(ComPortTest, TakeByteOnAnEmptyRingRaisesAndChangesNothing) {
    Collected got;
    TestPort port(wire, kPort, params);
    EXPECT_THROW(port.TakeByte(), serial::BufferEmptyError);
    wire->Feed(std::vector<uint8_t>{0x41});
    ASSERT_TRUE(port.WaitForCalls(1));
    EXPECT_EQ(port.TakeByte(), 0x41);
    try {
        port.TakeByte();
        FAIL() << "no exception";
    } catch (const serial::BufferEmptyError& error) {
        EXPECT_STREQ(error.what(), "Buffer is empty for port COM3");
    }
}

TEST_F(ComPortTest, LineErrorsAreGatheredOnBreakAndErrorEvents) {
    TestPort port(wire, kPort, params);
    wire->AddLineErrors(0x10 | 0x08 | 0x100);  // break, frame, and a bit that is not gathered
    wire->RaiseEvents(serial::kEvErr);
    for (auto end = std::chrono::steady_clock::now() + kGenerous;
         port.LineErrors() == 0 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(port.LineErrors(), 0x18u);
}

// ---- transmit ring ----------------------------------------------------------------

TEST_F(ComPortTest, FullTransmitRingRefusesMoreUntilAPieceIsSent) {
    TestPort port(wire, kPort, params);
    wire->StallWrites(true);
    const auto block = Pattern(serial::ComPort::kQueueSize);
    port.QueueBlock(block.data(), serial::ComPort::kQueueSize);
    serial::LineStatus status;
    port.GetStatus(status);
    EXPECT_EQ(status.outputQueued, serial::ComPort::kQueueSize);
    try {
        port.QueueByte(1);
        FAIL() << "no exception";
    } catch (const serial::OutputBufferTooSmallError& error) {
        EXPECT_STREQ(error.what(), "Buffer too small for port COM3");
    }

    wire->StallWrites(false);
    ASSERT_TRUE(WaitUntilDrained(port));
    EXPECT_EQ(wire->Written(), block);
    port.QueueByte(1);
    ASSERT_TRUE(wire->WaitForWritten(serial::ComPort::kQueueSize + 1, kGenerous));
}

TEST_F(ComPortTest, BlocksAtTheRingEndGoOutTailFirst) {
    TestPort port(wire, kPort, params);
    const auto first = Pattern(4000, 1);
    port.QueueBlock(first.data(), 4000);
    ASSERT_TRUE(WaitUntilDrained(port));

    // Ends exactly at the ring's end: one write, and the next block starts at 0.
    const auto exact = Pattern(96, 2);
    port.QueueBlock(exact.data(), 96);
    ASSERT_TRUE(WaitUntilDrained(port));

    port.QueueBlock(first.data(), 4000);  // from 0 to 4000
    ASSERT_TRUE(WaitUntilDrained(port));
    wire->StallWrites(true);
    const auto wrapping = Pattern(200, 3);
    port.QueueBlock(wrapping.data(), 200);  // 96 bytes to the end, 104 from 0
    ASSERT_TRUE(wire->WaitForStalledWrite(kGenerous));
    wire->StallWrites(false);
    ASSERT_TRUE(wire->WaitForWritten(8296, kGenerous));

    EXPECT_THAT(wire->WriteSizes(), ElementsAre(4000, 96, 4000, 96, 104));
    auto written = wire->Written();
    EXPECT_EQ(std::vector<uint8_t>(written.end() - 200, written.end()), wrapping);
}

// A line whose first write ends after `limit` bytes with `outcome`, as a
// Win32 write that meets the driver's total time-out completes; the later
// writes are whole.
class ShortFirstWriteLine : public serial::MemoryLine {
  public:
    ShortFirstWriteLine(std::shared_ptr<MemoryWire> wire, uint32_t limit, serial::IoOutcome outcome)
        : MemoryLine(std::move(wire)), limit_(limit), outcome_(outcome) {}

    serial::IoResult Write(const uint8_t* data, uint32_t count, uint32_t timeoutMs) override {
        if (shortened_) return MemoryLine::Write(data, count, timeoutMs);
        shortened_ = true;
        serial::IoResult result = MemoryLine::Write(data, std::min(count, limit_), timeoutMs);
        result.outcome = outcome_;
        return result;
    }

  private:
    uint32_t limit_;
    serial::IoOutcome outcome_;
    bool shortened_ = false;
};

TEST_F(ComPortTest, WriteThatCompletesShortSendsTheRestAgain) {
    for (const serial::IoOutcome outcome : {serial::IoOutcome::kDone, serial::IoOutcome::kTimedOut}) {
        SCOPED_TRACE(static_cast<int>(outcome));
        auto localWire = std::make_shared<MemoryWire>();
        TestPort port(
            [localWire, outcome] {
                return std::make_unique<ShortFirstWriteLine>(localWire, 300, outcome);
            },
            kPort, params);
        const auto block = Pattern(1000, 4);
        port.QueueBlock(block.data(), 1000);
        ASSERT_TRUE(WaitUntilDrained(port));
        EXPECT_EQ(localWire->Written(), block);
        EXPECT_THAT(localWire->WriteSizes(), ElementsAre(300, 700));
    }
}

// ---- replies from the event thread ----------------------------------------------------

TestPort::Handler Echo() {
    return [](TestPort& p, int32_t count) {
        auto bytes = p.Take(count);
        p.QueueBlock(bytes.data(), static_cast<uint16_t>(bytes.size()));
    };
}

// A reply queued inside DataReceived goes out from the event thread itself
// when the line is free, with no writer thread to wake; bytes another thread
// queues are still the writer's.
TEST_F(ComPortTest, RepliesGoOutFromTheEventThread) {
    std::mutex mutex;
    std::vector<std::thread::id> writers;  // the thread of each completed write
    std::thread::id listener;
    wire->SetWriteObserver([&](const std::vector<uint8_t>&) {
        std::lock_guard guard(mutex);
        writers.push_back(std::this_thread::get_id());
    });
    TestPort port(wire, kPort, params, [&](TestPort& p, int32_t count) {
        {
            std::lock_guard guard(mutex);
            listener = std::this_thread::get_id();
        }
        Echo()(p, count);
    });
    wire->Feed("A");
    ASSERT_TRUE(wire->WaitForWritten(1, kGenerous));
    port.QueueByte('B');
    ASSERT_TRUE(wire->WaitForWritten(2, kGenerous));
    port.Close();
    std::lock_guard guard(mutex);
    ASSERT_EQ(writers.size(), 2u);
    EXPECT_EQ(writers[0], listener) << "the reply waited for the writer thread";
    EXPECT_NE(writers[1], listener);
    EXPECT_NE(writers[1], std::this_thread::get_id());
    EXPECT_EQ(wire->Written(), (std::vector<uint8_t>{'A', 'B'}));
}

// A reply whose write has to wait is handed to the writer, which completes
// it; what is queued meanwhile, on the event thread or another one, follows
// it in order, nothing lost and nothing written twice.
TEST_F(ComPortTest, AReplyThatHasToWaitIsCompletedByTheWriter) {
    TestPort port(wire, kPort, params, Echo());
    wire->StallWrites(true);
    wire->Feed("1");
    ASSERT_TRUE(wire->WaitForStalledWrite(kGenerous));
    wire->Feed("23");
    ASSERT_TRUE(port.WaitForCalls(2));
    port.QueueByte('4');
    wire->StallWrites(false);
    ASSERT_TRUE(wire->WaitForWritten(4, kGenerous));
    ASSERT_TRUE(WaitUntilDrained(port));
    EXPECT_EQ(wire->Written(), (std::vector<uint8_t>{'1', '2', '3', '4'}));
    EXPECT_THAT(wire->WriteSizes(), ElementsAre(1, 3));
    EXPECT_TRUE(port.Failures().empty());
}

// A line that takes only `limit` bytes of a write started without waiting,
// as a full tty does; its waiting writes are whole.
class ShortStartLine : public serial::MemoryLine {
  public:
    ShortStartLine(std::shared_ptr<MemoryWire> wire, uint32_t limit)
        : MemoryLine(std::move(wire)), limit_(limit) {}

    serial::IoResult StartWrite(const uint8_t* data, uint32_t count) override {
        return MemoryLine::StartWrite(data, std::min(count, limit_));
    }

  private:
    uint32_t limit_;
};

// What the line does not take of a reply at once is the writer's: the rest
// follows, in one write.
TEST_F(ComPortTest, TheRestOfAReplyTheLineTookInPartIsTheWriters) {
    TestPort port([this] { return std::make_unique<ShortStartLine>(wire, 3); }, kPort, params,
                  Echo());
    wire->Feed("0123456789");
    ASSERT_TRUE(wire->WaitForWritten(10, kGenerous));
    ASSERT_TRUE(WaitUntilDrained(port));
    const std::string text = "0123456789";
    EXPECT_EQ(wire->Written(), std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_THAT(wire->WriteSizes(), ElementsAre(3, 7));
}

// A block of nothing returns before anything else QueueBlock does: it neither
// wakes the writer nor reads the driver's status, which would replace the
// line errors gathered so far (QueueBlock assigns them whole).
TEST_F(ComPortTest, QueueBlockOfNothingDoesNothing) {
    TestPort port(wire, kPort, params);
    wire->AddLineErrors(0x08);  // framing
    wire->RaiseEvents(serial::kEvErr);
    for (auto end = std::chrono::steady_clock::now() + kGenerous;
         port.LineErrors() == 0 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(port.LineErrors(), 0x08u);
    port.QueueBlock(nullptr, 0);
    EXPECT_EQ(port.LineErrors(), 0x08u);
    serial::LineStatus status;
    port.GetStatus(status);
    EXPECT_EQ(status.outputQueued, 0u);
    EXPECT_TRUE(wire->WriteSizes().empty());
}

// ---- open, parameters, errors --------------------------------------------------

TEST_F(ComPortTest, ClosedPortRefusesEveryTransfer) {
    TestPort port(wire, 0);
    EXPECT_FALSE(wire->IsOpen());
    port.Configure({.baud = 19200});  // nothing to program yet
    EXPECT_TRUE(wire->StatesSet().empty());
    uint8_t byte = 1;
    for (auto call : std::initializer_list<std::function<void()>>{
             [&] { port.TakeByte(); }, [&] { port.QueueByte(1); }, [&] { port.QueueBlock(&byte, 1); }}) {
        try {
            call();
            FAIL() << "no exception";
        } catch (const serial::PortNotOpenError& error) {
            EXPECT_STREQ(error.what(), "Port COM0 not open");
        }
    }
}

TEST_F(ComPortTest, OpenProgramsTheLineAndStartsBothThreads) {
    wire->SetInitialState({1200, 7, serial::Parity::kEven, serial::StopBits::kTwo, false});
    TestPort port(wire, kPort, {.baud = 19200, .parity = serial::Parity::kOdd});
    EXPECT_EQ(wire->OpenedPort(), "COM3");
    // What the settings name changes; the rest stays as the line had it.
    EXPECT_THAT(wire->StatesSet(),
                ElementsAre(LineSettings{19200, 7, serial::Parity::kOdd, serial::StopBits::kTwo,
                                         false}));
    EXPECT_EQ(wire->EventMask(), serial::kEventMask);
    EXPECT_EQ(wire->PriorityRaises(), 2u);
}

TEST_F(ComPortTest, RefusedParametersAtOpenLeaveThePortClosed) {
    wire->RefuseBaud(5760);
    try {
        TestPort port(wire, kPort, {.baud = 5760});
        FAIL() << "no exception";
    } catch (const serial::NotSupportedError& error) {
        EXPECT_STREQ(error.what(), "Parameter not supported for COM3");
    }
    EXPECT_FALSE(wire->IsOpen());
}

TEST_F(ComPortTest, RefusedReprogrammingKeepsThePortOpenAsItWas) {
    TestPort port(wire, kPort, params);
    wire->RefuseBaud(5760);
    EXPECT_THROW(port.Configure({.baud = 5760}), serial::NotSupportedError);
    EXPECT_TRUE(port.IsOpen());
    port.Configure({.dataBits = 7});
    EXPECT_EQ(wire->StatesSet().back().baud, 9600u);  // the refused rate never took
    EXPECT_EQ(wire->StatesSet().back().dataBits, 7);
}

TEST_F(ComPortTest, FailedOpenLeavesThePortFreeForTheNextAttempt) {
    struct Case {
        const char* message;
        std::function<void(MemoryWire&, bool)> fault;
    };
    const Case cases[] = {
        {"Can't open COM3", [](MemoryWire& w, bool on) { w.FailOpen(on); }},
        {"Setup parameter not supported for COM3",
         [](MemoryWire& w, bool on) { w.FailSetupQueues(on); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        c.fault(*wire, true);
        try {
            TestPort port(wire, kPort, params);
            FAIL() << "no exception";
        } catch (const serial::SerialError& error) {
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_EQ(error.PortName(), "COM3");
        }
        EXPECT_FALSE(wire->IsOpen());
        c.fault(*wire, false);
        TestPort port(wire, kPort, params);
        EXPECT_TRUE(wire->IsOpen());
    }
}

TEST_F(ComPortTest, SecondOpenOfTheSamePortFails) {
    TestPort first(wire, kPort, params);
    EXPECT_THROW(TestPort(wire, kPort, params), serial::OpenPortError);
}

TEST_F(ComPortTest, RefusedExtraEventBitFallsBackAndDataStillFlows) {
    wire->RefuseExtraEventBit(true);
    Collected got;
    TestPort port(wire, kPort, params, got.TakeAll());
    wire->Feed("abc");
    ASSERT_TRUE(port.WaitForCalls(1));
    EXPECT_EQ(wire->EventMask(), serial::kEventMaskFallback);
    EXPECT_EQ(got.Get(), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// ---- threads -------------------------------------------------------------------------

TEST_F(ComPortTest, CloseReturnsWithAWritePendingOnAStalledLine) {
    TestPort port(wire, kPort, params);
    wire->StallWrites(true);
    port.QueueBlock(Pattern(100).data(), 100);
    ASSERT_TRUE(wire->WaitForStalledWrite(kGenerous));
    const auto start = std::chrono::steady_clock::now();
    port.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(wire->IsOpen());
}

// A line whose writes fail with nothing sent until told otherwise. It never
// says that it stalls.
class RefusingLine : public serial::MemoryLine {
  public:
    RefusingLine(std::shared_ptr<MemoryWire> wire, std::shared_ptr<std::atomic<bool>> refuse)
        : MemoryLine(std::move(wire)), refuse_(std::move(refuse)) {}

    serial::IoResult Write(const uint8_t* data, uint32_t count, uint32_t timeoutMs) override {
        if (*refuse_) return {serial::IoOutcome::kFailed, 0};
        return MemoryLine::Write(data, count, timeoutMs);
    }

  private:
    std::shared_ptr<std::atomic<bool>> refuse_;
};

// A write that ends with its bytes still in the ring shows the line stalled
// as well: Close does not wait for them.
TEST_F(ComPortTest, CloseReturnsWhenWritesEndWithNothingSent) {
    auto refuse = std::make_shared<std::atomic<bool>>(true);
    TestPort port([this, refuse] { return std::make_unique<RefusingLine>(wire, refuse); }, kPort,
                  params);
    port.QueueByte(0x1B);
    auto closed = std::async(std::launch::async, [&] { port.Close(); });
    const bool returned = closed.wait_for(kGenerous) == std::future_status::ready;
    *refuse = false;  // lets a Close that waits on end, so that the test does
    closed.wait();
    EXPECT_TRUE(returned) << "Close waited for bytes the line would not take";
    EXPECT_FALSE(wire->IsOpen());
}

// The handler is still inside DataReceived when Close stops the threads, and
// answers then: Close neither deadlocks on the port's lock nor gives up on it.
TEST_F(ComPortTest, CloseReturnsWhileTheEventThreadIsInsideDataReceived) {
    serial::SyncEvent entered(true);
    std::atomic<bool> stopSeen{false};
    std::atomic<bool> replied{false};
    TestPort port(wire, kPort, params, [&](TestPort& p, int32_t count) {
        p.Take(count);
        entered.Set();
        stopSeen = wire->WaitForStopRequest(kGenerous);  // Close is stopping the threads
        p.QueueByte(0x06);  // and answering needs the port's lock
        replied = true;
    });
    wire->Feed("x");
    ASSERT_TRUE(entered.WaitFor(kGenerous));
    const auto start = std::chrono::steady_clock::now();
    port.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(stopSeen) << "the handler had returned before Close stopped the threads";
    EXPECT_TRUE(replied);
    EXPECT_TRUE(port.Failures().empty());
}

// The ESC that ends a session is queued right before Close. Close waits until
// the writer has handed it to the line, however late the writer gets to it:
// here its write is held up far longer than any fixed grace would allow, and
// Close stops nothing meanwhile.
TEST_F(ComPortTest, OutputQueuedJustBeforeCloseStillLeaves) {
    {
        TestPort port(wire, kPort, params);
        port.QueueByte(0x1B);
        port.Close();
        EXPECT_EQ(wire->Written(), std::vector<uint8_t>{0x1B});
    }
    auto slow = std::make_shared<MemoryWire>();
    TestPort port(slow, kPort, params);
    slow->HoldWrites(true);
    port.QueueByte(0x1B);
    ASSERT_TRUE(slow->WaitForStalledWrite(kGenerous));
    auto closed = std::async(std::launch::async, [&] { port.Close(); });
    EXPECT_EQ(closed.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(slow->StopRequests(), 0u) << "Close gave up on the ESC";
    slow->HoldWrites(false);
    closed.wait();
    EXPECT_EQ(slow->Written(), std::vector<uint8_t>{0x1B});
    EXPECT_FALSE(slow->IsOpen());
}

// A driver whose cancelled requests never complete (a USB-serial driver after
// its device was pulled): Close gives the threads a fixed time after the
// cancel, then leaves them, with everything they may still touch, to the
// system and says so once. The owner may go at once: the threads never call
// it again. When the requests end after all, the threads end and the last
// one closes the line.
TEST_F(ComPortTest, CloseLeavesThreadsWhoseCancelNeverCompletes) {
    struct Case {
        const char* name;
        bool writing;  // the writer is in a write as well
    };
    for (const Case c : {Case{"a wait for events", false}, Case{"a write and a wait", true}}) {
        SCOPED_TRACE(c.name);
        auto line = std::make_shared<MemoryWire>();
        auto port = std::make_unique<TestPort>(line, kPort, params);
        if (c.writing) {
            line->StallWrites(true);
            port->QueueByte(0x1B);
            ASSERT_TRUE(line->WaitForStalledWrite(kGenerous));
        }
        ASSERT_TRUE(line->WaitForBlockedWait(kGenerous));
        line->IgnoreCancels(true);
        const auto start = std::chrono::steady_clock::now();
        MustEndWithin(10s, "Close with a cancel that never completes", [&] { port->Close(); });
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_TRUE(line->IsOpen()) << "the line was closed under a thread still inside it";
        EXPECT_TRUE(line->CodeKept());
        ASSERT_EQ(port->Failures().size(), 1u);
        EXPECT_EQ(port->Failures()[0],
                  "COM3: the port's threads did not end within 500 ms of the cancel; they and the "
                  "port are left to the system");
        port.reset();  // the owner, and the listener with it, goes
        line->IgnoreCancels(false);  // the requests end after all
        EXPECT_TRUE(line->WaitForClose(kGenerous));
    }
}

TEST_F(ComPortTest, LostDeviceEndsReceptionOnceWithoutSpinning) {
    struct Case {
        const char* name;
        std::function<void(MemoryWire&)> loseIt;
        size_t maxWaits;
    };
    const Case cases[] = {
        {"vanished", [](MemoryWire& w) { w.Vanish(); }, 2},
        {"waits fail with a loss",
         [](MemoryWire& w) { w.FailWaits(serial::WaitOutcome::kDeviceLost); }, 2},
        {"waits keep failing", [](MemoryWire& w) { w.FailWaits(serial::WaitOutcome::kFailed); },
         25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto localWire = std::make_shared<MemoryWire>();
        TestPort port(localWire, kPort, params);
        c.loseIt(*localWire);
        ASSERT_TRUE(port.WaitForFailures(1));
        EXPECT_TRUE(port.DeviceLost());

        const auto cpuBefore = testing::ProcessCpuTime();
        std::this_thread::sleep_for(1s);
        const auto cpuUsed = testing::ProcessCpuTime() - cpuBefore;
        EXPECT_LT(cpuUsed, 200ms);
        EXPECT_LE(localWire->WaitCount(), c.maxWaits);
        ASSERT_EQ(port.Failures().size(), 1u);
        EXPECT_THAT(port.Failures()[0], HasSubstr("COM3"));
        EXPECT_THAT(port.Failures()[0], HasSubstr("memory line failure"));
        port.Close();
        EXPECT_FALSE(localWire->IsOpen());
    }
}

// Waits that fail now and then, with events between them, are hiccups of the
// line: only failures in an unbroken run mean that the device has gone. Two
// runs of 15 failures make more than the port's limit (20), but neither run
// reaches it.
TEST_F(ComPortTest, ScatteredWaitFailuresNeverAddUpToALostDevice) {
    Collected got;
    TestPort port(wire, kPort, params, got.TakeAll());
    constexpr size_t kRun = 15;
    for (size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        wire->FailNextWaits(kRun, serial::WaitOutcome::kFailed);
        ASSERT_TRUE(wire->WaitForQuietWait(kGenerous));  // the run is over
        wire->Feed("x");
        ASSERT_TRUE(port.WaitForCalls(run));
    }
    EXPECT_FALSE(port.DeviceLost()) << port.DeviceLostReason();
    EXPECT_TRUE(port.Failures().empty());
    EXPECT_EQ(got.Get(), (std::vector<uint8_t>{'x', 'x'}));
}

TEST_F(ComPortTest, AnAbortWeDidNotCauseIsRetried) {
    Collected got;
    TestPort port(wire, kPort, params, got.TakeAll());
    wire->FailWaits(serial::WaitOutcome::kAborted);
    while (wire->WaitCount() < 3) std::this_thread::sleep_for(1ms);
    wire->FailWaits(std::nullopt);
    wire->Feed("ok");
    ASSERT_TRUE(port.WaitForCalls(1));
    EXPECT_FALSE(port.DeviceLost());
    EXPECT_EQ(got.Get(), (std::vector<uint8_t>{'o', 'k'}));
}

TEST_F(ComPortTest, ExceptionFromDataReceivedIsLoggedAndReceptionGoesOn) {
    std::atomic<int> calls{0};
    TestPort port(wire, kPort, params, [&](TestPort& p, int32_t count) {
        p.Take(count);
        if (++calls == 1) throw serial::OutputBufferTooSmallError("COM3");
    });
    wire->Feed("a");
    ASSERT_TRUE(port.WaitForFailures(1));
    EXPECT_THAT(port.Failures()[0], HasSubstr("Buffer too small for port COM3"));
    wire->Feed("b");
    ASSERT_TRUE(port.WaitForCalls(1));  // the first call ended in the exception
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(port.DeviceLost());
}

// The echo of a burst, answered from inside DataReceived, while the owner's
// thread queues bytes of its own: traffic both ways for ThreadSanitizer.
TEST_F(ComPortTest, BurstIsAnsweredFromInsideDataReceived) {
    TestPort port(wire, kPort, params, [](TestPort& p, int32_t count) {
        auto bytes = p.Take(count);
        for (size_t at = 0; at < bytes.size(); at += 512) {
            const auto piece = static_cast<uint16_t>(std::min<size_t>(512, bytes.size() - at));
            p.QueueBlock(bytes.data() + at, piece);
        }
    });
    const auto burst = Pattern(3000);
    std::thread feeder([&] {
        for (size_t at = 0; at < burst.size(); at += 300) {
            wire->Feed(std::vector<uint8_t>(burst.begin() + at, burst.begin() + at + 300));
            std::this_thread::sleep_for(1ms);
        }
    });
    size_t ownBytes = 0;
    for (int i = 0; i < 200; ++i, ++ownBytes) {
        try {
            port.QueueByte(0xEE);
        } catch (const serial::OutputBufferTooSmallError&) {
            --ownBytes;
        }
    }
    feeder.join();
    ASSERT_TRUE(wire->WaitForWritten(burst.size() + ownBytes, kGenerous));
    std::vector<uint8_t> echoed;
    for (uint8_t b : wire->Written()) {
        if (b != 0xEE) echoed.push_back(b);
    }
    std::vector<uint8_t> expected;
    for (uint8_t b : burst) {
        if (b != 0xEE) expected.push_back(b);
    }
    EXPECT_EQ(echoed, expected);
}

}  // namespace
}  // namespace pdt::testing
