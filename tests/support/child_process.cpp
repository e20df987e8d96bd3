/*
 * Runs a program as a child process for tests and watches it through waitpid and /proc. The
 * constructor spawns it in its own process group, with standard input from /dev/null and output
 * and error truncated into per-name files. Running reaps the child without blocking and caches its
 * exit code, so Signal, Wait and the destructor all use that one status. Out, Err and ReadOutLine
 * re-read the output file on each call, and ReadOutLine keeps an offset of the bytes already
 * handed out.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace pdt::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& workDir, const std::string& name)
    : out_(workDir / (name + ".out")), err_(workDir / (name + ".err")) {
    // argv points into the strings of `all`, so `all` must outlive the posix_spawn call; data() is
    // writable here because `all` is not const.
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the child before exec: stdin reads /dev/null, and stdout and stderr each start
    // from an empty file.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Process group 0 makes the child the leader of a new group, so signals sent to the test's own
    // group do not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // posix_spawn returns an error number and does not set errno.
    const int error = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + program);
}

ChildProcess::~ChildProcess() {
    // Running reaps the child if it has already ended, so only a live process is killed and then
    // reaped.
    if (Running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ChildProcess::Running() {
    // status_ stays -1 until the child is reaped; after that waitpid is never called again for
    // this pid.
    if (status_ != -1) return false;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child still runs.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    // A normal exit keeps its code; a death by signal becomes 128 + n, so SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

void ChildProcess::Signal(int signal) {
    if (Running()) kill(pid_, signal);
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
    if (WaitFor([this] { return !Running(); }, limit)) return status_;
    // On timeout the child is killed and reaped, and status_ is set so that Running then reports
    // false, while -1 is still returned.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    status_ = 128 + SIGKILL;
    return -1;
}

long ChildProcess::ResidentKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The line reads like "VmRSS:    1234 kB"; stol skips the blanks and stops at " kB". Once
        // the process is gone the file cannot be opened and 0 comes back.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Fields 14 and 15 of /proc/PID/stat, in clock ticks; the command name
// (field 2) may hold spaces, so counting starts after its closing parenthesis.
double ChildProcess::CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // The two characters skipped are the closing parenthesis and the space after it, so the first
    // token read is field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) user = std::stoll(field);
        if (index == 15) {
            system = std::stoll(field);
            break;
        }
    }
    // Clock ticks are turned into seconds: 250 ticks at 100 per second gives 2.5.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string ChildProcess::Out() const {
    return ReadFile(out_);
}

std::string ChildProcess::Err() const {
    return ReadFile(err_);
}

std::string ChildProcess::ReadOutLine(std::chrono::milliseconds limit) {
    std::string rest;
    size_t newline = std::string::npos;
    // Each poll re-reads the whole output file and looks for a newline after the bytes already
    // consumed.
    WaitFor(
        [&] {
            const std::string out = Out();
            rest = out.substr(std::min(outLineRead_, out.size()));
            newline = rest.find('\n');
            return newline != std::string::npos;
        },
        limit);
    // On timeout the partial line is returned and counted as consumed, so the next call continues
    // from the byte after it.
    if (newline == std::string::npos) {
        outLineRead_ += rest.size();
        return rest;
    }
    outLineRead_ += newline + 1;
    return rest.substr(0, newline);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WaitForPath(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    return WaitFor(
        [&] {
            std::error_code error;
            return std::filesystem::exists(path, error);
        },
        limit);
}

}  // namespace pdt::testing
