/*
 * Runs one download from a terminal and turns its endings into words. RunExchange polls the
 * monitor once per tick and passes each progress event to the view and the Tally through
 * ShowProgress. It then picks an Ending from the session's state, the tally and the time since the
 * last activity. Download::Run builds the TerminalSession, runs the exchange and stops it, then
 * drains the late progress events. Under the mutex it moves the records out of the RecordList, so
 * Records and Ended, called from another thread, see either a snapshot or the final set. The other
 * helpers phrase absent tables, shortfalls, serial errors and bad quantities.
 */
#include "download.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/records/result_builder.h"
#include "record_format.h"
#include "serial/port_info.h"

namespace pdt::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often the exchange is looked at when nothing is reported: the bar's
// redraw and the end of an exchange that stops without a byte (a wrong
// answer) are noticed within this time.
constexpr auto kTick = std::chrono::milliseconds(50);

// A stopped exchange: the PC's own reason, or the terminal's wrong answer.
Ending StoppedEnding(const std::optional<ExchangeEnd>& end) {
    // An empty optional compares unequal to both values, so an exchange that stopped with no
    // reported end counts as a wrong answer.
    if (end == ExchangeEnd::kTooManyRecords) return Ending::kTooManyRecords;
    if (end == ExchangeEnd::kPcFailure) return Ending::kPcFailure;
    return Ending::kWrongAnswer;
}

// Lists the set bits from low to high; for example tables = 10 (bits 1 and 3) gives "1, 3".
std::string TableList(uint64_t tables) {
    std::string out;
    for (int table = 0; table < 64; ++table) {
        if ((tables >> table & 1) == 0) continue;
        out += (out.empty() ? "" : ", ") + std::to_string(table);
    }
    return out;
}

// Each byte becomes two lowercase hex digits, spaced after the first; the 4-char buffer holds the
// space, both digits and the terminator. For example "A\n" gives "41 0a".
std::string SpacedHex(std::string_view bytes) {
    std::string out;
    char buffer[4];
    for (char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%s%02x", out.empty() ? "" : " ",
                      static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += buffer;
    }
    return out;
}

}  // namespace

// Takes only the events reported since the last call. A kTableAnnounced event copies the header's
// facts into the tally, and kExchangeEnded keeps the reason that StoppedEnding later reads.
void ShowProgress(ExchangeMonitor& monitor, ProgressView& view, Tally& tally) {
    for (const ProgressEvent& event : monitor.TakeProgress()) {
        view.Show(event);
        tally.progress.Take(event, Clock::now());
        if (event.kind == ProgressEvent::Kind::kTableAnnounced) {
            tally.fields = event.fields;
            tally.tableAnnounced = true;
            tally.tablePresent = event.tablePresent;
            tally.presentTables = event.presentTables;
        }
        if (event.kind == ProgressEvent::Kind::kExchangeEnded) tally.end = event.end;
    }
}

Outcome RunExchange(TerminalSession& session, ExchangeMonitor& monitor, ProgressView& view,
                    Tally& tally, const DriverSettings& settings, bool wait,
                    std::optional<std::chrono::seconds> waitLimit) {
    // A timeoutSeconds of 0 turns off the silence check at the loop's end.
    const auto timeout = std::chrono::seconds(settings.timeoutSeconds);
    // Activity is reset before the first ENQ, so silence is counted from the exchange's start, not
    // from an earlier exchange.
    monitor.ResetActivity();
    session.StartExchange();
    const auto waitStart = Clock::now();
    auto lastEnq = waitStart;
    // Without `wait` the terminal counts as answered at once, and the greeting branch below is
    // never taken.
    bool answered = !wait;
    monitor.WakeOnBytes(!answered);
    for (;;) {
        monitor.Wait(kTick);
        ShowProgress(monitor, view, tally);
        view.Tick();
        // Interrupted before any answer, the outcome carries kBeforeAnswer as its detail.
        if (monitor.Interrupted()) return {Ending::kInterrupted, answered ? "" : kBeforeAnswer};
        if (!answered) {
            const auto now = Clock::now();
            // Leaving kAwaitGreetingAck means the terminal answered; activity is reset so
            // --timeout counts silence from the answer, not from the start of the wait.
            if (session.State() != ProtocolMachine::kAwaitGreetingAck) {
                answered = true;
                monitor.WakeOnBytes(false);
                monitor.ResetActivity();
            } else {
                if (session.DeviceLost()) {
                    return {Ending::kDeviceLost, session.DeviceLostReason()};
                }
                // An empty waitLimit never ends the wait; only Ctrl-C or a lost device does.
                if (waitLimit && now - waitStart >= *waitLimit) return {Ending::kNoTerminal, {}};
                // The ENQ is repeated at most once a second; with 50 ms ticks that is about every
                // 20th pass.
                if (now - lastEnq >= std::chrono::seconds(1)) {
                    session.StartExchange();
                    lastEnq = now;
                }
                // While unanswered, the checks below (including --timeout) are skipped.
                continue;
            }
        }
        // No record will come: the exchange ends now rather than at the time-out.
        if (tally.tableAnnounced && tally.progress.announced == 0) {
            // `announced` is an optional count, so the test above holds only when the header
            // announced exactly zero. tablePresent then tells an empty table from a missing one.
            return {tally.tablePresent ? Ending::kEmptyTable : Ending::kAbsentTable, {}};
        }
        if (session.State() == ProtocolMachine::kDone) return {Ending::kComplete, {}};
        // An exchange the machine stopped keeps its reason even when the
        // terminal hangs up right after (as it may on the ESC).
        if (session.State() == ProtocolMachine::kStopped) {
            // The end was reported before the state could be read as stopped.
            ShowProgress(monitor, view, tally);
            return {StoppedEnding(tally.end), {}};
        }
        // Checked after kDone and kStopped, so a terminal hanging up right after the end does not
        // turn a finished exchange into a lost device.
        if (session.DeviceLost()) return {Ending::kDeviceLost, session.DeviceLostReason()};
        // For example, with --timeout 30 the exchange ends 30 s after the last activity the
        // monitor saw.
        if (settings.timeoutSeconds > 0 && Clock::now() - monitor.LastActivity() >= timeout) {
            return {Ending::kTimedOut, {}};
        }
    }
}

