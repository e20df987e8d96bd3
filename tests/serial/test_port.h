// A port for tests: its own listener, it records OnDataReceived calls and
// failure reports, and runs an optional handler inside OnDataReceived on the
// event thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/com_port.h"
#include "serial/port_info.h"
#include "support/memory_line.h"

namespace pdt::testing {

// The line most tests open with: 9600 8N1, RTS on.
inline const serial::LineSettings kTestLine{9600, 8, serial::Parity::kNone,
                                            serial::StopBits::kOne, true};

// The listener comes first among the bases, so it is built before the port
// and the port is closed (in the destructor) before anything it calls goes.
class TestPort : public serial::PortListener, public serial::ComPort {
  public:
    using Handler = std::function<void(TestPort&, int32_t count)>;

    // Opens COM<port> with `settings`; port 0 stays closed.
    TestPort(std::shared_ptr<serial::MemoryWire> wire, uint16_t port,
             const serial::LineSettings& settings = kTestLine, Handler handler = {})
        : TestPort(serial::MemoryLineFactory(std::move(wire)), port, settings, std::move(handler)) {}

    TestPort(serial::LineFactory factory, uint16_t port,
             const serial::LineSettings& settings = kTestLine, Handler handler = {})
        : TestPort(std::move(factory), serial::ComPortName(port), settings, std::move(handler)) {}

    // Opens the port of that name with `settings`; "COM0" stays closed.
    TestPort(serial::LineFactory factory, std::string name,
             const serial::LineSettings& settings = kTestLine, Handler handler = {})
        : serial::ComPort(std::move(factory), std::move(name), *this), handler_(std::move(handler)) {
        if (serial::ComPortNumber(Name()) != 0) Open(settings);
    }

    ~TestPort() override { Close(); }

    // Takes every byte of a DataReceived call (use inside a handler).
    std::vector<uint8_t> Take(int32_t count) {
        std::vector<uint8_t> bytes;
        for (int32_t i = 0; i < count; ++i) bytes.push_back(TakeByte());
        return bytes;
    }

    std::vector<int32_t> Calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

    std::vector<std::string> Failures() const {
        std::lock_guard guard(mutex_);
        return failures_;
    }

    bool WaitForCalls(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    }

    bool WaitForFailures(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return failures_.size() >= count; });
    }

  private:
    void OnDataReceived(serial::ComPort&, int32_t count) override {
        if (handler_) handler_(*this, count);
        {
            std::lock_guard guard(mutex_);
            calls_.push_back(count);
        }
        changed_.notify_all();
    }

    void OnPortFailure(std::string_view text) override {
        {
            std::lock_guard guard(mutex_);
            failures_.emplace_back(text);
        }
        changed_.notify_all();
    }

    Handler handler_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int32_t> calls_;
    std::vector<std::string> failures_;
};

}  // namespace pdt::testing
