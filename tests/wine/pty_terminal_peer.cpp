// pty_terminal_peer: the simulated terminal as a native serial peer for Windows
// programs under Wine, serving records whose fields may hold any byte.
//
//   pty_terminal_peer --link PATH --record FIELDS [--record FIELDS]...
//
// Each --record is one record, its fields separated by ','; "\xHH" stands for
// the byte HH (so "\x2C" is a comma within a field, "\x00" a NUL) and "\\" for
// a backslash. Serves the table, one session after another, on a new pty whose
// slave the symlink PATH leads to, until SIGTERM, SIGINT or SIGHUP. (The
// records of `pdt simulate --csv` cannot hold a line feed.)
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "posix/simulator_runner.h"
#include "terminal_simulator.h"

namespace {

std::atomic<bool> g_stop{false};

void OnStopSignal(int) {
    g_stop = true;
}

[[noreturn]] void Usage(const std::string& message) {
    std::fprintf(stderr,
                 "pty_terminal_peer: %s\nusage: pty_terminal_peer --link PATH --record FIELDS "
                 "[--record FIELDS]...\n",
                 message.c_str());
    std::exit(2);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

pdt::sim::Record ParseRecord(const std::string& text) {
    pdt::sim::Record fields(1);
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == ',') {
            fields.emplace_back();
        } else if (c != '\\') {
            fields.back() += c;
        } else if (at + 1 < text.size() && text[at + 1] == '\\') {
            fields.back() += '\\';
            ++at;
        } else if (at + 3 < text.size() && text[at + 1] == 'x' && HexDigit(text[at + 2]) >= 0 &&
                   HexDigit(text[at + 3]) >= 0) {
            fields.back() += static_cast<char>(HexDigit(text[at + 2]) * 16 + HexDigit(text[at + 3]));
            at += 3;
        } else {
            Usage("bad escape in record '" + text + "' (\\xHH or \\\\)");
        }
    }
    return fields;
}

}  // namespace

int main(int argc, char** argv) {
    pdt::sim::SimConfig config;
    pdt::sim::RunnerOptions options;
    options.repeat = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) Usage("missing value after " + arg);
        if (arg == "--link") {
            options.link = argv[++i];
        } else if (arg == "--record") {
            config.records.push_back(ParseRecord(argv[++i]));
        } else {
            Usage("unknown argument " + arg);
        }
    }
    if (options.link.empty()) Usage("--link PATH is required");
    if (config.records.empty()) Usage("at least one --record is required");

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    options.announce = [](const std::string& path) {
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
    };
    try {
        pdt::sim::SimulatorRunner runner(std::move(config), std::move(options));
        runner.Open();
        runner.Run(g_stop);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pty_terminal_peer: %s\n", error.what());
        return 1;
    }
}
