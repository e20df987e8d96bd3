// The native half of the Wine bench: the pty adapter's answers and the echo peer.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace pdt::testing {
namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

// Each test loads the adapter library afresh and takes its `ioctl` through `dlsym`. With
// RTLD_LOCAL, a plain `ioctl` call in the test still reaches the C library, so the same request
// can be compared with and without the adapter on one fresh pty pair.
class PtyAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        library_ = dlopen(PDT_PTY_ADAPTER, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        adapted_ioctl_ = reinterpret_cast<IoctlFn>(dlsym(library_, "ioctl"));
        ASSERT_NE(adapted_ioctl_, nullptr);
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    }
    // The descriptors are checked against -1 because an ASSERT in SetUp can stop it before
    // `openpty` has filled them.
    void TearDown() override {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        if (library_) dlclose(library_);
    }

    void* library_ = nullptr;
    IoctlFn adapted_ioctl_ = nullptr;
    int master_ = -1;
    int slave_ = -1;
};

TEST_F(PtyAdapterTest, ModemStatusOfPtyHasCtsDsrAndCarrierOn) {
    int status = 0;
    // The unadapted call must still fail, so the adapter's answer is what the rest of the test
    // sees; once the kernel answers TIOCMGET on a pty, this line stops the test.
    ASSERT_EQ(ioctl(slave_, TIOCMGET, &status), -1) << "the kernel now answers TIOCMGET on a pty";
    ASSERT_EQ(adapted_ioctl_(slave_, TIOCMGET, &status), 0);
    // The check is exact equality: CTS, DSR and carrier must be set, and no other modem bit.
    EXPECT_EQ(status, TIOCM_CTS | TIOCM_DSR | TIOCM_CAR);
}

TEST_F(PtyAdapterTest, LineCountersOfPtyAreZero) {
    serial_icounter_struct counters;
    // Filling the struct with 0xff first means a call that leaves it untouched fails the
    // comparison with the all-zero struct.
    std::memset(&counters, 0xff, sizeof counters);
    ASSERT_EQ(adapted_ioctl_(slave_, TIOCGICOUNT, &counters), 0);
    serial_icounter_struct zero{};
    EXPECT_EQ(std::memcmp(&counters, &zero, sizeof zero), 0);
}

TEST_F(PtyAdapterTest, ModemLineChangesOnPtyAreAccepted) {
    int lines = TIOCM_RTS | TIOCM_DTR;
    // Setting, raising and clearing lines must each return 0; no line state is read back
    // afterwards.
    for (unsigned long request : {TIOCMSET, TIOCMBIS, TIOCMBIC}) {
        EXPECT_EQ(adapted_ioctl_(slave_, request, &lines), 0) << "request " << request;
    }
}

TEST_F(PtyAdapterTest, OtherRequestsAndOtherFilesPassThrough) {
    // A real request on the pty still reaches the kernel (a whole line: the pty is in cooked mode).
    ASSERT_EQ(write(master_, "abc\n", 4), 4);
    // The slave holds the line only once the line discipline has passed it on, so this polls up to
    // 100 times, 10 ms apart (about 1 s). A count of exactly 4 can only come from the queued
    // "abc\n".
    int waiting = -1;
    for (int tries = 0; tries < 100 && waiting != 4; ++tries) {
        ASSERT_EQ(adapted_ioctl_(slave_, FIONREAD, &waiting), 0);
        if (waiting != 4) poll(nullptr, 0, 10);
    }
    EXPECT_EQ(waiting, 4);

    // A pipe and the pty master are no serial ports: the kernel's refusal stands.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // The pty master and a pipe must get the kernel's -1 and ENOTTY, so the adapter's answers are
    // limited to the slave side.
    for (int fd : {pipe_fds[0], master_}) {
        int status = 0;
        // errno is cleared so that a stale ENOTTY from an earlier call cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(adapted_ioctl_(fd, TIOCMGET, &status), -1) << "fd " << fd;
        EXPECT_EQ(errno, ENOTTY) << "fd " << fd;
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// Runs the echo peer on a link in a private directory, as with-peers.sh does.
class EchoPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Naming the directory by process id keeps concurrent runs of this binary from sharing a
        // link.
        directory_ =
            std::filesystem::temp_directory_path() / ("pdt_echo_peer_" + std::to_string(getpid()));
        std::filesystem::create_directories(directory_);
        link_ = (directory_ / "com3").string();
    }
    void TearDown() override {
        // The peer is released first, then the directory that holds its link.
        peer_.reset();
        std::filesystem::remove_all(directory_);
    }

    // Starts the peer and returns the slave path it prints.
    std::string StartPeer(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--link", link_};
        args.insert(args.end(), extra.begin(), extra.end());
        peer_ = std::make_unique<ChildProcess>(PDT_PTY_ECHO_PEER, args, directory_, "peer");
        // The first line the peer writes to standard output is the slave path of its pty.
        return peer_->ReadOutLine();
    }

    // The peer's exit code once stopped with SIGTERM.
    int StopPeer() {
        peer_->Signal(SIGTERM);
        return peer_->Wait();
    }

    // Reads up to `size` bytes, waiting at most 5 s for each chunk. It returns early with what it
    // has on a timeout, error or end of file, so a short echo fails the comparison instead of
    // hanging. Each read is capped at the bytes still missing.
    static std::string ReadExactly(int fd, size_t size) {
        std::string got;
        char buffer[64];
        while (got.size() < size) {
            pollfd poll_fd{fd, POLLIN, 0};
            if (poll(&poll_fd, 1, 5000) != 1) break;
            ssize_t n = read(fd, buffer, std::min(sizeof buffer, size - got.size()));
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    std::filesystem::path directory_;
    std::string link_;
    std::unique_ptr<ChildProcess> peer_;
};

TEST_F(EchoPeerTest, EchoesThroughItsLinkAndRemovesTheLinkOnStop) {
    std::string slave = StartPeer();
    // `rfind` from position 0 is a prefix test: the path must start with /dev/pts/.
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
    EXPECT_EQ(std::filesystem::read_symlink(link_).string(), slave);

    // Opened, used and closed twice: a closed port must not end the peer.
    for (int round = 0; round < 2; ++round) {
        int port = open(link_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(port, 0) << std::strerror(errno);
        // The seven bytes are ENQ, "hello" and ESC.
        ASSERT_EQ(write(port, "\x05hello\x1b", 7), 7);
        EXPECT_EQ(ReadExactly(port, 7), "\x05hello\x1b");
        close(port);
    }

    EXPECT_EQ(StopPeer(), 0) << peer_->Err();
    // `symlink_status` does not follow the link, so a dangling link left behind still counts as
    // existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_)));
}

TEST_F(EchoPeerTest, WritesItsPatternFirst) {
    // Nothing is written to the port, so the three bytes read can only be the pattern the peer
    // sends by itself.
    StartPeer({"--pattern", "ENQ"});
    int port = open(link_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0) << std::strerror(errno);
    EXPECT_EQ(ReadExactly(port, 3), "ENQ");
    close(port);
}

}  // namespace
}  // namespace pdt::testing
