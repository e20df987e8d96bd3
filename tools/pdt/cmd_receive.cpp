// pdt receive: downloads one table from a terminal on a serial device, with
// the driver's own exchange (TerminalSession), and prints or saves the records.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "atomic_file.h"
#include "console.h"
#include "download.h"
#include "exchange_monitor.h"
#include "exit_codes.h"
#include "interrupt_watch.h"
#include "line_detect.h"
#include "local_time.h"
#include "progress_view.h"
#include "receive_options.h"
#include "record_format.h"
#include "serial/port_info.h"
#include "serial/serial_error.h"
#include "session/terminal_session.h"
#include "transcript.h"

namespace pdt::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often a probe of `pdt watch` looks at the exchange when nothing is reported.
constexpr auto kTick = std::chrono::milliseconds(50);

// Builds a one-line header for the transcript: baud, data bits, a parity letter picked by index
// from "NOEMS" (0 N, 1 O, 2 E, 3 M, 4 S), stop bits, table and the two field numbers. For 9600
// baud, 8 data bits, parity 0, 1 stop bit, table 3 and fields 1/2 it gives "9600 8N1, table 3,
// fields 1/2". snprintf cuts anything past 63 characters.
std::string LineSummary(const DriverSettings& s) {
    static const char parity[] = "NOEMS";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d %d%c%d, table %d, fields %d/%d", s.baud, s.dataBits,
                  parity[s.parity], s.stopBits, s.table, s.barcodeField, s.quantityField);
    return buffer;
}

// The quantity rule's findings on standard error; returns how many are bad.
size_t ReportQuantities(std::vector<Record>& records, const DriverSettings& settings,
                        int32_t fields) {
    // CheckQuantities does the checking; this function only prints each message with the command's
    // prefix.
    const QuantityFindings findings = CheckQuantities(records, settings, fields);
    for (const std::string& message : findings.messages) {
        std::fprintf(stderr, "pdt receive: %s\n", message.c_str());
    }
    return findings.bad;
}

// Prints or saves the records; false when the output could not be written.
bool WriteRecords(const std::vector<Record>& records, const ReceiveOptions& options,
                  OutputFormat format, RecordOutput* output, bool complete) {
    // The whole text is built in memory first, then handed in one piece either to the file output
    // or to standard output.
    std::string text = FormatRecords(records, format, FormattingFor(options));
    if (output) {
        try {
            // A non-empty result names where the records went instead of the --output file, and is
            // reported as an incomplete download.
            const std::string partial = output->Write(text, complete);
            if (!partial.empty()) {
                std::fprintf(stderr,
                             "pdt receive: the download did not complete: the records are in "
                             "%s, %s is left as it was\n",
                             partial.c_str(), options.outputFile->c_str());
            }
        } catch (const FileWriteError& error) {
            std::fprintf(stderr, "pdt receive: %s\n", error.what());
            return false;
        }
        return true;
    }
    // A short fwrite and a failed fflush both count as failure, so an error that only shows when
    // the buffer is flushed is still reported.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "pdt receive: cannot write the records to standard output\n");
        return false;
    }
    return true;
}

