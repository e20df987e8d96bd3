#include "lib/download/exchange_rules.h"

namespace pdt::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often the exchange is looked at when nothing is reported: the bar's
// redraw and the time-outs are noticed within this time.
constexpr auto kTick = std::chrono::milliseconds(50);
// How often the opening ENQ is repeated while waiting for a terminal.
constexpr auto kEnqRepeat = std::chrono::seconds(1);

// The machine's own end: the terminal's wrong answer, or the PC's reason.
Ending EndingOf(ExchangeEnd end) {
    switch (end) {
        case ExchangeEnd::kComplete:
            return Ending::kComplete;
        case ExchangeEnd::kTooManyRecords:
            return Ending::kTooManyRecords;
        case ExchangeEnd::kPcFailure:
            return Ending::kPcFailure;
        case ExchangeEnd::kOutOfTurn:
        case ExchangeEnd::kStopped:
            break;
    }
    return Ending::kWrongAnswer;
}

}  // namespace

void ShowProgress(ExchangeMonitor& monitor, ProgressView& view, DownloadProgress& progress) {
    for (const ProgressEvent& event : monitor.TakeProgress()) {
        progress.Take(event, Clock::now());
        view.Show(event, progress);
    }
}

Outcome RunExchange(TerminalSession& session, ExchangeMonitor& monitor, ProgressView& view,
                    DownloadProgress& progress, const ExchangeRules& rules) {
    const auto timeout = std::chrono::seconds(rules.timeoutSeconds);
    monitor.WakeOnBytes(true);  // until the terminal has answered
    session.StartExchange();    // once the line has gone quiet
    monitor.ResetActivity();
    const auto waitStart = Clock::now();
    auto lastEnq = waitStart;
    for (;;) {
        monitor.Wait(kTick);
        session.SettleOpening();
        ShowProgress(monitor, view, progress);
        progress.givesUpAt.reset();
        if (rules.wait && rules.waitLimit) {
            progress.givesUpAt = waitStart + *rules.waitLimit;
        } else if (!rules.wait && rules.timeoutSeconds > 0) {
            progress.givesUpAt = monitor.LastActivity() + timeout;
        }
        view.Tick(progress);
        if (progress.answered) monitor.WakeOnBytes(false);
        if (monitor.Interrupted()) {
            return {Ending::kInterrupted, progress.answered ? "" : kBeforeAnswer};
        }
        // Waiting for a terminal: until it answers (or says something out of
        // turn, which ends the exchange below).
        if (rules.wait && !progress.answered && !progress.end) {
            if (session.DeviceLost()) return {Ending::kDeviceLost, session.DeviceLostReason()};
            const auto now = Clock::now();
            if (rules.waitLimit && now - waitStart >= *rules.waitLimit) {
                return {Ending::kNoTerminal, {}};
            }
            if (now - lastEnq >= kEnqRepeat) {
                session.StartExchange();
                lastEnq = now;
            }
            continue;
        }
        // No record will come: the exchange ends now rather than at the time-out.
        if (progress.announced == 0) {
            return {progress.tablePresent ? Ending::kEmptyTable : Ending::kAbsentTable, {}};
        }
        // An exchange the machine ended keeps its reason even when the
        // terminal hangs up right after (as it may on the ESC).
        if (progress.end) return {EndingOf(*progress.end), {}};
        if (session.DeviceLost()) {
            // The machine's end is reported before its ESC goes out, so
            // before the hang-up that may answer it, but it may have come
            // after this turn's events were taken.
            ShowProgress(monitor, view, progress);
            if (progress.end) return {EndingOf(*progress.end), {}};
            return {Ending::kDeviceLost, session.DeviceLostReason()};
        }
        if (rules.timeoutSeconds > 0 && Clock::now() - monitor.LastActivity() >= timeout) {
            return {Ending::kTimedOut, progress.answered ? "" : kNeverAnswered};
        }
    }
}

}  // namespace pdt::cli
