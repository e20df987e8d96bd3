#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "commands/browser.h"

extern char** environ;

namespace pdt::cli {

// xdg-open, with nothing of it on the service's own output; it is waited for
// on a thread of its own, since a browser it starts may stay.
bool OpenInBrowser(const std::string& page, std::string& problem) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "xdg-open", url = page;
    char* argv[] = {program.data(), url.data(), nullptr};
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        problem = std::string("xdg-open: ") + std::strerror(error);
        return false;
    }
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

}  // namespace pdt::cli
