// The log's OS services on POSIX: /proc/self/exe, the local clock, UTF-8 text
// as is, and file operations on file descriptors.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/log/log_environment.h"
#include "platform/log_file.h"

namespace pdt {

namespace {

// Owns one open descriptor and closes it when destroyed; Close marks it -1, so a second Close, or
// the destructor after an explicit Close, does nothing and returns true.
class PosixLogFile : public LogFile {
  public:
    explicit PosixLogFile(int descriptor) : descriptor_(descriptor) {}
    ~PosixLogFile() override { Close(); }

    // Repeats the write until every byte is out, because write may take only part: with 10 bytes
    // and a return of 4, the remaining 6 go in the next pass. EINTR retries; an error or a
    // zero-byte write returns false.
    bool Write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(written));
        }
        return true;
    }

    bool Close() override {
        if (descriptor_ < 0) return true;
        const int result = ::close(descriptor_);
        descriptor_ = -1;
        return result == 0;
    }

  private:
    int descriptor_;
};

// The mode 0666 matters only with O_CREAT and is narrowed by the umask. Without O_CREAT, as in
// OpenForAppend, a missing file makes open fail and the result is null.
std::unique_ptr<LogFile> OpenDescriptor(const std::string& path, int flags) {
    const int descriptor = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0) return nullptr;
    return std::make_unique<PosixLogFile>(descriptor);
}

class PosixLogEnvironment : public LogEnvironment {
  public:
    // readlink does not add a terminator and silently cuts a long path, so a result that fills the
    // buffer may be cut; the buffer is then doubled (256, 512, ...) and the read repeated. A
    // failed read gives an empty path.
    std::string ExecutablePath() override {
        std::vector<char> buffer(256);
        for (;;) {
            const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (length < 0) return {};
            if (static_cast<size_t>(length) < buffer.size()) return {buffer.data(), size_t(length)};
            buffer.resize(buffer.size() * 2);
        }
    }

    std::string_view PathSeparators() override { return "/"; }

    // tm_mon counts from 0, hence the +1; milliseconds come from the nanoseconds divided by
    // 1000000.
    LocalTime Now() override {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        ::localtime_r(&now.tv_sec, &local);
        return {local.tm_mday, local.tm_mon + 1, local.tm_hour,
                local.tm_min,  local.tm_sec,     static_cast<int>(now.tv_nsec / 1000000)};
    }

    std::string ToFileText(std::string_view utf8) override { return std::string(utf8); }

    std::optional<uint64_t> FindFileSize(const std::string& path) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return std::nullopt;
        return static_cast<uint64_t>(info.st_size);
    }

    // lstat does not follow a symbolic link, so a link whose target is missing still counts as
    // existing, while FindFileSize's stat would fail on it.
    bool FileExists(const std::string& path) override {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }

    bool RemoveFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

    bool RenameNoReplace(const std::string& from, const std::string& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
        // The file system cannot refuse to replace by itself: a hard link can,
        // since it fails when the target exists.
        if (::link(from.c_str(), to.c_str()) != 0) return false;
        // If this unlink fails, the file has both names and the call still reports failure.
        return ::unlink(from.c_str()) == 0;
    }

    std::unique_ptr<LogFile> OpenForAppend(const std::string& path) override {
        return OpenDescriptor(path, O_APPEND);
    }

    std::unique_ptr<LogFile> CreateEmpty(const std::string& path) override {
        return OpenDescriptor(path, O_CREAT | O_TRUNC);
    }
};

}  // namespace

// Built once, on the first call; the language makes that first construction thread-safe.
LogEnvironment& PlatformLogEnvironment() {
    static PosixLogEnvironment environment;
    return environment;
}

}  // namespace pdt