// Runs one download in a fixed order: open the transcript and the output, build the Download,
// install the interrupt watch, make the progress view, optionally detect the line, then run and
// map the outcome to an exit code. Each setup failure returns before the download starts.
int Receive(const ReceiveOptions& options) {
    PrepareConsole();
    DriverSettings settings = options.settings;  // --detect may change the line's
    // The format choice may depend on whether standard output is a terminal.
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
    // The output is made before the port is opened: a path that cannot be
    // written costs no download.
    std::unique_ptr<RecordOutput> output;
    if (options.outputFile) {
        try {
            output = OpenRecordOutput(*options.outputFile);
        } catch (const FileWriteError& error) {
            std::fprintf(stderr, "pdt receive: --output: %s\n", error.what());
            return kExitUsage;
        }
    }
    DownloadSetup early;
    early.transcript = transcript.get();
    // Port failures are printed here as Download reports them; Run's result later shows them only
    // as exchanged being false.
    early.onPortFailure = [](const std::string& message) {
        std::fprintf(stderr, "pdt receive: %s\n", message.c_str());
    };
    Download download(std::move(early));
    // Before any thread starts, so that only the watch ever takes Ctrl-C.
    std::atomic<int> interruptSignal{0};
    // Ctrl-C or SIGTERM stores the signal number, which sets the exit code below, and cancels the
    // download.
    InterruptWatch interrupts([&download, &interruptSignal](int signal) {
        interruptSignal.store(signal);
        download.Cancel();
    });
    auto view =
        MakeProgressView(options.progress, stderr, IsTerminal(Stream::kStderr), TerminalColumns());
    // --detect overwrites only baud, parity, data bits and stop bits; table, fields and the other
    // settings stay as given. Each try waits 500 ms, twice pdt detect's default.
    if (options.detect) {
#ifdef _WIN32
        std::fprintf(stderr, "pdt receive: --detect needs a POSIX system\n");
        return kExitUsage;
#else
        try {
            const auto found = DetectLine(options.device, std::chrono::milliseconds(500));
            if (!found) {
                std::fprintf(stderr,
                             "pdt receive: --detect: no answer at any speed and format; is the "
                             "terminal in its cradle, switched on and in its transfer mode?\n");
                return kExitIncomplete;
            }
            settings.baud = found->baud;
            settings.parity = found->parity;
            settings.dataBits = found->dataBits;
            settings.stopBits = found->stopBits;
            std::fprintf(stderr, "pdt receive: the terminal answers at %s\n",
                         FormatName(*found).c_str());
        } catch (const DetectError& error) {
            std::fprintf(stderr, "pdt receive: %s\n", error.what());
            return kExitPortFailed;
        }
#endif
    }
    // Notes about the low-latency request reach the transcript only when one is being written.
    if (!options.device.empty()) {
        AskForLowLatency(options.device, [&transcript](const std::string& note) {
            if (transcript) transcript->Note(note);
        });
    }

    DownloadSetup& setup = download.Setup();  // the line as --detect may have changed it
    // An empty device can only get here on Windows, where ReceiveCommand does not require one. The
    // COM port number then comes from the low 16 bits of settings.portNumber.
    setup.port =
        options.device.empty() ? serial::ComPortName(settings.portNumber & 0xFFFF) : options.device;
    setup.settings = settings;
    setup.wait = options.wait;
    // Without --timeout, or with a value of zero or less, waitLimit keeps whatever the setup
    // already holds.
    if (options.timeoutGiven && settings.timeoutSeconds > 0) {
        setup.waitLimit = std::chrono::seconds(settings.timeoutSeconds);
    }
    DownloadResult result = download.Run(*view);
    // No exchange means the port failed, and onPortFailure has already printed why.
    if (!result.exchanged) return kExitPortFailed;
    const Outcome& outcome = result.outcome;
    const Tally& tally = result.tally;  // for the closing message, fed the same events
    if (transcript) transcript->Note("ended: " + EndingName(outcome.ending));

    std::vector<Record>& records = result.records;
    // With rawQuantity set, the check is skipped, so badQuantities stays 0 and cannot lead to
    // kExitBadQuantity.
    const size_t badQuantities =
        options.rawQuantity ? 0 : ReportQuantities(records, settings, tally.fields);
    // An absent table writes nothing: the output is discarded so an existing file keeps its
    // contents, and the exit code is kExitNoSuchTable.
    if (outcome.ending == Ending::kAbsentTable) {
        std::fprintf(stderr, "pdt receive: %s\n",
                     AbsentTableMessage(settings, tally.presentTables).c_str());
        if (output) {
            output->Discard();
            std::fprintf(stderr, "pdt receive: %s left untouched\n", options.outputFile->c_str());
        }
        return kExitNoSuchTable;
    }
    if (outcome.ending == Ending::kEmptyTable) {
        std::fprintf(stderr, "pdt receive: table %d is empty\n", settings.table);
    }
    // An empty table counts as complete, so an empty result is still written as a finished file.
    bool complete = outcome.ending == Ending::kComplete || outcome.ending == Ending::kEmptyTable;
    bool written = true;
    // Records are written when the download completed, or when an incomplete one still produced
    // some. With neither, the output is discarded and the file is left alone.
    if (complete || !records.empty()) {
        written = WriteRecords(records, options, format, output.get(), complete);
    } else if (output) {
        output->Discard();
        std::fprintf(stderr, "pdt receive: no records, %s left untouched\n",
                     options.outputFile->c_str());
    }
    if (!complete) {
        std::fprintf(stderr, "pdt receive: %s; %s\n", EndingMessage(outcome, settings).c_str(),
                     Shortfall(records.size(), tally.progress).c_str());
    }
    // A write failure takes precedence over every other ending, including an interrupt.
    if (!written) return kExitFailed;
    // kExitInterrupted covers a cancel for which no signal number was stored.
    if (outcome.ending == Ending::kInterrupted) {
        // 130 for Ctrl-C, 143 for SIGTERM, as shells report a death by signal.
        return interruptSignal.load() > 0 ? 128 + interruptSignal.load() : kExitInterrupted;
    }
    if (!complete) return kExitIncomplete;
    // Bad quantities change the exit code only for a complete download; an incomplete one has
    // already returned kExitIncomplete.
    return badQuantities > 0 ? kExitBadQuantity : kExitOk;
}

