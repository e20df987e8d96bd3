// The commands that need a pseudo-terminal, named in pdt.exe's help so that
// a Windows user learns where they are rather than that they do not exist.
#include "commands/command.h"
#include "lib/exit_codes.h"

namespace pdt::cli {
namespace {

int SimulateNotHere(const Args&) {
    Complain("simulate", "needs a POSIX system (a pseudo-terminal): run it on Linux");
    return kExitUsage;
}

int DemoNotHere(const Args&) {
    Complain("demo", "needs a POSIX system (a pseudo-terminal): run it on Linux");
    return kExitUsage;
}

const CommandRegistration kDemo({"demo", "(Linux only: needs a pseudo-terminal)", DemoNotHere, 60});
const CommandRegistration kSimulate({"simulate", "(Linux only: needs a pseudo-terminal)",
                                     SimulateNotHere, 70});

}  // namespace
}  // namespace pdt::cli
