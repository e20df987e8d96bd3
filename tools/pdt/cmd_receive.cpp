// pdt receive: downloads one table from a terminal on a serial device, with
// the driver's own exchange (TerminalSession), and prints or saves the records.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "atomic_file.h"
#include "console.h"
#include "exchange_monitor.h"
#include "exit_codes.h"
#include "interrupt_watch.h"
#include "progress_view.h"
#include "receive_options.h"
#include "record_format.h"
#include "serial/serial_error.h"
#include "session/terminal_session.h"
#include "serial/port_info.h"
#include "transcript.h"

namespace pdt::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often the main thread looks at the exchange when nothing is reported:
// the bar's redraw and the end of an exchange that stops without a byte
// (a wrong answer) are noticed within this time.
constexpr auto kTick = std::chrono::milliseconds(50);

enum class Ending {
    kComplete,
    kTimedOut,
    kWrongAnswer,
    kTooManyRecords,
    kPcFailure,
    kDeviceLost,
    kInterrupted
};

struct Outcome {
    Ending ending = Ending::kComplete;
    std::string detail;
};

std::string SerialMessage(const SerialError& error) {
    std::string message = error.what();
    if (!error.SystemReason().empty()) message += ": " + error.SystemReason();
    return message;
}

std::string LineSummary(const DriverSettings& s) {
    static const char parity[] = "NOEMS";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d %d%c%d, table %d, fields %d/%d", s.baud, s.dataBits,
                  parity[s.parity], s.stopBits, s.table, s.barcodeField, s.quantityField);
    return buffer;
}

// USB-serial adapters hold received bytes for their latency timer; asking
// for low latency makes each frame's ACK go out at once.
void AskForLowLatency(const std::string& device, Transcript* transcript) {
    std::error_code ec;
    std::string real = std::filesystem::canonical(device, ec).filename().string();
    if (ec || real.rfind("ttyUSB", 0) != 0) return;
    std::string reason;
    bool done = serial::RequestLowLatency(device, reason);
    if (transcript) {
        transcript->Note(done ? "low-latency mode on" : "low-latency mode refused: " + reason);
    }
}

// What the progress events have told so far: the tally, and why the
// exchange ended once it has.
struct Tally {
    DownloadProgress progress;
    std::optional<ExchangeEnd> end;
};

// Hands the progress events reported so far to the view and the tally.
void ShowProgress(ExchangeMonitor& monitor, ProgressView& view, Tally& tally) {
    for (const ProgressEvent& event : monitor.TakeProgress()) {
        view.Show(event);
        tally.progress.Take(event, Clock::now());
        if (event.kind == ProgressEvent::Kind::kExchangeEnded) tally.end = event.end;
    }
}

// A stopped exchange: the PC's own reason, or the terminal's wrong answer.
Ending StoppedEnding(const std::optional<ExchangeEnd>& end) {
    if (end == ExchangeEnd::kTooManyRecords) return Ending::kTooManyRecords;
    if (end == ExchangeEnd::kPcFailure) return Ending::kPcFailure;
    return Ending::kWrongAnswer;
}

// Runs the exchange until it completes, fails or is interrupted.
Outcome RunExchange(TerminalSession& session, ExchangeMonitor& monitor, ProgressView& view,
                    Tally& tally, const DriverSettings& settings) {
    const auto timeout = std::chrono::seconds(settings.timeoutSeconds);
    monitor.ResetActivity();
    session.StartExchange();
    for (;;) {
        monitor.Wait(kTick);
        ShowProgress(monitor, view, tally);
        view.Tick();
        if (monitor.Interrupted()) return {Ending::kInterrupted, {}};
        if (session.State() == ProtocolMachine::kDone) return {Ending::kComplete, {}};
        if (session.DeviceLost()) return {Ending::kDeviceLost, session.DeviceLostReason()};
        if (session.State() == ProtocolMachine::kStopped) {
            // The end was reported before the state could be read as stopped.
            ShowProgress(monitor, view, tally);
            return {StoppedEnding(tally.end), {}};
        }
        if (settings.timeoutSeconds > 0 && Clock::now() - monitor.LastActivity() >= timeout) {
            return {Ending::kTimedOut, {}};
        }
    }
}

std::string Shortfall(size_t received, const DownloadProgress& progress) {
    std::string text = "received " + std::to_string(received);
    if (progress.announced) text += " of " + std::to_string(*progress.announced);
    return text + " records";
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
    }
    return {};
}

