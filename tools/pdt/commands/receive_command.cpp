// pdt receive: downloads one table from a terminal on a serial device, with
// the driver's own exchange, and prints or saves the records.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "commands/download_command.h"
#include "lib/console/atomic_file.h"
#include "lib/console/console.h"
#include "lib/console/interrupt_watch.h"
#include "lib/download/download.h"
#include "lib/download/line_detect.h"
#include "lib/download/transcript.h"
#include "lib/exit_codes.h"
#include "lib/options/download_options.h"
#include "lib/output/progress_view.h"
#include "lib/output/record_format.h"

namespace pdt::cli {
namespace {

// The command name that prefixes every message; it is also passed to OpenTranscript, WriteRecords
// and RunDownloadCommand.
constexpr std::string_view kName = "receive";

// The help text is two raw literals around the generated option list. Its exit-code table must
// stay in step with the kExit returns and the ExitCodeFor calls in Receive.
std::string ReceiveHelp() {
    return R"(usage: pdt receive [options] [--device] PATH

Downloads one table from a Zebex Z-2030 terminal in its cradle, with the same
exchange as PDT.dll, and prints the records (barcode and quantity).

)" + OptionsHelp(ReceiveOptionTable()) +
           R"(
Ctrl-C (or SIGTERM) sends ESC to the terminal, closes the port and keeps the
records received so far; a second Ctrl-C ends the program at once.

Exit codes:
  0    every record the terminal announced was received (or the table is
       empty: "table N is empty", nothing to wait for)
  1    the records could not be written
  2    bad option, settings file or output file (nothing was sent)
  3    the port could not be opened or programmed
  4    the exchange ended early or timed out (records so far are still written)
  5    a quantity is not a 32-bit whole number (the records are still written;
       see --quantity-field and --raw-quantity)
  6    the terminal has no such table (see --table; the message lists the
       tables it has)
  130  interrupted (Ctrl-C); 143 terminated (SIGTERM)
)";
}

// Everything that can fail as a usage error (format, transcript, output path) is settled before
// the Download is built, so exit code 2 always means nothing was sent.
int Receive(const ReceiveOptions& options) {
    PrepareConsole();
    const OutputFormat format = ChooseFormat(options, IsTerminal(Stream::kStdout));
    // xlsx is refused only when there is no --output and standard output is a terminal. Piping it
    // to a file or another program is allowed.
    if (format == OutputFormat::kXlsx && !options.outputFile && IsTerminal(Stream::kStdout)) {
        Complain(kName, "--format xlsx writes a binary file: give --output FILE.xlsx");
        return kExitUsage;
    }
    std::unique_ptr<Transcript> transcript;
    if (!OpenTranscript(kName, options, transcript)) return kExitUsage;
    // The output is made before the port is opened: a path that cannot be
    // written costs no download.
    std::unique_ptr<RecordOutput> output;
    if (options.outputFile) {
        try {
            output = OpenRecordOutput(*options.outputFile);
        } catch (const FileWriteError& error) {
            Complain(kName, std::string("--output: ") + error.what());
            return kExitUsage;
        }
    }
    DownloadSetup setup = options.download;
    setup.transcript = transcript.get();
    // These callbacks capture nothing because kName is a namespace constant, so they stay valid
    // wherever the Download keeps them.
    setup.onPortFailure = [](const std::string& message) { Complain(kName, message); };
    // --detect on a terminal: the setting being tried on one line.
    const bool showTries = IsTerminal(Stream::kStderr);
    if (showTries) {
        setup.onDetectTry = [](const LineFormat& format) {
            std::fprintf(stderr, "\rtrying %s...\033[K", FormatName(format).c_str());
            std::fflush(stderr);
        };
    }
    // When "trying" lines are shown, the line is cleared first, so the found setting is not
    // printed behind a half-overwritten "trying ...".
    setup.onDetected = [showTries](const LineFormat& format) {
        if (showTries) std::fputs("\r\033[K", stderr);
        Complain(kName, "the terminal answers at " + FormatName(format));
    };
    Download download(std::move(setup));
    // Before any thread starts, so that only the watch ever takes Ctrl-C.
    std::atomic<int> interruptSignal{0};
    // The handler only records the signal and cancels the download. Run then returns with the
    // records so far, and the stored signal later selects 130 or 143.
    InterruptWatch interrupts([&download, &interruptSignal](int signal) {
        interruptSignal.store(signal);
        download.Cancel();
    });
    auto view =
        MakeProgressView(options.progress, stderr, IsTerminal(Stream::kStderr), TerminalColumns());
    DownloadResult result = download.Run(*view);
    // Clears a leftover "trying" line in case detection ended without onDetected running.
    if (showTries && options.download.detect) std::fputs("\r\033[K", stderr);
    const Outcome& outcome = result.outcome;
    // With no exchange and a port failure, the command returns 3 before any record handling.
    if (!result.exchanged && result.portFailure) return kExitPortFailed;
    if (!result.exchanged && outcome.ending == Ending::kNoTerminal) {
        Complain(kName, outcome.detail);  // --detect found no answer
        return kExitIncomplete;
    }
    if (transcript) transcript->Note("ended: " + EndingName(outcome.ending));

    const DriverSettings& settings = result.settings;
    // Quantities are checked before any ending is handled, so their messages appear for every
    // outcome. Their count only matters in the final exit-code choice.
    const QuantityFindings findings =
        FindBadQuantities(result.records, options.records, settings, result.progress.fields,
                          result.progress.wholeNumberFields);
    for (const std::string& message : findings.messages) Complain(kName, message);
    if (outcome.ending == Ending::kAbsentTable) {
        Complain(kName, AbsentTableMessage(settings, result.progress.presentTables));
        // Discard leaves any existing file at the --output path as it was, instead of replacing it
        // with an empty one.
        if (output) {
            output->Discard();
            Complain(kName, *options.outputFile + " left untouched");
        }
        return ExitCodeFor(outcome.ending);
    }
    if (outcome.ending == Ending::kEmptyTable) {
        Complain(kName, EmptyTableMessage(settings));
    }
    // Records are written when the download completed, even with none (an empty table), or when an
    // incomplete one brought at least one record. Otherwise the opened output is discarded.
    const bool complete = IsComplete(outcome.ending);
    bool written = true;
    if (complete || !result.records.empty()) {
        written = WriteRecords(kName, result, format, options, output.get(), complete);
    } else if (output) {
        output->Discard();
        Complain(kName, "no records, " + *options.outputFile + " left untouched");
    }
    if (!complete) {
        Complain(kName, EndingMessage(outcome, settings) + "; " +
                            Shortfall(result.records.size(), result.progress));
    }
    // A write failure outranks every ending, an interruption included.
    if (!written) return kExitFailed;
    const int code = ExitCodeFor(outcome.ending, interruptSignal.load());
    // Exit code 5 replaces only a 0. For example, all 12 announced records received with one bad
    // quantity gives 5, while a timed-out download with bad quantities still gives 4.
    return code == kExitOk && findings.bad > 0 ? kExitBadQuantity : code;
}

int ReceiveCommand(const Args& args) {
    // RunDownloadCommand receives the option table, the help builder and Receive, which it calls
    // with the parsed options.
    return RunDownloadCommand(kName, ReceiveOptionTable(), args, ReceiveHelp, Receive);
}

// The command is registered through the constructor of this namespace-scope object.
const CommandRegistration kReceive({"receive",
                                    "download one table from a terminal on a serial device",
                                    ReceiveCommand, 10});

}  // namespace
}  // namespace pdt::cli
