// pdt detect: finds the line settings the terminal answers at, and prints the
// options and Driver_.ini lines that use them.
#include <cstdio>
#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "line_detect.h"
#include "option_scanner.h"
#include "receive_options.h"

namespace pdt::cli {
namespace {

// Printed as is for --help or -h; DetectCommand returns kExitOk, kExitUsage, kExitPortFailed and
// kExitIncomplete for the four endings listed at its end.
constexpr const char* kHelp = R"(usage: pdt detect [--device] PATH [--wait-ms N]

Finds the terminal's line settings: sends the opening ENQ at 19200, 9600,
4800, 2400, 1200, 600 and 300 baud, first as 8N1, then 7E1, 8E1, 7O1, 8O1,
8N2, 7N2, 7M1 and 7S1, and waits briefly for the terminal's ACK. Prints the
first setting that answers, as pdt receive options and as Driver_.ini lines.
The terminal must be in its cradle and in its transfer mode.

  -d, --device PATH   the serial device (see pdt ports)
  --wait-ms N         how long to wait for the answer to each try, 10 to
                      10000 ms (default 250)
  -h, --help          this text

Exit codes: 0 found, 2 bad option, 3 the device could not be opened or
programmed, 4 no answer at any setting.
)";

}  // namespace

// The answer as pdt receive options and Driver_.ini lines.
std::string DetectedText(const LineFormat& f) {
    // Builds three blocks, each ended by a newline: a summary from FormatName, the matching pdt
    // receive flags, and the Driver_.ini keys. Parity goes in as its name for --parity
    // (ParityName) but as its number for iParity. For an answer at 9600 baud, 8 data bits and 1
    // stop bit, the flags read --baud 9600 ... --data-bits 8 --stop-bits 1 and the keys read
    // iBaud=9600, iDataBit=8, iStopBit=1.
    return "the terminal answers at " + FormatName(f) +
           "\npdt receive options: --baud " + std::to_string(f.baud) + " --parity " +
           ParityName(f.parity) + " --data-bits " + std::to_string(f.dataBits) +
           " --stop-bits " + std::to_string(f.stopBits) +
           "\nDriver_.ini, section [PDT]:\niBaud=" + std::to_string(f.baud) +
           "\niParity=" + std::to_string(f.parity) + "\niDataBit=" + std::to_string(f.dataBits) +
           "\niStopBit=" + std::to_string(f.stopBits) + "\n";
}

// Uses two separate try blocks to keep the exits apart. Anything thrown while reading the
// arguments is a usage error (kExitUsage); a DetectError from the search is a port failure
// (kExitPortFailed).
int DetectCommand(const Args& args) {
    std::string device;
    int waitMs = 250;
    OptionScanner options(args);
    try {
        while (options.Next()) {
            const std::string& name = options.Name();
            if (name == "--help" || name == "-h") {
                std::fputs(kHelp, stdout);
                return kExitOk;
            }
            // These options take a value. A missing or empty value stops with a usage error rather
            // than falling back to the default.
            if (name == "--device" || name == "-d" || name == "--wait-ms") {
                const auto value = options.TakeValue();
                if (!value || value->empty()) throw UsageError(name + ": a value is missing");
                if (name == "--wait-ms") {
                    // A value std::stoi cannot parse throws. The std::exception handler below
                    // turns that into kExitUsage, like any UsageError.
                    waitMs = std::stoi(*value);
                    if (waitMs < 10 || waitMs > 10000) throw UsageError("--wait-ms: 10 to 10000");
                } else {
                    device = *value;
                }
                continue;
            }
            // A bare argument (one not starting with "-", which rfind at position 0 tests) becomes
            // the device, but only while none is set. A second bare argument, or one after
            // --device, falls through to the error.
            if (name.rfind("-", 0) != 0 && device.empty()) {
                device = name;
                continue;
            }
            throw UsageError(name.rfind("-", 0) == 0 ? "unknown option " + name
                                                     : "unexpected argument \"" + name + "\"");
        }
        if (device.empty()) {
            throw UsageError("the device is required, as in pdt detect /dev/ttyUSB0 (see pdt ports)");
        }
    } catch (const std::exception& error) {  // UsageError, and stoi's
        std::fprintf(stderr, "pdt detect: %s\n", error.what());
        return kExitUsage;
    }
    try {
        // An empty result means no setting answered. A port that cannot be opened or programmed
        // throws DetectError instead.
        const auto found = DetectLine(device, std::chrono::milliseconds(waitMs));
        if (!found) {
            std::fprintf(stderr,
                         "pdt detect: no answer at any speed and format; is the terminal in "
                         "its cradle, switched on and in its transfer mode?\n");
            return kExitIncomplete;
        }
        std::fputs(DetectedText(*found).c_str(), stdout);
        return kExitOk;
    } catch (const DetectError& error) {
        std::fprintf(stderr, "pdt detect: %s\n", error.what());
        return kExitPortFailed;
    }
}

}  // namespace pdt::cli