std::string EndingMessage(const Outcome& outcome, const DriverSettings& settings) {
    switch (outcome.ending) {
        case Ending::kTimedOut:
            return "the terminal stayed silent for " + std::to_string(settings.timeoutSeconds) +
                   " s (--timeout)";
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
            return "the device went away" + (outcome.detail.empty() ? "" : ": " + outcome.detail);
        case Ending::kInterrupted:
            return "interrupted";
        case Ending::kComplete:
            break;
    }
    return {};
}

// Prints or saves the records; false when the output could not be written.
bool WriteRecords(const std::vector<Record>& records, const ReceiveOptions& options,
                  OutputFormat format) {
    std::string text = FormatRecords(records, format);
    if (options.outputFile) {
        try {
            WriteFileAtomically(*options.outputFile, text);
        } catch (const FileWriteError& error) {
            std::fprintf(stderr, "pdt receive: %s\n", error.what());
            return false;
        }
        return true;
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "pdt receive: cannot write the records to standard output\n");
        return false;
    }
    return true;
}

int Receive(const ReceiveOptions& options) {
    PrepareConsole();
    const DriverSettings& settings = options.settings;
    const OutputFormat format = ChooseFormat(options, IsTerminal(Stream::kStdout));

    std::unique_ptr<Transcript> transcript;
    if (options.transcriptFile) {
        try {
            transcript = std::make_unique<Transcript>(
                *options.transcriptFile,
                "pdt receive " + options.device + " " + LineSummary(settings));
        } catch (const std::runtime_error& error) {
            std::fprintf(stderr, "pdt receive: %s\n", error.what());
            return kExitUsage;
        }
    }
    ExchangeMonitor monitor(transcript.get());
    // Before any thread starts, so that only the watch ever takes Ctrl-C.
    InterruptWatch interrupts([&monitor] { monitor.Interrupt(); });
    auto view =
        MakeProgressView(options.progress, stderr, IsTerminal(Stream::kStderr), TerminalColumns());
    if (!options.device.empty()) AskForLowLatency(options.device, transcript.get());

    RecordList results;
    Tally tally;  // for the closing message, fed the same events
    Outcome outcome;
    try {
        const std::string port = options.device.empty()
                                     ? serial::ComPortName(settings.portNumber & 0xFFFF)
                                     : options.device;
        TerminalSession session(port, settings, results, monitor,
                                ObserveLine(serial::SystemLineFactory(), monitor));
        outcome = RunExchange(session, monitor, *view, tally, settings);
        if (outcome.ending != Ending::kDeviceLost) session.StopExchange();
    } catch (const SerialError& error) {
        view->Finish();
        std::fprintf(stderr, "pdt receive: %s\n", SerialMessage(error).c_str());
        return kExitPortFailed;
    }
    // The port is closed: late progress lines are all in.
    ShowProgress(monitor, *view, tally);
    view->Finish();
    if (transcript) transcript->Note("ended: " + EndingName(outcome.ending));

    const std::vector<Record> records = results.Take();
    bool complete = outcome.ending == Ending::kComplete;
    bool written = true;
    if (complete || !records.empty()) {
        written = WriteRecords(records, options, format);
    } else if (options.outputFile) {
        std::fprintf(stderr, "pdt receive: no records, %s left untouched\n",
                     options.outputFile->c_str());
    }
    if (!complete) {
        std::fprintf(stderr, "pdt receive: %s; %s\n", EndingMessage(outcome, settings).c_str(),
                     Shortfall(records.size(), tally.progress).c_str());
    }
    if (!written) return kExitFailed;
    if (outcome.ending == Ending::kInterrupted) return kExitInterrupted;
    return complete ? kExitOk : kExitIncomplete;
}

}  // namespace

int ReceiveCommand(const Args& args) {
    ReceiveOptions options;
    try {
        options = ParseReceiveOptions(args);
        if (options.help) {
            std::fputs(ReceiveHelp(), stdout);
            return kExitOk;
        }
#ifndef _WIN32
        if (options.device.empty()) {
            throw UsageError("--device is required (a path such as /dev/ttyUSB0; see pdt ports)");
        }
#endif
    } catch (const UsageError& error) {
        std::fprintf(stderr, "pdt receive: %s\n", error.what());
        return kExitUsage;
    }
    return Receive(options);
}

}  // namespace pdt::cli