std::string EndingName(Ending ending) {
    switch (ending) {
        case Ending::kComplete:
            return "complete";
        case Ending::kTimedOut:
            return "timed out";
        case Ending::kWrongAnswer:
            return "wrong answer";
        case Ending::kTooManyRecords:
            return "too many records";
        case Ending::kPcFailure:
            return "failure on this side";
        case Ending::kDeviceLost:
            return "device lost";
        case Ending::kInterrupted:
            return "interrupted";
        case Ending::kNoTerminal:
            return "no terminal";
        case Ending::kEmptyTable:
            return "empty table";
        case Ending::kAbsentTable:
            return "no such table";
    }
    // Reached only for a value outside the enumerators.
    return {};
}

std::string EndingMessage(const Outcome& outcome, const DriverSettings& settings) {
    switch (outcome.ending) {
        case Ending::kTimedOut:
            return "the terminal stayed silent for " + std::to_string(settings.timeoutSeconds) +
                   " s (--timeout)";
        case Ending::kNoTerminal:
            return "no terminal answered within " + std::to_string(settings.timeoutSeconds) +
                   " s (--wait --timeout)";
        case Ending::kWrongAnswer:
            return "the terminal answered out of turn and the exchange ended (is the terminal "
                   "in its transfer mode, are speed and parity right?)";
        case Ending::kTooManyRecords:
            return "the terminal sent more than " + std::to_string(kMaxRecordsPerExchange) +
                   " records, the most a header can announce, and the exchange was stopped";
        case Ending::kPcFailure:
            return "a reply to the terminal could not be queued or a record could not be kept, "
                   "and the exchange was stopped";
        case Ending::kDeviceLost:
            // The system's detail is appended only when there is one.
            return "the device went away" + (outcome.detail.empty() ? "" : ": " + outcome.detail);
        case Ending::kInterrupted:
            return "interrupted";
        case Ending::kComplete:
        case Ending::kEmptyTable:
        case Ending::kAbsentTable:
            break;
    }
    return {};
}

std::string AbsentTableMessage(const DriverSettings& settings, uint64_t presentTables) {
    std::string text = "the terminal has no table " + std::to_string(settings.table) +
                       " (--table, c_FormNum in Driver_.ini); ";
    if (presentTables == 0) return text + "it reports no tables at all";
    // x & (x - 1) clears the lowest set bit, so it is zero only for a single table. For example 8
    // & 7 = 0 gives "table 3", and 10 & 9 = 8 gives "tables 1, 3"; zero was handled above.
    const bool one = (presentTables & (presentTables - 1)) == 0;
    return text + "it has table" + (one ? " " : "s ") + TableList(presentTables);
}

std::string Shortfall(size_t received, const DownloadProgress& progress) {
    std::string text = "received " + std::to_string(received);
    // Without an announced count the text is just "received 3 records".
    if (progress.announced) text += " of " + std::to_string(*progress.announced);
    return text + " records";
}

