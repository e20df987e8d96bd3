// pdt: command-line tool for the Zebex Z-2030 terminal. `pdt <command>
// [options]`: the command is looked up in the command table, which each
// command's file fills (commands/).
#include <cstdio>
#include <exception>
#include <string_view>

#include "commands/command.h"
#include "lib/console/console.h"
#include "lib/exit_codes.h"
#include "pdt_version.h"

namespace {

using pdt::cli::Command;

// Lists every command of the table with its summary; the names are string_views without a closing
// NUL, so each is printed with a %.*s precision and padded to ten columns.
void PrintUsage(std::FILE* out) {
    std::fprintf(out, "usage: pdt <command> [options]\n\ncommands:\n");
    for (const Command& command : pdt::cli::Commands()) {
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
    std::printf("pdt " PDT_VERSION_STRING "\n" PDT_COPYRIGHT "\n");
}

int UnknownCommand(const char* name) {
    std::fprintf(stderr, "pdt: unknown command '%s'\n\n", name);
    PrintUsage(stderr);
    return pdt::cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    pdt::cli::PrepareStandardStreams();
    // With no command at all the list goes to standard error and the exit code is kExitUsage, as
    // for an unknown command.
    if (argc < 2) {
        PrintUsage(stderr);
        return pdt::cli::kExitUsage;
    }
    std::string_view name = argv[1];
    // "pdt help CMD" is "pdt CMD --help".
    if (name == "help" && argc >= 3) {
        // The named command runs with the single argument --help; an unknown name gets the usage
        // list instead.
        const Command* command = pdt::cli::FindCommand(argv[2]);
        return command ? command->run(pdt::cli::Args{"--help"}) : UnknownCommand(argv[2]);
    }
    // A bare "help" with no command after it shows the list on standard output and succeeds.
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(stdout);
        return pdt::cli::kExitOk;
    }
    if (name == "--version" || name == "-V") {
        PrintVersion();
        return pdt::cli::kExitOk;
    }
    const Command* command = pdt::cli::FindCommand(name);
    if (!command) return UnknownCommand(argv[1]);
    // Only a command's run is guarded: an exception it throws becomes one line "pdt NAME: message"
    // on standard error and exit code kExitFailed.
    try {
        return command->run(pdt::cli::Args(argv + 2, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pdt %s: %s\n", argv[1], error.what());
        return pdt::cli::kExitFailed;
    }
}
