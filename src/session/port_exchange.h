// PortExchange: core's DownloadExchange on a serial port. The one session
// layer under every face that reads the terminal through a port: the
// reception dialog of PDT.dll (ExchangeRules::Dialog()), `pdt receive`,
// `watch` and `detect`, and the bridge's downloads. It adds no rules of its
// own: the exchange's rules are core's, the port's are the serial library's.
//
// Construction opens the port and programs the line (OpenLine); the port
// "COM0" stays closed, and Start then fails with "Port COM0 not open".
// Destruction closes the port first (the closing ESC goes out), so its
// threads never call into an exchange being destroyed.
//
// Who calls what, on which thread:
// - The port's event thread (OnDataReceived) hands every byte received to the
//   exchange. The exchange's replies go to the port at once, each whole or
//   not at all (ExchangeOutput: QueueBlock, answered from the event thread
//   itself); a reply the transmit ring cannot take ends the exchange as the
//   PC's failure.
// - The port's threads tell a lost device (OnDeviceLost: the exchange ends as
//   kDeviceLost) and failures (OnPortFailure).
// - The owner's thread: construction, Start, Stop, the clock (Advance or
//   Wait: Tick at each deadline the exchange names, and only then),
//   NextDeadline, TakeProgress, TakeRecords, destruction.
// - Any thread: Interrupt (Ctrl-C, a client's cancel), Records and the
//   queries.
// One lock (mutex_) serialises the exchange, with its protocol machine and
// record list, and the queue of progress events. It is never held while the
// owner is called: the owner's wake-up (Options::onChange) runs on a port
// thread after the lock has been released, and the port (ComPort) calls
// OnDeviceLost only outside OnDataReceived.
//
// Two kinds of owner:
// - One with a thread of its own to block (pdt, the bridge's download job):
//   Wait blocks until there is progress, the end or an interrupt, or until
//   `most` has passed, running the clock meanwhile.
// - One driven by notifications (the reception dialog: a UI thread that must
//   go on answering its window): Options::onChange is called on a port
//   thread whenever there is something new for it (progress, the end, a
//   deadline earlier than the one it last took with NextDeadline); the dialog
//   posts itself a message. On that message and on its timer it calls
//   Advance, takes the progress and sets its timer to NextDeadline.
//
// Under the dialog's rules a byte of the owner's own call that the port
// cannot take (a start's ENQ, the closing ESC) raises the port's error from
// that call (Start, Stop, Advance), as the dialog shows it, and changes
// nothing else; under pdt's rules the ESC of an end that cannot be queued is
// kept for StopFailure.
//
// With Options::writeLog the session writes the driver's log lines: each
// failure a port thread reports (level 3, e.g. "COM4: device lost, reception
// ended: ..."), the PC's failure that ended an exchange with its cause (level
// 3, once per exchange), and the record cap (level 2).
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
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

struct PortExchangeOptions {
    // Called on a port thread, with no lock of the session's held, when the
    // owner has something new to look at; it must not block (the dialog
    // posts a message).
    std::function<void()> onChange;
    // Writes the driver's log lines (see above).
    bool writeLog = false;
};

class PortExchange : private serial::PortListener, private ExchangeOutput {
  public:
    using Clock = std::chrono::steady_clock;

    using Options = PortExchangeOptions;

    // Opens the port named `portName` (see serial/port_info.h). The exchange
    // reads `settings` and fills `records`; both outlive it. Raises
    // OpenPortError or NotSupportedError.
    PortExchange(std::string portName, const DriverSettings& settings, RecordList& records,
                 serial::LineFactory lineFactory = serial::SystemLineFactory(),
                 Options options = {});
    ~PortExchange() override;
    PortExchange(const PortExchange&) = delete;
    PortExchange& operator=(const PortExchange&) = delete;

    // Starts an exchange with `rules` (again after one has ended; under the
    // dialog's rules at any time). After an Interrupt it ends at once as
    // interrupted, after a lost device as lost. Raises the port's error when
    // the port is not open.
    void Start(const ExchangeRules& rules);
    // Owner's thread: stops the exchange (its ESC queued; under the dialog's
    // rules always, the dialog closing).
    void Stop();
    // Owner's thread, between exchanges: programs the line again from the
    // settings, which the owner has changed (detection tries one format after
    // another); the exchange's times follow them. Raises NotSupportedError
    // when the system refuses them (the line keeps what it had).
    void Reprogram();
    // Any thread: stops the exchange that runs (its ESC queued) and every
    // later one; harmless once ended.
    void Interrupt();

    // Owner's thread: runs the exchange's clock once (Tick when its deadline
    // has come).
    void Advance();
    // Owner's thread: when Advance must run next; none: only a notification
    // moves the exchange on. Taking it tells the session which deadline the
    // owner knows, so that an earlier one wakes it.
    std::optional<Clock::time_point> NextDeadline();
    // Owner's thread: waits until progress events are ready, the exchange
    // has ended or been interrupted, or `most` has passed; runs the
    // exchange's clock meanwhile.
    void Wait(Clock::duration most);
    // Owner's thread, between exchanges: waits until `until`; false when
    // interrupted meanwhile.
    bool PauseUntil(Clock::time_point until);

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
    // The records so far (any thread), or taken out (owner's thread).
    std::vector<Record> Records() const;
    std::vector<Record> TakeRecords();

  private:
    using Time = DownloadExchange::Time;
    enum class Caller { kOwner, kPortThread };

    static Time Now();
    static Clock::time_point TimePoint(Time time);

    // Under mutex_, after each call into the exchange: hands out what it
    // wants done (input dropped), collects its progress, writes the log
    // lines, keeps a refused byte (raised to the owner under the dialog's
    // rules: returned), and wakes a waiting owner. True when a notified owner
    // has something new.
    bool Pump(Caller caller, bool wasEnded, std::exception_ptr* raise = nullptr);
    void Notify(bool changed);

    // ExchangeOutput, under mutex_.
    void Send(const uint8_t* data, size_t count) override;

    // PortListener, on the port's threads.
    void OnDataReceived(serial::ComPort& port, int32_t count) override;
    void OnPortFailure(std::string_view text) override;
    void OnDeviceLost(std::string_view reason) override;

    const Options options_;
    const DriverSettings& settings_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    RecordList& records_;
    DownloadExchange exchange_;
    ExchangeRules rules_;
    std::vector<ProgressEvent> progress_;
    std::vector<uint8_t> received_;  // event thread: one batch, reused
    // The deadline the owner knows (it sleeps until it, or its timer is set
    // for it): an earlier one wakes it.
    std::optional<Time> ownerDeadline_;
    bool sleeping_ = false;
    bool interrupted_ = false;
    std::optional<std::string> deviceLost_;
    std::exception_ptr stopFailure_;
    std::optional<uint32_t> failureLoggedFor_;  // the exchange whose failure is logged
    serial::ComPort port_;  // last: closed and destroyed before everything it calls into
};

}  // namespace pdt
