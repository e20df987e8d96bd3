// A program run as a child process of a test (POSIX): the built `pdt` as the
// PC or as the simulated terminal, or a peer of the Wine bench. Standard input
// is /dev/null, standard output and error go to files in the test's folder,
// and the child has a process group of its own, so a Ctrl-C in the test's
// terminal is not its business. Only the test's thread uses an instance.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace pdt::testing {

class ChildProcess {
  public:
    // Starts `program args...`; its output goes to `workDir`/`name`.out and
    // .err. Throws std::runtime_error when it cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workDir, const std::string& name);
    ~ChildProcess();  // kills the process if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Running();
    void Signal(int signal);
    // The exit code (128 + n for death by signal n), or -1 when it did not
    // end within `limit` (it is then killed).
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // User + system time so far; only while the process runs.
    double CpuSeconds() const;
    // Its resident memory (VmRSS) in KiB; only while the process runs.
    long ResidentKiB() const;
    std::string Out() const;
    std::string Err() const;
    // The next line of standard output, without its newline; what there is
    // of it when no whole line has come within `limit`.
    std::string ReadOutLine(std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::filesystem::path out_;
    std::filesystem::path err_;
    size_t outLineRead_ = 0;  // bytes of standard output ReadOutLine has passed
};

std::string ReadFile(const std::filesystem::path& path);
// Waits in short sleeps until `condition` holds; false after `limit`.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
// Waits in short sleeps until `path` exists; false after `limit`.
bool WaitForPath(const std::filesystem::path& path,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace pdt::testing
