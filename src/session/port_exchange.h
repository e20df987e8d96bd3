// PortExchange: core's DownloadExchange on a serial port, for an owner that
// waits for it on a thread of its own (the command-line tool and its bridge).
//
// The port's event thread hands every byte received to the exchange and
// queues what the exchange answers on the port, under one lock; a reply the
// transmit ring cannot take ends the exchange as the PC's failure. The
// owner's thread waits (Wait) until there is something to show or the
// exchange has ended, and meanwhile runs the exchange's clock: it calls Tick
// at each deadline the exchange names, and only then. Interrupt (Ctrl-C, a
// client's cancel) may come from any thread.
//
// Construction opens the port and programs the line (ProgramLine); the port
// "COM0" stays closed, and Start then fails with "Port COM0 not open".
// Destruction closes the port first (the closing ESC goes out), so its
// threads never call into an exchange being destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/exchange/download_exchange.h"
#include "core/records/record_list.h"
#include "core/settings/driver_settings.h"
#include "serial/com_port.h"
#include "serial/line.h"

namespace pdt {

class PortExchange : private serial::PortListener {
  public:
    using Clock = std::chrono::steady_clock;

    // Opens the port named `portName` (see serial/port_info.h). The exchange
    // reads `settings` and fills `records`; both outlive it. Raises
    // OpenPortError or NotSupportedError.
    PortExchange(std::string portName, const DriverSettings& settings, RecordList& records,
                 serial::LineFactory lineFactory = serial::SystemLineFactory());
    ~PortExchange() override;
    PortExchange(const PortExchange&) = delete;
    PortExchange& operator=(const PortExchange&) = delete;

    // Starts an exchange with `rules` (again after one has ended). After an
    // Interrupt it ends at once as interrupted, after a lost device as lost.
    // Raises the port's error when the port is not open.
    void Start(const ExchangeRules& rules);
    // Owner's thread: waits until progress events are ready, the exchange
    // has ended or been interrupted, or `most` has passed; runs the
    // exchange's clock meanwhile.
    void Wait(Clock::duration most);
    // Owner's thread, between exchanges: waits until `until`; false when
    // interrupted meanwhile.
    bool PauseUntil(Clock::time_point until);
    // Any thread: stops the exchange that runs (its ESC queued) and every
    // later one; harmless once ended.
    void Interrupt();

    std::vector<ProgressEvent> TakeProgress();
    std::optional<Outcome> Ended() const;
    bool Answered() const;
    bool Interrupted() const;
    bool DeviceLost() const;
    // While waiting for a terminal or for the next byte: when the exchange gives up.
    std::optional<Clock::time_point> GivesUpAt() const;
    // The ESC that ends an exchange could not be queued (the port's error,
    // to be rethrown for its message); cleared by Start.
    std::exception_ptr StopFailure() const;

  private:
    using Time = DownloadExchange::Time;

    static Time Now();
    static Clock::time_point TimePoint(Time time);

    // Under mutex_: hands out what the exchange wants done (input dropped,
    // bytes queued) and wakes the owner when it has something for it.
    void Pump();
    void Queue(const std::vector<uint8_t>& bytes);
    void QueueAll(const std::vector<uint8_t>& bytes);

    // PortListener, on the port's threads.
    void OnDataReceived(serial::ComPort& port, int32_t count) override;
    void OnDeviceLost(std::string_view reason) override;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    DownloadExchange exchange_;
    std::vector<ProgressEvent> progress_;
    std::vector<uint8_t> received_;  // event thread: one batch, reused
    // The deadline the owner sleeps until: an earlier one wakes it.
    std::optional<Time> sleepingUntil_;
    bool sleeping_ = false;
    bool interrupted_ = false;
    std::optional<std::string> deviceLost_;
    std::exception_ptr stopFailure_;
    serial::ComPort port_;  // last: closed and destroyed before everything it calls into
};

}  // namespace pdt
