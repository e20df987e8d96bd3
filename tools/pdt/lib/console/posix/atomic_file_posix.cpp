#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/console/atomic_file.h"

namespace pdt::cli {
namespace {

[[noreturn]] void Fail(const std::string& path, const char* step, int error) {
    throw FileWriteError("cannot write \"" + path + "\" (" + step + "): " + std::strerror(error));
}

// The file is made in its folder first: say what is wrong with the folder.
[[noreturn]] void FailInFolder(const std::string& path, int error) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    std::string why;
    if (error == ENOENT || error == ENOTDIR) {
        why = "the folder " + folder + " does not exist";
    } else if (error == EACCES || error == EPERM || error == EROFS) {
        why = "no permission to write in the folder " + folder + " (" + std::strerror(error) + ")";
    } else {
        why = "cannot make a file in the folder " + folder + ": " + std::strerror(error);
    }
    throw FileWriteError("cannot write \"" + path + "\": " + why);
}

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        content.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The temporary file sits in the same directory, so the rename stays on one
// file system and replaces the target in one step.
std::string TemporaryTemplate(const std::string& path) {
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + name + ".XXXXXX";
}

// The temporary files not yet renamed or removed, so that an exit which cannot
// wait for their owners (a second Ctrl-C) still takes them along. Renames and
// removals happen under the lock, so a name is never unlinked after it became
// the target.
std::mutex gTemporariesLock;
std::set<std::string> gTemporaries;

void Track(const char* temporary) {
    std::lock_guard lock(gTemporariesLock);
    gTemporaries.insert(temporary);
}

// Renames `temporary` to `target` (or removes it when `target` is null) and
// forgets it; the rename's result.
int Settle(const char* temporary, const char* target) {
    std::lock_guard lock(gTemporariesLock);
    const int result = target ? rename(temporary, target) : unlink(temporary);
    const int error = errno;
    gTemporaries.erase(temporary);
    errno = error;
    return result;
}

std::string Directory(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is on disk only once the directory is.
void SyncDirectory(const std::string& path) {
    int fd = open(Directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Follows symbolic links, so the file they point at is the one replaced; a
// link whose target does not exist yet leads to where the target would be.
std::string FollowLinks(const std::string& path) {
    namespace fs = std::filesystem;
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
        fs::path target = fs::read_symlink(current, ec);
        if (ec) return current;
        current = target.is_absolute() ? target.string()
                                       : (fs::path(Directory(current)) / target).string();
    }
    return current;
}

// A FIFO, a pipe or a device: written as it is, no temporary file.
class DirectOutput : public RecordOutput {
  public:
    DirectOutput(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~DirectOutput() override {
        if (fd_ >= 0) close(fd_);
    }
    std::string Write(std::string_view content, bool) override {
        const bool written = WriteAll(fd_, content);
        const int error = errno;
        close(fd_);
        fd_ = -1;
        if (!written) Fail(path_, "write", error);
        return {};
    }
    void Discard() override {}

  private:
    std::string path_;
    int fd_;
};

// A regular file, replaced by renaming a temporary file over it.
class ReplacedFile : public RecordOutput {
  public:
    explicit ReplacedFile(const std::string& path) : shown_(path), path_(FollowLinks(path)) {
        struct stat existing {};
        const bool exists = stat(path_.c_str(), &existing) == 0;
        std::string pattern = TemporaryTemplate(path_);
        temporary_.assign(pattern.begin(), pattern.end());
        temporary_.push_back('\0');
        fd_ = mkstemp(temporary_.data());
        if (fd_ < 0) FailInFolder(shown_, errno);
        Track(temporary_.data());
        // mkstemp makes the file private; give it the existing file's mode,
        // or the mode a plain create would.
        mode_t mask = umask(0);
        umask(mask);
        mode_t mode = exists ? existing.st_mode & 07777 : 0666 & ~mask;
        if (fchmod(fd_, mode) != 0) {
            const int error = errno;
            Discard();
            Fail(shown_, "set its mode", error);
        }
    }
    ~ReplacedFile() override { Discard(); }

    std::string Write(std::string_view content, bool complete) override {
        const char* step = nullptr;
        if (!WriteAll(fd_, content)) {
            step = "write";
        } else if (fsync(fd_) != 0) {
            step = "flush";
        }
        int error = errno;
        if (close(fd_) != 0 && !step) {
            step = "close";
            error = errno;
        }
        fd_ = -1;
        // An incomplete download never takes the final name, whether or not
        // a file of that name was there: a file under it is a whole download.
        const bool keep = !complete;
        const std::string target = keep ? path_ + ".partial" : path_;
        if (!step && Settle(temporary_.data(), target.c_str()) != 0) {
            step = "rename";
            error = errno;
        }
        if (step) {
            Discard();
            Fail(keep ? target : shown_, step, error);
        }
        temporary_.clear();
        SyncDirectory(target);
        return keep ? target : std::string();
    }

    void Discard() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (!temporary_.empty()) Settle(temporary_.data(), nullptr);
        temporary_.clear();
    }

  private:
    std::string shown_;
    std::string path_;
    std::vector<char> temporary_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<RecordOutput> OpenRecordOutput(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) Fail(path, "open", EISDIR);
        if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode)) {
            int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) Fail(path, "open", errno);
            return std::make_unique<DirectOutput>(path, fd);
        }
        if (!S_ISREG(info.st_mode)) Fail(path, "open", EINVAL);
    }
    return std::make_unique<ReplacedFile>(path);
}

void WriteFileAtomically(const std::string& path, std::string_view content) {
    std::string temporary = TemporaryTemplate(path);
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) Fail(path, "create a temporary file", errno);
    Track(name.data());

    // mkstemp makes the file private; give it the mode a plain create would.
    mode_t mask = umask(0);
    umask(mask);
    const char* step = nullptr;
    if (fchmod(fd, 0666 & ~mask) != 0) {
        step = "set its mode";
    } else if (!WriteAll(fd, content)) {
        step = "write";
    } else if (fsync(fd) != 0) {
        step = "flush";
    }
    int error = errno;
    if (close(fd) != 0 && !step) {
        step = "close";
        error = errno;
    }
    if (!step && Settle(name.data(), path.c_str()) != 0) {
        step = "rename";
        error = errno;
    }
    if (step) {
        Settle(name.data(), nullptr);
        Fail(path, step, error);
    }
}

void RemoveUnfinishedFiles() noexcept {
    // Never waits: the owner may hold the lock in a rename that hangs.
    std::unique_lock lock(gTemporariesLock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (const std::string& temporary : gTemporaries) unlink(temporary.c_str());
    gTemporaries.clear();
}

}  // namespace pdt::cli
