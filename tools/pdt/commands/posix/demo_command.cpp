// pdt demo: a simulated terminal on a new pty and a download from it, in one
// command: shows what `pdt receive` does without a terminal at hand.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "commands/command.h"
#include "lib/options/option_table.h"
#include "posix/simulator_runner.h"
#include "sim_records.h"

namespace pdt::cli {
namespace {

// Used when neither --records nor --csv is given.
constexpr size_t kDefaultRecords = 20;
constexpr long kDemoBaud = 9600;  // paced like a real cradle line

constexpr std::string_view kName = "demo";

// The demo's own options; every other argument goes to receive as written.
const OptionTable& DemoOptionTable() {
    // Arguments that this table does not own end up in `parsed.rest` and are passed to receive
    // unchanged.
    static const OptionTable table{
        "demo",
        {
            {.name = "--records",
             .kind = OptionEntry::Kind::kNumber,
             .valueName = "N",
             .help = "N generated sample records (default 20): an EAN-13 barcode,\n"
                     "a product name and a quantity (field 3)",
             .range = {0, 99999, "the number of records"}},
            {.name = "--csv",
             .valueName = "FILE",
             .help = "the records of FILE instead: one per line, fields separated\n"
                     "by ';' (barcode;name;quantity)"},
            kHelpOption,
        },
        {},
        true};
    return table;
}

std::string DemoHelp() {
    return R"(usage: pdt demo [--records N | --csv FILE] [receive options]

Starts the terminal simulator on a new pseudo-terminal with sample records and
downloads them with `pdt receive`, in one command. Linux only (it needs a
pseudo-terminal).

)" + OptionsHelp(DemoOptionTable()) +
           R"(
Every other option goes to `pdt receive` (see pdt receive --help), after the
demo's own --device and --quantity-field 3; for example --format json or
--output records.csv.
)";
}

struct DemoOptions {
    bool help = false;
    size_t records = kDefaultRecords;
    std::string csvPath;
    Args receiveArgs;
};

DemoOptions ParseDemoArgs(const Args& args) {
    const ParsedOptions parsed = ParseOptions(DemoOptionTable(), args);
    DemoOptions options;
    options.help = parsed.help;
    if (const auto records = parsed.Number("--records")) {
        // The parser has already checked the range, so the cast to size_t cannot wrap a negative
        // value.
        options.records = static_cast<size_t>(*records);
    }
    // If --csv is given more than once, the last one counts.
    if (const std::string* csv = parsed.Last("--csv")) options.csvPath = *csv;
    options.receiveArgs = parsed.rest;
    return options;
}

std::vector<sim::Record> DemoRecords(const DemoOptions& options) {
    // An empty path means generated records; when a CSV path is given, --records is ignored.
    if (options.csvPath.empty()) return sim::GenerateRecords(options.records);
    std::ifstream in(options.csvPath, std::ios::binary);
    // A missing or unreadable file is a usage error, raised before any pty is opened.
    if (!in) throw UsageError("--csv: cannot read \"" + options.csvPath + "\"");
    try {
        return sim::ReadCsv(in);
    } catch (const std::invalid_argument& error) {
        // Parse errors from ReadCsv are rethrown as UsageError with the path added, so WithUsage
        // reports them like other bad arguments.
        throw UsageError("--csv: " + options.csvPath + ": " + error.what());
    }
}

int Demo(const DemoOptions& options) {
    sim::SimConfig config;
    config.records = DemoRecords(options);
    sim::RunnerOptions runnerOptions;
    runnerOptions.baud = kDemoBaud;
    sim::SimulatorRunner runner(std::move(config), std::move(runnerOptions));
    // Open creates the pty and returns the device path that receive has to open.
    const std::string device = runner.Open();
    Complain(kName, "simulated terminal on " + device);

    // The simulator's thread must never take Ctrl-C: receive handles it.
    sigset_t signals;
    // New threads inherit the creating thread's signal mask, so this must happen before the
    // simulator thread starts.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Shared with the simulator thread by reference; it is set only after receive has returned.
    std::atomic<bool> stop{false};
    std::thread simulator([&] {
        try {
            runner.Run(stop);
        } catch (const std::exception& error) {
            Complain(kName, std::string("simulator: ") + error.what());
        }
    });
    // Quantity is field 3 because the records are barcode;name;quantity; the user's arguments are
    // appended after these.
    Args receiveArgs = {"--device", device, "--quantity-field", "3"};
    receiveArgs.insert(receiveArgs.end(), options.receiveArgs.begin(), options.receiveArgs.end());
    // receive runs synchronously on this thread, and its exit code becomes the demo's.
    const int code = FindCommand("receive")->run(receiveArgs);
    // The flag is raised only after receive finishes, and join then waits for Run to see it;
    // joining first would wait for a simulator that is never told to stop.
    stop = true;
    simulator.join();
    return code;
}

int DemoCommand(const Args& args) {
    return WithUsage(kName, [&] {
        const DemoOptions options = ParseDemoArgs(args);
        if (options.help) return PrintHelp(DemoHelp());
        return Demo(options);
    });
}

const CommandRegistration kDemo(
    {"demo", "download sample records from a simulated terminal, in one command", DemoCommand, 60});

}  // namespace
}  // namespace pdt::cli
