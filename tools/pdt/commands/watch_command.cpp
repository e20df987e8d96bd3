// pdt watch: downloads each terminal put into its cradle, one file per
// download, with one status line each (the download repeated: Download::Repeat).
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "commands/download_command.h"
#include "lib/console/atomic_file.h"
#include "lib/console/console.h"
#include "lib/console/interrupt_watch.h"
#include "lib/download/download.h"
#include "lib/exit_codes.h"
#include "lib/options/download_options.h"
#include "lib/output/progress_view.h"
#include "lib/output/record_format.h"
#include "lib/text/local_time.h"
#include "lib/text/utf8.h"

namespace pdt::cli {
namespace {

constexpr std::string_view kName = "watch";

// The exit codes listed here must match the codes Watcher::Take sets and the returns in Watch.
std::string WatchHelp() {
    return R"(usage: pdt watch [options] [--device] PATH --output PATTERN

Reads docked terminals by themselves: waits for a terminal to answer (the
opening ENQ every second), downloads its table like pdt receive (its progress
on standard error), writes the records to a new file named by PATTERN (one
that did not complete with ".partial" before the extension), waits for the
terminal to leave its cradle (asking it once a second; three questions left
unanswered in a row) and come back, and so on: a terminal left in its cradle
is downloaded once. One status line per download on standard output. Ctrl-C
between downloads ends at once with exit code 0.

)" + OptionsHelp(WatchOptionTable()) +
           R"(
Exit codes: 0 ended by Ctrl-C between downloads, 1 a file could not be
written, 2 bad option, 3 port failure or the device went away, 130/143
interrupted during a download (its records written first).
)";
}

// Where the extension of `name` starts (its end when it has none).
size_t ExtensionStart(const std::string& name) {
    // Only a dot after the last slash or backslash counts. "stock-1204.csv" gives 10, so
    // ".partial" lands before ".csv"; "out.d/stock" has no extension, so ".partial" goes at the
    // end.
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name.size();
    return dot;
}

// The name for a download: `pattern` through strftime, ".partial" before the
// extension for one that did not complete (stock-1204.partial.csv), made
// unique with "-2", "-3" ... before the extension when a file of that name
// exists.
std::string DownloadFileName(const std::string& pattern, bool complete) {
    const std::tm local = LocalTime(std::time(nullptr));
    char buffer[1024];
    // strftime returns 0 when the expansion is empty or does not fit in 1024 bytes with its
    // terminator. The pattern is then used unexpanded.
    const size_t length = std::strftime(buffer, sizeof buffer, pattern.c_str(), &local);
    std::string name = length > 0 ? std::string(buffer, length) : pattern;
    if (!complete) name.insert(ExtensionStart(name), ".partial");
    std::error_code ec;
    // This exists overload reports errors through ec and returns false, so a path it cannot check
    // is used as is.
    if (!std::filesystem::exists(name, ec)) return name;
    const size_t dot = ExtensionStart(name);
    // The loop has no upper bound; it ends at the first free number. With "stock.partial.csv"
    // taken, the suffix goes before the last dot: "stock.partial-2.csv", then "-3".
    for (int n = 2;; ++n) {
        std::string candidate = name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
        if (!std::filesystem::exists(candidate, ec)) return candidate;
    }
}

// "12:04:31".
std::string ClockTime() {
    const std::tm local = LocalTime(std::time(nullptr));
    // 16 bytes hold "HH:MM:SS" and its terminator.
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    return clock;
}

// Turns each finished download into a file and a status line. It remembers the exit code of the
// download that stopped the watch.
class Watcher {
  public:
    explicit Watcher(const ReceiveOptions& options) : options_(options) {}

