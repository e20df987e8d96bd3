/*
 * Runs DetectLine on POSIX. A Device object owns the open tty. For each format of DetectionOrder,
 * DetectLine reprograms it through termios, sends ENQ and polls for an ACK until the wait runs
 * out. Program flushes both queues, so bytes left from an earlier format cannot answer a later
 * one. Failures to open, read or set the settings throw DetectError with the path and the errno
 * text.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../line_detect.h"

namespace pdt::cli {
namespace {

constexpr unsigned char kEnq = 0x05, kAck = 0x06, kEsc = 0x1B;

// Any speed not listed maps to 19200; DetectionOrder only produces the listed speeds and 19200.
speed_t Speed(int baud) {
    switch (baud) {
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        default: return B19200;
    }
}

class Device {
  public:
    explicit Device(const std::string& path) : path_(path) {
        // O_NOCTTY keeps the port from becoming the controlling terminal. O_NONBLOCK makes reads
        // return at once, so AwaitAck waits in poll rather than in read.
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) Fail("cannot open");
    }
    ~Device() { close(fd_); }

    void Program(const LineFormat& f) {
        termios t{};
        if (tcgetattr(fd_, &t) != 0) Fail("cannot read the settings of");
        cfmakeraw(&t);
        // Parity codes map to flags: 1 odd is PARENB|PARODD, 2 even is PARENB, 3 mark adds CMSPAR
        // to odd, and 4 space is PARENB|CMSPAR.
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
        t.c_cflag |= CLOCAL | CREAD | (f.dataBits == 7 ? CS7 : CS8);
        if (f.stopBits == 2) t.c_cflag |= CSTOPB;
        if (f.parity != 0) t.c_cflag |= PARENB;
        if (f.parity == 1 || f.parity == 3) t.c_cflag |= PARODD;
        if (f.parity >= 3) t.c_cflag |= CMSPAR;
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        cfsetispeed(&t, Speed(f.baud));
        cfsetospeed(&t, Speed(f.baud));
        if (tcsetattr(fd_, TCSANOW, &t) != 0) Fail("cannot program");
        tcflush(fd_, TCIOFLUSH);
    }

    void Send(unsigned char byte) {
        while (write(fd_, &byte, 1) < 0 && errno == EINTR) {
        }
        // tcdrain waits until the byte has left, so the reply wait starts after transmission.
        tcdrain(fd_);
    }

    // True when an ACK comes within `wait`.
    bool AwaitAck(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd pfd{fd_, POLLIN, 0};
            // A poll timeout or error loops back to the deadline check, which ends the wait.
            if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            unsigned char buffer[64];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            // Any ACK among the bytes read counts; other bytes are ignored.
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == kAck) return true;
            }
            if (n <= 0 && errno != EAGAIN && errno != EINTR) return false;
        }
    }

  private:
    [[noreturn]] void Fail(const char* what) {
        throw DetectError(std::string(what) + " " + path_ + ": " + std::strerror(errno));
    }
    std::string path_;
    int fd_ = -1;
};

}  // namespace

std::optional<LineFormat> DetectLine(const std::string& device, std::chrono::milliseconds wait,
                                     const std::function<void(const LineFormat&)>& onTry) {
    Device line(device);
    for (const LineFormat& format : DetectionOrder()) {
        if (onTry) onTry(format);
        line.Program(format);
        line.Send(kEnq);
        if (line.AwaitAck(wait)) {
            line.Send(kEsc);
            return format;
        }
    }
    return std::nullopt;
}

}  // namespace pdt::cli
