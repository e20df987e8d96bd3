// pdt detect: finds the line settings the terminal answers at, and prints the
// options and Driver_.ini lines that use them.
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "commands/command.h"
#include "lib/console/console.h"
#include "lib/console/interrupt_watch.h"
#include "lib/download/line_detect.h"
#include "lib/download/serial_message.h"
#include "lib/exit_codes.h"
#include "lib/options/option_table.h"

namespace pdt::cli {
namespace {

// The command name used as the prefix of every message, as in "pdt detect: ...".
constexpr std::string_view kName = "detect";

// Built once on first use and shared by parsing and the help text, so the options part of --help
// follows this table. Its range entry gives --wait-ms the bounds 10 to 10000.
const OptionTable& DetectOptionTable() {
    static const OptionTable table{
        "detect",
        {
            {.name = "--device",
             .shortName = "-d",
             .valueName = "PATH",
             .help = "the serial device (see pdt ports)"},
            {.name = "--wait-ms",
             .kind = OptionEntry::Kind::kNumber,
             .valueName = "N",
             .help = "how long to wait for the answer to each try, 10 to\n"
                     "10000 ms (default 250)",
             .range = {10, 10000, "the wait"}},
            kHelpOption,
        },
        "--device"};
    return table;
}

std::string DetectHelp() {
    return R"(usage: pdt detect [--device] PATH [--wait-ms N]

Finds the terminal's line settings: sends the opening ENQ at 19200, 9600,
4800, 2400, 1200, 600 and 300 baud, first as 8N1, then 7E1, 8E1, 7O1, 8O1,
8N2, 7N2, 7M1 and 7S1, and waits briefly for the terminal's ACK. Prints the
first setting that answers, as pdt receive options and as Driver_.ini lines.
The terminal must be in its cradle and in its transfer mode.

)" + OptionsHelp(DetectOptionTable()) +
           R"(
Exit codes: 0 found, 2 bad option, 3 the device could not be opened or
programmed, 4 no answer at any setting, 130 interrupted (Ctrl-C).
)";
}

// The answer as pdt receive options and Driver_.ini lines.
std::string DetectedText(const LineFormat& f) {
    // Produces the same text as in pdt detect's other form: the name from FormatName, then the pdt
    // receive flags, then the [PDT] keys. Parity appears as its name for --parity and as its
    // number for iParity.
    return "the terminal answers at " + FormatName(f) + "\npdt receive options: --baud " +
           std::to_string(f.baud) + " --parity " + ParityName(f.parity) + " --data-bits " +
           std::to_string(f.dataBits) + " --stop-bits " + std::to_string(f.stopBits) +
           "\nDriver_.ini, section [PDT]:\niBaud=" + std::to_string(f.baud) +
           "\niParity=" + std::to_string(f.parity) + "\niDataBit=" + std::to_string(f.dataBits) +
           "\niStopBit=" + std::to_string(f.stopBits) + "\n";
}

// Runs the search with a LineDetector and maps its endings to exit codes: found gives kExitOk, no
// answer kExitIncomplete, a lost device or a SerialError kExitPortFailed, and cancelled 128 plus
// the signal.
int Detect(const std::string& device, int waitMs) {
    LineDetector detector(device, serial::SystemLineFactory());
    // Before the port's threads start, so that only the watch takes Ctrl-C.
    std::atomic<int> interruptSignal{0};
    // Cancel lets Run stop early; the stored signal sets the exit code at the end.
    InterruptWatch interrupts([&detector, &interruptSignal](int signal) {
        interruptSignal.store(signal);
        detector.Cancel();
    });
    // On a terminal, one line that names the setting being tried (there are
    // 63 of them: up to 16 s of waiting); nothing in a pipe.
    const bool showTries = IsTerminal(Stream::kStderr);
    // Each try rewrites the same line: \r returns to its start and \033[K erases whatever a longer
    // previous name left behind.
    auto showTry = [](const LineFormat& format) {
        std::fprintf(stderr, "\rtrying %s...\033[K", FormatName(format).c_str());
        std::fflush(stderr);
    };
    DetectResult result;
    try {
        // Passes an empty std::function when standard error is not a terminal, so Run has no
        // callback to call.
        result = detector.Run(std::chrono::milliseconds(waitMs),
                              showTries ? std::function<void(const LineFormat&)>(showTry)
                                        : std::function<void(const LineFormat&)>());
    } catch (const serial::SerialError& error) {
        // Erases the progress line before any message, so the message starts at the first column.
        if (showTries) std::fputs("\r\033[K", stderr);
        Complain(kName, SerialMessage(error));
        return kExitPortFailed;
    }
    if (showTries) std::fputs("\r\033[K", stderr);
    switch (result.end) {
        case DetectResult::End::kFound:
            std::fputs(DetectedText(result.format).c_str(), stdout);
            return kExitOk;
        case DetectResult::End::kNoAnswer:
            Complain(kName,
                     "no answer at any speed and format; is the terminal in its cradle, switched "
                     "on and in its transfer mode?");
            return kExitIncomplete;
        case DetectResult::End::kDeviceLost:
            Complain(kName, "the device went away: " + result.detail);
            return kExitPortFailed;
        case DetectResult::End::kCancelled:
            // kCancelled drops out of the switch to the interrupted message below.
            break;
    }
    Complain(kName, "interrupted");
    // Gives 130 after Ctrl-C and 143 after SIGTERM; kExitInterrupted when no signal was stored.
    return interruptSignal.load() > 0 ? 128 + interruptSignal.load() : kExitInterrupted;
}

int DetectCommand(const Args& args) {
    return WithUsage(kName, [&] {
        // ParseOptions and the device check below throw UsageError, which WithUsage turns into
        // kExitUsage.
        const ParsedOptions parsed = ParseOptions(DetectOptionTable(), args);
        if (parsed.help) return PrintHelp(DetectHelp());
        const std::string* device = parsed.Last("--device");
        if (!device || device->empty()) {
            throw UsageError(
                "the device is required, as in pdt detect /dev/ttyUSB0 (see pdt ports)");
        }
        // Waits 250 ms per try when --wait-ms is not given.
        return Detect(*device, static_cast<int>(parsed.Number("--wait-ms").value_or(250)));
    });
}

// Rank 30 places detect in pdt --help after commands of lower rank; this static object registers
// the command before main runs.
const CommandRegistration kDetect({"detect", "find the speed and format the terminal answers at",
                                   DetectCommand, 30});

}  // namespace
}  // namespace pdt::cli
