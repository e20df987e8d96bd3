// Watch: the download repeated for each terminal put into the cradle, on one
// open port.
#include "lib/download/download.h"
#include "lib/download/serial_message.h"
#include "serial/serial_error.h"
#include "session/port_exchange.h"

namespace pdt::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A docked terminal is asked once a second whether it is still there.
constexpr auto kProbeEvery = 1s;
// How long a probe waits for the ACK to its ENQ (sent after the quiet line).
constexpr auto kProbeWait = 500ms;
// Probes in a row left unanswered before the terminal counts as gone: one
// lost probe (a byte spoiled while the terminal is being lifted) is no leave.
constexpr int kMissesToLeave = 3;

enum class Probe { kAnswered, kSilent, kCancelled };

// One probe: the clean ENQ, up to kProbeWait for the terminal's ACK, then ESC
// at once, so the terminal's session ends where it began (the exchange's
// probe rules). The answer is the terminal's ACK only; a byte out of turn
// (the rest of something older) proves nothing. The probe's progress events
// go nowhere.
Probe ProbeOnce(PortExchange& port) {
    ExchangeRules rules;
    rules.probe = kProbeWait;
    port.Start(rules);
    while (!port.Ended()) {
        port.Wait(kProbeWait);
        port.TakeProgress();
    }
    port.TakeProgress();
    if (port.Interrupted() || port.DeviceLost()) return Probe::kCancelled;
    return port.Answered() ? Probe::kAnswered : Probe::kSilent;
}

// After a download: probes once a second until the terminal has left its
// cradle (kMissesToLeave probes in a row unanswered). False on Cancel or
// when the device went away.
bool WaitUntilTerminalLeft(PortExchange& port) {
    int misses = 0;
    while (misses < kMissesToLeave) {
        const auto started = Clock::now();
        switch (ProbeOnce(port)) {
            case Probe::kCancelled:
                return false;
            case Probe::kAnswered:
                misses = 0;
                break;
            case Probe::kSilent:
                ++misses;
                break;
        }
        if (!port.PauseUntil(started + kProbeEvery)) return false;
    }
    return true;
}

}  // namespace

RepeatEnd Download::Repeat(ProgressView& view, const std::function<bool(DownloadResult&)>& onEach,
                           DownloadResult& failure) {
    try {
        AskForLowLatency(setup_.port, [this](const std::string& note) { Note(note); });
        PortExchange port(setup_.port, setup_.settings, results_, Line());
        Attached attached(*this, port);
        ExchangeRules rules;
        rules.timeoutSeconds = setup_.settings.timeoutSeconds;
        rules.wait = true;
        for (;;) {
            DownloadResult result = Exchange(port, view, rules);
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
            if (!WaitUntilTerminalLeft(port) && port.Interrupted()) {
                return RepeatEnd::kInterrupted;
            }
        }
    } catch (const serial::SerialError& error) {
        Fail(SerialMessage(error), view, failure);
        return RepeatEnd::kPortFailed;
    }
}

}  // namespace pdt::cli
