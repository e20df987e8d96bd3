// pdt simulate: the terminal's side of the download exchange on a new pty (or a
// given tty), for tests, demos and benchmarks of the driver.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "commands/command.h"
#include "latency_stats.h"
#include "lib/exit_codes.h"
#include "lib/options/option_table.h"
#include "posix/simulator_runner.h"
#include "terminal_simulator.h"

namespace pdt::cli {

namespace {

// Used when neither --records nor --csv is given.
constexpr size_t kDefaultRecords = 5;

constexpr std::string_view kName = "simulate";

using Kind = OptionEntry::Kind;

const OptionTable& SimulateOptionTable() {
    // Built once and shared by parsing and help; each numeric range is checked while parsing, so
    // ParseArgs can cast the values without further checks.
    static const OptionTable table{
        "simulate",
        {
            {.name = "--csv",
             .valueName = "FILE",
             .help = "records from FILE: one per line, fields separated by ';'",
             .heading = "Records:"},
            {.name = "--records",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help =
                 "N generated records (barcode;name;quantity) when no CSV\nis given (default 5)",
             .range = {0, 99999, "the number of records"}},
            {.name = "--table",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help = "table served, 0 to 8 (default 0); the others are absent",
             .range = kTableRange},
            {.name = "--file-name",
             .valueName = "NAME",
             .help = "file name the terminal reports (default DATA.TXT)"},
            {.name = "--link",
             .valueName = "PATH",
             .help = "make PATH a symlink to the pty (replaces a symlink)",
             .heading = "Line:"},
            {.name = "--device",
             .valueName = "PATH",
             .help = "serve this tty instead of a new pty"},
            {.name = "--baud",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help = "pace the answers: each byte takes its line time at N baud",
             .range = {1, 4'000'000, "the speed"}},
            {.name = "--answer-at-baud",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help = "answer only while the PC has set the pty to N baud,\n"
                     "as a terminal fixed at that speed (for pdt detect)",
             .range = {1, 4'000'000, "the speed"}},
            {.name = "--ignore-enqs",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help = "leave the first N ENQs of each session unanswered, as\n"
                     "a terminal put into its cradle late (for --wait, watch)",
             .range = {0, 1000, "the number of ENQs"}},
            {.name = "--bits-per-char",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help = "10 (8N1, default), 11 or 12 (parity, two stop bits)",
             .range = {10, 12, "the bits per character"}},
            {.name = "--turnaround-us",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help = "pause before every answer, in microseconds",
             .range = {0, 60'000'000, "the pause"}},
            {.name = "--repeat",
             .kind = Kind::kFlag,
             .help = "serve sessions one after another until SIGINT/SIGTERM,\n"
                     "as a terminal left in its cradle; SIGUSR1 takes it out\n"
                     "of the cradle (nothing is answered) and puts it back"},
            {.name = "--transcript",
             .valueName = "FILE",
             .help = "write both directions, timestamped, in hex"},
            {.name = "--latency",
             .kind = Kind::kFlag,
             .help = "on exit print min, median, p99, max of the PC's reply\n"
                     "latency (last byte of a header or frame to its ACK), us"},
            {.name = "--bad-checksum",
             .kind = Kind::kNumber,
             .valueName = "FRAME",
             .help = "send FRAME with a wrong checksum, the right one after\nthe fault delay",
             .range = {0, 1'000'000, "the frame"},
             .heading = "Faults (frame 0 is the file-name frame, 1.. the field frames):"},
            {.name = "--wrong-handshake",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help = "answer handshake step N with NAK: 0 ACK to ENQ, 1 BEL to\n"
                     "\"U\", 2 ACK to \"T\", 3 ACK to ENQ, 4 ACK to \"RX\", 5 ACK to\n"
                     "ENQ, 6 ACK to \"CU\"",
             .range = {0, sim::kHandshakeAnswers - 1, "the handshake step"}},
            {.name = "--silence-after",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help = "say nothing more after N frames",
             .range = {0, 1'000'000, "the frame"}},
            {.name = "--hangup-after",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help = "cut frame N halfway and drop the line",
             .range = {0, 1'000'000, "the frame"}},
            {.name = "--header-length",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help = "header of N bytes after STX, ETX included (natural 154;\n"
                     "above 1028 overflows the driver's buffer)",
             .range = {1, 1 << 20, "the header length"}},
            {.name = "--zero-length-frame",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help = "send frame N with length 0",
             .range = {0, 1'000'000, "the frame"}},
            {.name = "--fault-delay-ms",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help = "the delay of --bad-checksum (default 100)",
             .range = {0, 60'000, "the delay"}},
            {.name = "--announce-records",
             .valueName = "TEXT",
             .help = "the header announces these 5 bytes as the record count\n"
                     "(such as 00000, or 0000/ which is no number)",
             .heading = "Hostile terminal:"},
            {.name = "--announce-fields",
             .valueName = "TEXT",
             .help = "the header announces these 2 bytes as the field count"},
            {.name = "--absent-table",
             .kind = Kind::kFlag,
             .help = "the header marks the table absent; it is served anyway"},
            {.name = "--endless-empty-frames",
             .kind = Kind::kFlag,
             .help = "after the records, empty frames without end, 64 ahead of\n"
                     "the PC's ACKs, until the PC's ESC"},
            kHelpOption,
        }};
    return table;
}

std::string SimulateHelp() {
    return R"(usage: pdt simulate [options]

Plays the Zebex Z-2030 terminal on a new pseudo-terminal and prints the path the
PC opens (one line). Serves one session (up to the PC's ESC) unless --repeat.
Linux only (it needs a pseudo-terminal).

)" + OptionsHelp(SimulateOptionTable());
}

// Set by SIGINT, SIGTERM or SIGHUP and passed to runner.Run; it is atomic so a store made in the
// handler is seen by the running loop.
std::atomic<bool> g_stop{false};
// Toggled by each SIGUSR1; the runner reaches it through the pointer stored in
// RunnerOptions::away.
std::atomic<bool> g_away{false};

void OnAwaySignal(int) {
    // The load and store are not one atomic step, but the signal being handled is blocked while
    // its handler runs (no SA_NODEFER), so two SIGUSR1s still give two toggles.
    g_away = !g_away.load();
}

void OnStopSignal(int) {
    // One-way: nothing in this code clears it once it is set.
    g_stop = true;
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked poll wakes up at once
    // SIGHUP is included, so closing the controlling terminal ends the run the same way Ctrl-C
    // does.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    action.sa_handler = OnAwaySignal;
    // Same empty mask and no-restart flags as the stop signals; only the handler changes.
    sigaction(SIGUSR1, &action, nullptr);
}

struct Settings {
    sim::SimConfig config;
    sim::RunnerOptions runner;
    std::string csvPath;
    size_t generated = kDefaultRecords;
    bool latency = false;
    bool help = false;
};

Settings ParseArgs(const Args& args) {
    const ParsedOptions parsed = ParseOptions(SimulateOptionTable(), args);
    Settings s;
    s.help = parsed.help;
    // `text` and `number` assign only when the option was given, so every field not named keeps
    // the default from Settings, SimConfig or RunnerOptions.
    auto text = [&](std::string_view name, std::string& into) {
        if (const std::string* value = parsed.Last(name)) into = *value;
    };
    auto number = [&](std::string_view name, auto& into) {
        if (const auto value = parsed.Number(name)) {
            // The cast uses the target field's own type, so one lambda serves fields of different
            // numeric types; the table's ranges keep each value within bounds before it is cast.
            into = static_cast<std::remove_reference_t<decltype(into)>>(*value);
        }
    };
    text("--csv", s.csvPath);
    number("--records", s.generated);
    number("--table", s.config.table);
    text("--file-name", s.config.fileName);
    text("--link", s.runner.link);
    text("--device", s.runner.device);
    number("--baud", s.runner.baud);
    number("--bits-per-char", s.runner.bitsPerChar);
    if (const auto us = parsed.Number("--turnaround-us")) {
        // Durations need their unit, so they are built here instead of going through `number`; for
        // example --turnaround-us 2500 gives a 2500 µs pause.
        s.runner.turnaround = std::chrono::microseconds(*us);
    }
    text("--transcript", s.runner.transcriptPath);
    number("--ignore-enqs", s.runner.ignoreEnqs);
    number("--answer-at-baud", s.runner.answerOnlyAtBaud);
    number("--bad-checksum", s.config.badChecksumFrame);
    number("--wrong-handshake", s.config.wrongHandshakeAt);
    number("--silence-after", s.config.silenceAfterFrames);
    number("--hangup-after", s.config.hangupAfterFrames);
    number("--zero-length-frame", s.config.zeroLengthFrame);
    number("--header-length", s.config.headerLength);
    text("--announce-records", s.config.announcedRecords);
    text("--announce-fields", s.config.announcedFields);
    if (const auto ms = parsed.Number("--fault-delay-ms")) {
        // --fault-delay-ms only changes the delay when it is given.
        s.config.faultDelay = std::chrono::milliseconds(*ms);
    }
    // Flags are plain presence tests; with no --repeat, the runner serves a single session.
    s.runner.repeat = parsed.Has("--repeat");
    // The runner gets the address of the global, so the SIGUSR1 handler and the runner share one
    // flag.
    s.runner.away = &g_away;
    s.latency = parsed.Has("--latency");
    s.config.servedTableAbsent = parsed.Has("--absent-table");
    s.config.endlessEmptyFrames = parsed.Has("--endless-empty-frames");
    return s;
}

std::vector<sim::Record> LoadRecords(const Settings& s) {
    // An empty path means generated records, so --records counts only when no --csv is given.
    if (s.csvPath.empty()) return sim::GenerateRecords(s.generated);
    std::ifstream in(s.csvPath, std::ios::binary);
    // A missing file or a CSV parse error becomes a runtime_error that carries the path.
    if (!in) throw std::runtime_error("cannot read " + s.csvPath);
    try {
        return sim::ReadCsv(in);
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(s.csvPath + ": " + error.what());
    }
}

int SimulateCommand(const Args& args) {
    return WithUsage(kName, [&] {
        Settings s = ParseArgs(args);
        if (s.help) return PrintHelp(SimulateHelp());
        // Records are loaded only after the help check, so --help works even when --csv names an
        // unreadable file.
        s.config.records = LoadRecords(s);
        // The device path is printed alone on standard output and flushed at once; on a pipe,
        // standard output is fully buffered, and a reader waiting for the path would otherwise
        // wait for it.
        s.runner.announce = [](const std::string& path) {
            std::printf("%s\n", path.c_str());
            std::fflush(stdout);
        };
        // Config and runner options are moved out of `s`; after this line only s.latency is read.
        sim::SimulatorRunner runner(std::move(s.config), std::move(s.runner));
        // The handlers go in before Open and Run, so a signal during the session sets g_stop
        // instead of ending the process with the default action.
        InstallStopHandlers();
        runner.Open();
        // Run returns when g_stop is set, or after one session without --repeat.
        runner.Run(g_stop);
        if (s.latency) {
            // The summary is printed only after Run returns, so it covers the whole run, including
            // runs stopped by a signal.
            std::printf("%s\n", sim::FormatLatency(sim::Summarize(runner.Latencies())).c_str());
            std::fflush(stdout);
        }
        return kExitOk;
    });
}

const CommandRegistration kSimulate(
    {"simulate", "play the terminal's side of the download exchange on a pty or tty",
     SimulateCommand, 70});

}  // namespace
}  // namespace pdt::cli
