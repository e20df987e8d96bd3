// Where the threads of a download meet the tool's main thread: the port's
// event thread reports bytes and progress events, the interrupt watch reports
// Ctrl-C, and the main thread waits here for any of them (or a short tick)
// instead of polling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/protocol/exchange_progress.h"
#include "lib/download/observed_line.h"

namespace pdt::cli {

class ExchangeMonitor : public LineObserver, public ProgressListener {
  public:
    using Clock = std::chrono::steady_clock;

    // `forward`, when given, also sees every byte (the transcript).
    explicit ExchangeMonitor(LineObserver* forward = nullptr);

    void Received(const uint8_t* data, size_t count) override;
    void Sent(const uint8_t* data, size_t count) override;
    void Note(const std::string& text) override;
    void OnProgress(const ProgressEvent& event) override;
    void Interrupt();

    // Main thread: waits until something was reported or `timeout` passed.
    void Wait(Clock::duration timeout);
    // Whether bytes from the terminal end a Wait (they do at first). Once the
    // terminal has answered, the main thread learns what it needs from the
    // progress events and its tick: waking it for every frame would cost the
    // event thread, which answers the terminal, a thread switch per frame.
    void WakeOnBytes(bool wake);
    std::vector<ProgressEvent> TakeProgress();
    Clock::time_point LastActivity() const;
    // Starts the inactivity clock (the first ENQ has gone out).
    void ResetActivity();
    bool Interrupted() const;

  private:
    LineObserver* forward_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;
    bool interrupted_ = false;
    bool wakeOnBytes_ = true;
    Clock::time_point lastActivity_ = Clock::now();
    std::vector<ProgressEvent> progress_;
};

}  // namespace pdt::cli
