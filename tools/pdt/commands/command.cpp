/*
 * Keeps the table of commands, which static CommandRegistration objects fill as the program
 * starts, plus the error and help helpers every command shares. The table is a function-local
 * static, so it exists before the first registration from any file, whatever order the files are
 * initialised in. Commands returns a copy sorted by rank; the sort is stable, so equal ranks keep
 * registration order. FindCommand searches in registration order and returns the first command
 * with that name.
 */
#include "commands/command.h"

#include <algorithm>
#include <cstdio>

#include "lib/exit_codes.h"
#include "lib/options/option_table.h"

namespace pdt::cli {
namespace {

// Filled while the program starts, before main runs; read-only afterwards.
std::vector<Command>& Table() {
    static std::vector<Command> table;
    return table;
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command) {
    Table().push_back(command);
}

std::vector<Command> Commands() {
    std::vector<Command> commands = Table();
    std::stable_sort(commands.begin(), commands.end(),
                     [](const Command& a, const Command& b) { return a.rank < b.rank; });
    return commands;
}

const Command* FindCommand(std::string_view name) {
    for (const Command& command : Table()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

int WithUsage(std::string_view command, const std::function<int()>& body) {
    try {
        return body();
    } catch (const UsageError& error) {
        Complain(command, error.what());
        return kExitUsage;
    }
}

void Complain(std::string_view command, const std::string& message) {
    // Uses %.*s with an explicit length, because a string_view need not end in a zero byte.
    std::fprintf(stderr, "pdt %.*s: %s\n", static_cast<int>(command.size()), command.data(),
                 message.c_str());
}

void Warn(std::string_view command, const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) Complain(command, "warning: " + warning);
}

int PrintHelp(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return kExitOk;
}

}  // namespace pdt::cli