// The name for a download: `pattern` through strftime, made unique with
// "-2", "-3" ... before the extension when a file of that name exists.
std::string DownloadFileName(const std::string& pattern) {
    // Example: at 14:05:09 the pattern stock-%H%M%S.csv becomes stock-140509.csv. If that file
    // exists, stock-140509-2.csv is tried, then -3 and so on until a free name turns up.
    const std::time_t now = std::time(nullptr);
    const std::tm local = LocalTime(now);
    char buffer[1024];
    const size_t length = std::strftime(buffer, sizeof buffer, pattern.c_str(), &local);
    // strftime returns 0 when the result does not fit in 1024 bytes or is empty; the pattern is
    // then used unexpanded.
    const std::string name = length > 0 ? std::string(buffer, length) : pattern;
    std::error_code ec;
    // With an error_code, exists returns false when the check itself fails, so such a name is
    // treated as free.
    if (!std::filesystem::exists(name, ec)) return name;
    const size_t slash = name.find_last_of("/\\");
    size_t dot = name.rfind('.');
    // A dot only counts as the extension when it comes after the last slash or backslash. For
    // out.d/data the suffix therefore goes at the end, giving out.d/data-2.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = name.size();
    for (int n = 2;; ++n) {
        std::string candidate = name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
        if (!std::filesystem::exists(candidate, ec)) return candidate;
    }
}

// True while the terminal answers a probing ENQ within a second (the probe
// is then ended with ESC); false once it does not, or on Ctrl-C.
bool TerminalStillThere(TerminalSession& session, ExchangeMonitor& monitor) {
    // Starts a fresh exchange and checks the protocol state once per tick. Any move away from
    // kAwaitGreetingAck counts as an answer, and the exchange is stopped at once.
    monitor.WakeOnBytes(true);  // the answer is to be seen at once
    session.StartExchange();
    const auto start = Clock::now();
    // Interruption and device loss are checked every tick, so either ends the probe within about
    // one tick rather than after the full second.
    while (Clock::now() - start < std::chrono::seconds(1)) {
        monitor.Wait(kTick);
        monitor.TakeProgress();
        if (monitor.Interrupted() || session.DeviceLost()) return false;
        if (session.State() != ProtocolMachine::kAwaitGreetingAck) {
            session.StopExchange();
            monitor.TakeProgress();
            return true;
        }
    }
    return false;
}

