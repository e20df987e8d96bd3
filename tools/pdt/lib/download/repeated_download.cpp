// Watch: the download repeated for each terminal put into the cradle, on one
// open port.
#include "lib/download/download.h"
#include "lib/download/exchange_rules.h"
#include "lib/download/serial_message.h"
#include "serial/serial_error.h"
#include "session/terminal_session.h"

namespace pdt::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often a probe looks at the exchange when nothing is reported.
constexpr auto kProbeTick = std::chrono::milliseconds(50);
// How long a probe waits for the terminal's answer.
constexpr auto kProbeWait = std::chrono::seconds(1);

// True while the terminal answers a probing ENQ within a second (the probe
// is then ended with ESC); false once it does not, or on Cancel.
bool TerminalStillThere(TerminalSession& session, ExchangeMonitor& monitor) {
    monitor.WakeOnBytes(true);  // the answer is to be seen at once
    session.StartExchange();
    const auto start = Clock::now();
    while (Clock::now() - start < kProbeWait) {
        monitor.Wait(kProbeTick);
        bool answered = false;
        for (const ProgressEvent& event : monitor.TakeProgress()) {
            answered = answered || event.kind == ProgressEvent::Kind::kTerminalAnswered ||
                       event.kind == ProgressEvent::Kind::kExchangeEnded;
        }
        if (monitor.Interrupted() || session.DeviceLost()) return false;
        if (answered) {
            session.StopExchange();
            monitor.TakeProgress();
            return true;
        }
    }
    return false;
}

}  // namespace

RepeatEnd Download::Repeat(ProgressView& view, const std::function<bool(DownloadResult&)>& onEach,
                           DownloadResult& failure) {
    try {
        AskForLowLatency(setup_.port, [this](const std::string& note) { monitor_.Note(note); });
        TerminalSession session(setup_.port, setup_.settings, results_, monitor_,
                                ObserveLine(setup_.lineFactory, monitor_));
        for (;;) {
            DownloadResult result = Exchange(session, view, true, std::nullopt);
            const Outcome& outcome = result.outcome;
            if (outcome.ending == Ending::kInterrupted && outcome.detail == kBeforeAnswer) {
                return RepeatEnd::kInterrupted;  // between downloads: nothing is lost
            }
            if (!onEach(result)) return RepeatEnd::kStopped;
            if (outcome.ending == Ending::kInterrupted || outcome.ending == Ending::kDeviceLost) {
                return RepeatEnd::kStopped;
            }
            // The terminal stays in its cradle after a download: the next one
            // starts once it has left and come back.
            while (TerminalStillThere(session, monitor_)) {
            }
            if (monitor_.Interrupted()) {
                session.StopExchange();
                return RepeatEnd::kInterrupted;
            }
        }
    } catch (const serial::SerialError& error) {
        Fail(SerialMessage(error), view, failure);
        return RepeatEnd::kPortFailed;
    }
}

}  // namespace pdt::cli
