// pdt: command-line tool for the Zebex Z-2030 terminal. A small dispatcher:
// `pdt <command> [options]`, each command in its own file. pdt.exe on Windows
// has receive and ports.
#include <cstdio>
#include <exception>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "commands.h"
#include "pdt_version.h"

namespace {

struct Command {
    std::string_view name;
    std::string_view summary;
    int (*run)(const pdt::cli::Args& args);
};

constexpr Command kCommands[] = {
    {"receive", "download one table from a terminal on a serial device", pdt::cli::ReceiveCommand},
    {"ports", "list the serial devices present", pdt::cli::PortsCommand},
    {"watch", "download each terminal put into its cradle, one file per download",
     pdt::cli::WatchCommand},
#ifndef _WIN32
    // The simulator needs a pseudo-terminal: POSIX only.
    {"demo", "download sample records from a simulated terminal, in one command",
     pdt::cli::DemoCommand},
    {"simulate", "play the terminal's side of the download exchange on a pty or tty",
     pdt::cli::SimulateCommand},
    {"detect", "find the speed and format the terminal answers at", pdt::cli::DetectCommand},
#endif
#ifdef PDT_HAVE_SERVE
    {"serve", "a local HTTP service through which web pages download the terminal's records",
     pdt::cli::ServeCommand},
#endif
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out, "usage: pdt <command> [options]\n\ncommands:\n");
    for (const Command& command : kCommands) {
        std::fprintf(out, "  %-10.*s %.*s\n", static_cast<int>(command.name.size()),
                     command.name.data(), static_cast<int>(command.summary.size()),
                     command.summary.data());
    }
    std::fprintf(out,
                 "\noptions:\n"
                 "  -h, --help     show this list and exit\n"
                 "  -V, --version  show the version and exit\n"
                 "\n'pdt <command> --help' or 'pdt help <command>' describes a command's "
                 "options.\n");
}

void PrintVersion() {
    std::printf("pdt " PDT_VERSION_STRING "\n"
                PDT_COPYRIGHT "\n");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The output formats choose their own line ends (CSV's CR LF): no
    // translation of "\n" on standard output.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc < 2) {
        PrintUsage(stderr);
        return pdt::cli::kExitUsage;
    }
    std::string_view name = argv[1];
    // "pdt help CMD" is "pdt CMD --help".
    if (name == "help" && argc >= 3) {
        for (const Command& command : kCommands) {
            if (command.name == argv[2]) return command.run(pdt::cli::Args{"--help"});
        }
        std::fprintf(stderr, "pdt: unknown command '%s'\n\n", argv[2]);
        PrintUsage(stderr);
        return pdt::cli::kExitUsage;
    }
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(stdout);
        return pdt::cli::kExitOk;
    }
    if (name == "--version" || name == "-V") {
        PrintVersion();
        return pdt::cli::kExitOk;
    }
    for (const Command& command : kCommands) {
        if (command.name != name) continue;
        try {
            return command.run(pdt::cli::Args(argv + 2, argv + argc));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "pdt %s: %s\n", argv[1], error.what());
            return pdt::cli::kExitFailed;
        }
    }
    std::fprintf(stderr, "pdt: unknown command '%s'\n\n", argv[1]);
    PrintUsage(stderr);
    return pdt::cli::kExitUsage;
}