// Runs download after download on one TerminalSession and one ExchangeMonitor. Each pass runs an
// exchange, writes the records to a new file, prints a status line, then probes until the terminal
// stops answering. An interrupt marks the monitor, which both RunExchange and the probe read.
int Watch(const ReceiveOptions& options) {
    PrepareConsole();
    const DriverSettings& settings = options.settings;
    ExchangeMonitor monitor(nullptr);
    std::atomic<int> interruptSignal{0};
    InterruptWatch interrupts([&monitor, &interruptSignal](int signal) {
        interruptSignal.store(signal);
        monitor.Interrupt();
    });
    if (!options.device.empty()) AskForLowLatency(options.device);
    std::printf("waiting for a terminal on %s (Ctrl-C ends)\n", options.device.c_str());
    std::fflush(stdout);
    try {
        RecordList results;
        const std::string port = options.device.empty()
                                     ? serial::ComPortName(settings.portNumber & 0xFFFF)
                                     : options.device;
        // The session, its record list and the monitor last across every download; results.Take()
        // empties the list after each one.
        TerminalSession session(port, settings, results, monitor,
                                ObserveLine(serial::SystemLineFactory(), monitor));
        for (;;) {
            // Makes a fresh silent view per download; only the status line below reaches the user.
            auto view = MakeProgressView(ProgressMode::kNone, stderr, false, 0);
            Tally tally;
            const Outcome outcome =
                RunExchange(session, monitor, *view, tally, settings, true, std::nullopt);
            // An interrupt before the terminal answered means no download was under way, so
            // nothing is written and the exit code is 0.
            if (outcome.ending == Ending::kInterrupted && outcome.detail == kBeforeAnswer) {
                session.StopExchange();
                return kExitOk;  // between downloads: nothing is lost
            }
            // StopExchange is skipped once the device is gone.
            if (outcome.ending != Ending::kDeviceLost) session.StopExchange();
            ShowProgress(monitor, *view, tally);
            std::vector<Record> records = results.Take();
            const size_t bad =
                options.rawQuantity ? 0 : ReportQuantities(records, settings, tally.fields);
            const bool complete =
                outcome.ending == Ending::kComplete || outcome.ending == Ending::kEmptyTable;
            std::string status = std::to_string(records.size()) + " records";
            if (outcome.ending == Ending::kAbsentTable) {
                status = AbsentTableMessage(settings, tally.presentTables);
            } else if (!complete) {
                status = EndingMessage(outcome, settings) + "; " +
                         Shortfall(records.size(), tally.progress);
            }
            if (bad > 0) status += ", " + std::to_string(bad) + " with a bad quantity";
            // An exchange that produced nothing and did not complete writes no file, but its
            // status line is still printed.
            if (!records.empty() || complete) {
                const std::string name = DownloadFileName(*options.outputFile);
                // Copies the options with outputFile set to the expanded name, because
                // WriteRecords and ChooseFormat read it from there. ChooseFormat is told standard
                // output is not a terminal. complete is passed as true, so an incomplete
                // download's records also go into the new file, and the status line carries the
                // shortfall.
                ReceiveOptions fileOptions = options;
                fileOptions.outputFile = name;
                try {
                    auto output = OpenRecordOutput(name);
                    if (!WriteRecords(records, fileOptions, ChooseFormat(fileOptions, false),
                                      output.get(), true)) {
                        return kExitFailed;
                    }
                } catch (const FileWriteError& error) {
                    std::fprintf(stderr, "pdt watch: %s\n", error.what());
                    return kExitFailed;
                }
                status += " -> " + name;
            }
            // The status line's local time as HH:MM:SS; 16 bytes hold the 8 characters and the
            // terminating zero.
            char clock[16];
            const std::time_t now = std::time(nullptr);
            std::strftime(clock, sizeof clock, "%H:%M:%S", std::localtime(&now));
            std::printf("%s  %s\n", clock, TerminalSafe(status).c_str());
            std::fflush(stdout);
            if (outcome.ending == Ending::kInterrupted) {
                // Records of a download interrupted after the answer were written above. The exit
                // code is 128 plus the signal, using 2 when none was stored, which gives 130.
                return 128 + (interruptSignal.load() > 0 ? interruptSignal.load() : 2);
            }
            if (outcome.ending == Ending::kDeviceLost) {
                std::fprintf(stderr, "pdt watch: %s\n", EndingMessage(outcome, settings).c_str());
                return kExitPortFailed;
            }
            // The terminal stays in its cradle after a download: the next one
            // starts once it has left and come back.
            while (TerminalStillThere(session, monitor)) {
            }
            // The probe also returns false on an interrupt; Interrupted tells that case apart from
            // the terminal leaving, and only the terminal leaving leads to the next download.
            if (monitor.Interrupted()) {
                session.StopExchange();
                return kExitOk;
            }
        }
    } catch (const SerialError& error) {
        std::fprintf(stderr, "pdt watch: %s\n", SerialMessage(error).c_str());
        return kExitPortFailed;
    }
}

