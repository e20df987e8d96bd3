/*
 * Makes and keeps the secret files of `pdt serve` on POSIX systems: a random login token, the
 * default path of the file that holds it, the writing of that file with mode 0600, its removal, a
 * check that a file is the user's alone, and a log opened for the user only. The token file is
 * written under a temporary name and then renamed into place, so a reader sees either the old file
 * or the whole new one. Removal first checks that a file still holds this run's token, so files
 * rewritten by another run stay.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/text/utf8.h"
#include "serve/token_file.h"

namespace pdt::cli {

// Returns 32 bytes from /dev/urandom as Hex writes them, or an empty string when the device cannot
// be opened or gives fewer bytes; Holds never accepts an empty token, and TokenMatches matches
// nothing when the stored token is empty.
std::string RandomToken() {
    unsigned char bytes[32];
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on from `got`; 0 (end of
    // file) or -1 leaves `got` short and the result empty.
    while (got < sizeof bytes) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got < sizeof bytes) return {};
    return Hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string DefaultTokenFile(int port) {
    const std::string name = "pdt-serve-" + std::to_string(port) + ".token";
    // For port 8080 with XDG_RUNTIME_DIR=/run/user/1000 this gives
    // /run/user/1000/pdt-serve-8080.token; an unset or empty variable falls through to the cache
    // folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::string(runtime) + "/" + name;
    }
    // Where no runtime folder is set (a login without systemd's, a cron job),
    // the user's cache folder, made the user's alone if it is new.
    const char* home = std::getenv("HOME");
    // Without HOME the folder is ./.cache under the working directory; mkdir applies 0700 only to
    // a folder it creates, and an existing one keeps its mode.
    const std::string cache = std::string(home && *home ? home : ".") + "/.cache";
    ::mkdir(cache.c_str(), 0700);
    return cache + "/" + name;
}

std::string DefaultTokenFilePlaces() {
    return "$XDG_RUNTIME_DIR/pdt-serve-PORT.token, else ~/.cache/pdt-serve-PORT.token";
}

bool WriteTokenFile(const std::string& path, const std::string& text, std::string& problem) {
    // The pid suffix keeps two runs that write one path from sharing a temporary file, and
    // O_CREAT|O_EXCL fails on anything already at that name, including a symlink.
    const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = temporary + ": " + std::strerror(errno);
        return false;
    }
    // fchmod sets exactly 0600 whatever the umask left, which is what OnlyUserMayOpen demands;
    // fsync puts the bytes on disk before the rename shows them under `path`.
    const bool written =
        ::fchmod(fd, 0600) == 0 &&
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    // Saved before close, which may change errno, so the message names the step that failed.
    const int error = errno;
    ::close(fd);
    // rename replaces any old file at `path` in one step; on any failure the temporary is unlinked
    // so no stray copy of the token stays.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // If writing succeeded, the failing call was rename, whose errno is still current;
        // otherwise the saved value is reported.
        problem = path + ": " + std::strerror(written ? errno : error);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

namespace {

// Whether `path` holds `token` within its first few KiB.
bool Holds(const std::string& path, const std::string& token) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    // A single read of at most 4096 bytes: a token further in, or one cut by a short read, is not
    // found, and the file is kept.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 && !token.empty() &&
           std::string(buffer, static_cast<size_t>(n)).find(token) != std::string::npos;
}

}  // namespace

void RemoveTokenFiles(const std::string& tokenFile, const std::string& token) {
    // Covers the token file and the opener page whose path OpenerPageFile gives; each is unlinked
    // only if it still shows this run's token.
    for (const std::string& path : {tokenFile, OpenerPageFile(tokenFile)}) {
        if (Holds(path, token)) ::unlink(path.c_str());
    }
}

std::string TokenFileAccess() {
    return "0600";
}

// Fills `found` in every case, with the stat error or for example "mode 644, owner 1000"; true
// only when the permission bits are exactly 0600 and the owner is the effective user.
bool OnlyUserMayOpen(const std::string& path, std::string& found) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        found = path + ": " + std::strerror(errno);
        return false;
    }
    char text[64];
    std::snprintf(text, sizeof text, "mode %03o, owner %u", info.st_mode & 0777,
                  static_cast<unsigned>(info.st_uid));
    found = text;
    return (info.st_mode & 0777) == 0600 && info.st_uid == ::geteuid();
}

std::FILE* OpenPrivateLog(const std::string& path, std::string& problem) {
    // O_APPEND keeps earlier lines, and 0600 applies only to a new file, so an existing file's
    // owner and mode are checked below through this same descriptor.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        problem = path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // Only regular files are checked; a terminal, a pipe or a device such as /dev/null is used as
    // it is.
    if (S_ISREG(info.st_mode)) {
        if (info.st_uid != ::geteuid()) {
            problem = path + " belongs to another user, who could read it; name a file of yours";
            ::close(fd);
            return nullptr;
        }
        // Any group or other bit (mask 0077), for example in mode 0644, is cleared by setting
        // 0600; a file already at 0600 or 0400 is left unchanged.
        if ((info.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0) {
            problem = path + ": cannot make it yours alone: " + std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
    }
    // On success the FILE owns fd and fclose will close it; on failure fd is closed here and
    // nullptr is returned.
    std::FILE* file = ::fdopen(fd, "a");
    if (!file) {
        problem = path + ": " + std::strerror(errno);
        ::close(fd);
    }
    return file;
}

}  // namespace pdt::cli
