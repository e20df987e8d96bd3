// The commands of `pdt`. Each command's file adds it to the command table
// with a CommandRegistration; main.cpp finds it there by name. A command
// takes the arguments after its name and returns the process exit code
// (lib/exit_codes.h): argv -> options -> run -> print -> exit code.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pdt::cli {

using Args = std::vector<std::string>;

struct Command {
    std::string_view name;
    std::string_view summary;  // one line for `pdt --help`
    int (*run)(const Args& args);
    int rank = 0;  // the place in `pdt --help`: lower first
};

// A static one in the command's file puts the command into the table.
class CommandRegistration {
  public:
    explicit CommandRegistration(const Command& command);
};

// Every command, by rank.
std::vector<Command> Commands();
const Command* FindCommand(std::string_view name);

// The frame every command shares: runs `body`, and a UsageError out of it
// becomes "pdt NAME: message" on standard error and exit code 2.
int WithUsage(std::string_view command, const std::function<int()>& body);
// "pdt NAME: message" on standard error.
void Complain(std::string_view command, const std::string& message);
// "pdt NAME: warning: ..." for each warning.
void Warn(std::string_view command, const std::vector<std::string>& warnings);
// Prints a help text on standard output; exit code 0.
int PrintHelp(const std::string& text);

}  // namespace pdt::cli
