// How long ComPort::Close takes in the two hard cases: a write pending on a
// stalled line, and the event thread busy inside OnDataReceived answering the
// terminal. The goal is under 200 ms for both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "serial/com_port.h"
#include "serial/sync_event.h"
#include "support/memory_line.h"

namespace {

using namespace std::chrono_literals;
using pdt::serial::ComPort;
using pdt::serial::PortListener;
using pdt::serial::MemoryWire;

const pdt::serial::LineSettings kLine{9600, 8, pdt::serial::Parity::kNone,
                                      pdt::serial::StopBits::kOne, true};

// Answers every byte inside OnDataReceived, optionally signalling that it is
// busy and staying at work a while.
class Answering : public PortListener {
  public:
    explicit Answering(pdt::serial::SyncEvent* busy = nullptr) : busy_(busy) {}

    void OnDataReceived(ComPort& port, int32_t count) override {
        uint8_t bytes[ComPort::kReceiveRingSize];
        for (int32_t i = 0; i < count; ++i) bytes[i] = port.TakeByte();
        port.QueueBlock(bytes, static_cast<uint16_t>(count));
        if (!busy_) return;
        busy_->Set();
        std::this_thread::sleep_for(20ms);  // still at work when Close begins
    }

  private:
    pdt::serial::SyncEvent* busy_;
};

// An open port on the memory line; closed before its listener goes.
struct OpenPort {
    OpenPort(std::shared_ptr<MemoryWire> wire, PortListener& listener)
        : port(pdt::serial::MemoryLineFactory(std::move(wire)), "COM1", listener) {
        port.Open(kLine);
    }
    ~OpenPort() { port.Close(); }
    ComPort port;
};

double SecondsOf(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CloseWithStalledWrite(benchmark::State& state) {
    for (auto _ : state) {
        auto wire = std::make_shared<MemoryWire>();
        Answering listener;
        OpenPort open(wire, listener);
        wire->StallWrites(true);
        const uint8_t bytes[64] = {};
        open.port.QueueBlock(bytes, sizeof bytes);
        wire->WaitForStalledWrite(5s);
        const auto start = std::chrono::steady_clock::now();
        open.port.Close();
        state.SetIterationTime(SecondsOf(start));
    }
}
BENCHMARK(BM_CloseWithStalledWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CloseInsideDataReceived(benchmark::State& state) {
    for (auto _ : state) {
        auto wire = std::make_shared<MemoryWire>();
        pdt::serial::SyncEvent busy(true);
        Answering listener(&busy);
        OpenPort open(wire, listener);
        wire->Feed("\x06");
        busy.WaitFor(5s);
        const auto start = std::chrono::steady_clock::now();
        open.port.Close();
        state.SetIterationTime(SecondsOf(start));
    }
}
BENCHMARK(BM_CloseInsideDataReceived)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Bytes per second through the port: fed in, taken in OnDataReceived, echoed.
void BM_EchoThroughput(benchmark::State& state) {
    auto wire = std::make_shared<MemoryWire>();
    Answering listener;
    OpenPort open(wire, listener);
    const std::vector<uint8_t> chunk(1024, 0x55);
    size_t total = 0;
    for (auto _ : state) {
        wire->Feed(chunk);
        total += chunk.size();
        wire->WaitForWritten(total, 5s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_EchoThroughput);

}  // namespace

BENCHMARK_MAIN();