std::string SerialMessage(const SerialError& error) {
    std::string message = error.what();
    const std::string& reason = error.SystemReason();
    if (!reason.empty()) message += ": " + reason;
#ifndef _WIN32
    // The system's reason ends as strerror words it; the fix for the usual ones.
    auto is = [&reason](int error) {
        const std::string text = std::strerror(error);
        // The size test comes first, so compare's start position never exceeds the reason's
        // length.
        return reason.size() >= text.size() &&
               reason.compare(reason.size() - text.size(), text.size(), text) == 0;
    };
    if (is(EACCES)) {
        message +=
            " (add yourself to the dialout group: sudo adduser $USER dialout, then log in "
            "again)";
    } else if (is(ENOENT) || is(ENODEV) || is(ENXIO)) {
        message += " (no such device: see pdt ports)";
    } else if (is(EBUSY)) {
        message += " (another program holds the port)";
    }
#endif
    return message;
}

void AskForLowLatency(const std::string& device,
                      const std::function<void(const std::string&)>& note) {
    std::error_code ec;
    // canonical resolves links such as by-id names to the real node. A path that cannot be
    // resolved, or a node whose name does not start with ttyUSB, is left alone and `note` is not
    // called.
    std::string real = std::filesystem::canonical(device, ec).filename().string();
    if (ec || real.rfind("ttyUSB", 0) != 0) return;
    std::string reason;
    bool done = serial::RequestLowLatency(device, reason);
    if (note) note(done ? "low-latency mode on" : "low-latency mode refused: " + reason);
}

QuantityFindings CheckQuantities(std::vector<Record>& records, const DriverSettings& settings,
                                 int32_t fields) {
    QuantityFindings findings;
    for (size_t i = 0; i < records.size(); ++i) {
        // A valid quantity is rewritten as std::to_string of the parsed number.
        if (const auto number = ParseQuantity(records[i].quantity)) {
            records[i].quantity = std::to_string(*number);
            continue;
        }
        // The post-increment counts every bad record, but only the first (when bad was 0) builds a
        // message.
        if (findings.bad++ > 0) continue;
        const std::string cause = "is --quantity-field (" + std::to_string(settings.quantityField) +
                                  ") right? the record has " + std::to_string(fields) + " field" +
                                  (fields == 1 ? "" : "s");
        const std::string& quantity = records[i].quantity;
        // Record numbers are one-based; the quantity is also shown byte by byte, as "none" when
        // empty.
        findings.messages.push_back(
            "record " + std::to_string(i + 1) + " (barcode \"" + TerminalSafe(records[i].barcode) +
            "\"): the quantity \"" + TerminalSafe(quantity) +
            "\" (bytes: " + (quantity.empty() ? std::string("none") : SpacedHex(quantity)) +
            ") is not a 32-bit whole number; " + cause + " (--raw-quantity keeps such text)");
    }
    // For example, 3 bad records give the first record's message followed by "3 records in all
    // have such a quantity".
    if (findings.bad > 1) {
        findings.messages.push_back(std::to_string(findings.bad) +
                                    " records in all have such a quantity");
    }
    return findings;
}

// monitor_ reads setup_.transcript after setup_ is moved in; this works only because setup_ is
// declared before monitor_.
Download::Download(DownloadSetup setup) : setup_(std::move(setup)), monitor_(setup_.transcript) {}

DownloadResult Download::Run(ProgressView& view) {
    DownloadResult result;
    try {
        // The session lives only inside the try, so its port is closed by the time the late
        // progress is drained below.
        TerminalSession session(setup_.port, setup_.settings, results_, monitor_,
                                ObserveLine(setup_.lineFactory, monitor_));
        result.outcome = RunExchange(session, monitor_, view, result.tally, setup_.settings,
                                     setup_.wait, setup_.waitLimit);
        result.exchanged = true;
        // StopExchange is not called after kDeviceLost.
        if (result.outcome.ending != Ending::kDeviceLost) session.StopExchange();
    } catch (const SerialError& error) {
        view.Finish();
        result.portFailure = SerialMessage(error);
        if (setup_.onPortFailure) setup_.onPortFailure(*result.portFailure);
    }
    if (result.exchanged) {
        // The port is closed: late progress lines are all in.
        ShowProgress(monitor_, view, result.tally);
        view.Finish();
    }
    // Taken last, so a Records call on another thread sees either the running snapshot or the
    // final list, never a half-moved one.
    std::lock_guard lock(mutex_);
    // Take empties results_; from here on Records returns copies of finalRecords_.
    finalRecords_ = results_.Take();
    result.records = finalRecords_;
    ended_ = true;
    return result;
}

void Download::Cancel() {
    // Only flags the monitor; RunExchange notices within one tick (50 ms) and returns
    // kInterrupted, and Run then stops the exchange.
    monitor_.Interrupt();
}

std::vector<Record> Download::Records() const {
    std::lock_guard lock(mutex_);
    // Before the end, a snapshot of what results_ holds at this moment.
    return ended_ ? finalRecords_ : results_.Snapshot();
}

bool Download::Ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

}  // namespace pdt::cli
