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
using namespace std::chrono_literals;

// A docked terminal is asked once a second whether it is still there.
constexpr auto kProbeEvery = 1s;
// How long a probe waits for the ACK to its ENQ (sent after the quiet line).
constexpr auto kProbeWait = 500ms;
// How often a probe looks at the exchange when nothing is reported.
constexpr auto kProbeTick = 50ms;
// Probes in a row left unanswered before the terminal counts as gone: one
// lost probe (a byte spoiled while the terminal is being lifted) is no leave.
constexpr int kMissesToLeave = 3;

enum class Probe { kAnswered, kSilent, kCancelled };

// One probe: the clean ENQ, up to kProbeWait for the terminal's ACK, then ESC
// at once, so the terminal's session ends where it began. The answer is the
// terminal's ACK only; a byte out of turn (the rest of something older)
// proves nothing. The probe's progress events go nowhere.
Probe ProbeOnce(TerminalSession& session, ExchangeMonitor& monitor) {
    monitor.TakeProgress();
    session.StartExchange();
    const auto deadline = Clock::now() + kProbeWait;
    bool answered = false;
    while (!answered && Clock::now() < deadline) {
        monitor.Wait(kProbeTick);
        session.SettleOpening();
        for (const ProgressEvent& event : monitor.TakeProgress()) {
            answered = answered || event.kind == ProgressEvent::Kind::kTerminalAnswered;
        }
        if (monitor.Interrupted() || session.DeviceLost()) break;
    }
    session.StopExchange();
    monitor.TakeProgress();
    if (monitor.Interrupted() || session.DeviceLost()) return Probe::kCancelled;
    return answered ? Probe::kAnswered : Probe::kSilent;
}

// Waits until `until`; false on Cancel.
bool PauseUntil(ExchangeMonitor& monitor, Clock::time_point until) {
    for (;;) {
        if (monitor.Interrupted()) return false;
        const auto now = Clock::now();
        if (now >= until) return true;
        monitor.Wait(until - now);
        monitor.TakeProgress();  // late bytes of the probe's ESC'd session
    }
}

// After a download: probes once a second until the terminal has left its
// cradle (kMissesToLeave probes in a row unanswered). False on Cancel or
// when the device went away.
bool WaitUntilTerminalLeft(TerminalSession& session, ExchangeMonitor& monitor) {
    // The answer comes as a progress event, which wakes the wait; bytes do
    // not, so a terminal that floods the line costs the main thread nothing.
    monitor.WakeOnBytes(false);
    int misses = 0;
    while (misses < kMissesToLeave) {
        const auto started = Clock::now();
        switch (ProbeOnce(session, monitor)) {
            case Probe::kCancelled:
                return false;
            case Probe::kAnswered:
                misses = 0;
                break;
            case Probe::kSilent:
                ++misses;
                break;
        }
        if (!PauseUntil(monitor, started + kProbeEvery)) return false;
    }
    return true;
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
            // (A device gone meanwhile ends the next download at once.)
            if (!WaitUntilTerminalLeft(session, monitor_) && monitor_.Interrupted()) {
                return RepeatEnd::kInterrupted;
            }
        }
    } catch (const serial::SerialError& error) {
        Fail(SerialMessage(error), view, failure);
        return RepeatEnd::kPortFailed;
    }
}

}  // namespace pdt::cli