    // One download's file and status line; false when watching must end.
    bool Take(const DownloadResult& result, int interruptSignal) {
        const Outcome& outcome = result.outcome;
        const DriverSettings& settings = result.settings;
        const QuantityFindings findings =
            FindBadQuantities(result.records, options_.records, settings, result.progress.fields,
                          result.progress.wholeNumberFields);
        for (const std::string& message : findings.messages) Complain(kName, message);
        const bool complete = IsComplete(outcome.ending);
        std::string status = std::to_string(result.records.size()) + " records";
        // An absent table replaces the record count with its own message. Otherwise an incomplete
        // download shows its ending and shortfall, and a bad-quantity count is appended in either
        // case.
        if (outcome.ending == Ending::kAbsentTable) {
            status = AbsentTableMessage(settings, result.progress.presentTables);
        } else if (!complete) {
            status = EndingMessage(outcome, settings) + "; " +
                     Shortfall(result.records.size(), result.progress);
        }
        if (findings.bad > 0)
            status += ", " + std::to_string(findings.bad) + " with a bad quantity";
        // The same rule as receive: a file only for a completed download or one with records.
        if (!result.records.empty() || complete) {
            // An incomplete download never gets a name like a whole one's.
            const std::string name = DownloadFileName(*options_.outputFile, complete);
            // The copy keeps the pattern in options_ for later downloads. ChooseFormat sees the
            // expanded name, and false because output goes to a file rather than a terminal.
            ReceiveOptions fileOptions = options_;
            fileOptions.outputFile = name;
            try {
                auto output = OpenRecordOutput(name);
                if (!WriteRecords(kName, result, ChooseFormat(fileOptions, false), fileOptions,
                                  output.get(), true)) {
                    // A file that cannot be written ends the watch with 1, since later downloads
                    // would face the same path.
                    code_ = kExitFailed;
                    return false;
                }
            } catch (const FileWriteError& error) {
                Complain(kName, error.what());
                code_ = kExitFailed;
                return false;
            }
            status += " -> " + name;
        }
        // An example of the printed line: "12:04:31  240 records -> stock-1204.csv". The status
        // passes through TerminalSafe first.
        std::printf("%s  %s\n", ClockTime().c_str(), TerminalSafe(status).c_str());
        std::fflush(stdout);
        // An interrupted download has already been written and reported before the watch stops
        // with 130 or 143.
        if (outcome.ending == Ending::kInterrupted) {
            code_ = ExitCodeFor(outcome.ending, interruptSignal);
            return false;
        }
        if (outcome.ending == Ending::kDeviceLost) {
            Complain(kName, EndingMessage(outcome, settings));
            code_ = kExitPortFailed;
            return false;
        }
        // Any other ending, such as a timeout or an absent table, keeps watching for the next
        // terminal.
        return true;
    }

    int Code() const { return code_; }

  private:
    // A reference: Watch keeps the options alive for as long as the Watcher.
    const ReceiveOptions& options_;
    int code_ = kExitOk;
};

int Watch(const ReceiveOptions& options) {
    // Checked before the console, transcript or port is touched. Per the help, a UsageError means
    // exit code 2.
    if (!options.outputFile) {
        throw UsageError("--output PATTERN is required, as in -o 'stock-%Y%m%d-%H%M%S.csv'");
    }
    PrepareConsole();
    std::unique_ptr<Transcript> transcript;
    if (!OpenTranscript(kName, options, transcript)) return kExitUsage;
    DownloadSetup setup = options.download;
    setup.transcript = transcript.get();
    // One Download serves every repetition.
    Download download(std::move(setup));
    std::atomic<int> interruptSignal{0};
    // A signal cancels only the download in progress; between downloads, Repeat ends and the code
    // stays 0.
    InterruptWatch interrupts([&download, &interruptSignal](int signal) {
        interruptSignal.store(signal);
        download.Cancel();
    });
    std::printf("waiting for a terminal on %s (Ctrl-C ends)\n", options.download.port.c_str());
    std::fflush(stdout);
    // Each download's progress as receive shows it; the bar waits on its
    // line while no terminal is docked.
    auto view =
        MakeProgressView(options.progress, stderr, IsTerminal(Stream::kStderr), TerminalColumns());
    Watcher watcher(options);
    DownloadResult failure;
    // The callback's result is Take's: false stops Repeat. failure is only read when Repeat
    // reports a port failure.
    const RepeatEnd end = download.Repeat(
        *view,
        [&](DownloadResult& result) {
            if (transcript) transcript->Note("ended: " + EndingName(result.outcome.ending));
            return watcher.Take(result, interruptSignal.load());
        },
        failure);
    if (end == RepeatEnd::kPortFailed) {
        // value_or still prints a message when the failed result carries none.
        Complain(kName, failure.portFailure.value_or("the port failed"));
        return kExitPortFailed;
    }
    // 0 unless Take recorded why the watch had to stop.
    return watcher.Code();
}

int WatchCommand(const Args& args) {
    // Parsing and help go through RunDownloadCommand, which calls Watch with the parsed options.
    return RunDownloadCommand(kName, WatchOptionTable(), args, WatchHelp, Watch);
}

// Registered the same way as receive, by constructing a namespace-scope object.
const CommandRegistration kWatch({"watch",
                                  "download each terminal put into its cradle, one file per "
                                  "download",
                                  WatchCommand, 20});

}  // namespace
}  // namespace pdt::cli