const char* WatchHelp() {
    return R"(usage: pdt watch [options] [--device] PATH --output PATTERN

Reads docked terminals by themselves: waits for a terminal to answer (the
opening ENQ every second), downloads its table like pdt receive, writes the
records to a new file named by PATTERN, waits for the terminal to leave its
cradle and come back, and so on. One status line per download on standard
output. Ctrl-C between downloads ends at once with exit code 0.

  -o, --output PATTERN    the file for each download, through strftime:
                          stock-%Y%m%d-%H%M%S.csv; a name that exists gets
                          -2, -3 ... before its extension; .json selects JSON
  every line, protocol and format option of pdt receive (pdt receive --help)

Exit codes: 0 ended by Ctrl-C between downloads, 1 a file could not be
written, 2 bad option, 3 port failure or the device went away, 130/143
interrupted during a download (its records written first).
)";
}

}  // namespace

// Parses the same options as receive. Watch also needs --output as the file-name pattern, and,
// outside Windows, a device.
int WatchCommand(const Args& args) {
    ReceiveOptions options;
    try {
        options = ParseReceiveOptions(args);
        if (options.help) {
            std::fputs(WatchHelp(), stdout);
            return kExitOk;
        }
        for (const std::string& warning : options.warnings) {
            std::fprintf(stderr, "pdt watch: warning: %s\n", warning.c_str());
        }
        if (!options.outputFile) {
            throw UsageError("--output PATTERN is required, as in -o 'stock-%Y%m%d-%H%M%S.csv'");
        }
#ifndef _WIN32
        // On Windows an empty device is allowed, and Watch takes the COM port number from the
        // settings instead.
        if (options.device.empty()) {
            throw UsageError(
                "--device is required: the serial device, as in pdt watch "
                "/dev/ttyUSB0 -o stock-%H%M%S.csv (see pdt ports)");
        }
#endif
    } catch (const UsageError& error) {
        std::fprintf(stderr, "pdt watch: %s\n", error.what());
        return kExitUsage;
    }
    return Watch(options);
}

int ReceiveCommand(const Args& args) {
    ReceiveOptions options;
    try {
        options = ParseReceiveOptions(args);
        if (options.help) {
            std::fputs(ReceiveHelp(), stdout);
            return kExitOk;
        }
        for (const std::string& warning : options.warnings) {
            std::fprintf(stderr, "pdt receive: warning: %s\n", warning.c_str());
        }
#ifndef _WIN32
        if (options.device.empty()) {
            throw UsageError(
                "--device is required: the serial device, as in pdt receive /dev/ttyUSB0 (see "
                "pdt ports)");
        }
#endif
    } catch (const UsageError& error) {
        std::fprintf(stderr, "pdt receive: %s\n", error.what());
        return kExitUsage;
    }
    return Receive(options);
}

}  // namespace pdt::cli
