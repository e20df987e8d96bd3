#include "serve/gated_server.h"

#include <algorithm>
#include <cstring>

#include "serve/api_json.h"
#include "serve/socket_io.h"

namespace pdt::cli {
namespace {

using Clock = std::chrono::steady_clock;

thread_local bool bodyTooLarge = false;

// What cpp-httplib reads and writes through: first the bytes the gate has
// read already (the head and perhaps the body's start), then the socket,
// each read bounded by the request's deadline and the body's cap.
class GatedStream : public httplib::Stream {
  public:
    GatedStream(socket_t socket, std::string head, size_t headSize, size_t maxBodyBytes,
                Clock::time_point readDeadline)
        : socket_(socket),
          buffer_(std::move(head)),
          headSize_(headSize),
          maxBodyBytes_(maxBodyBytes),
          readDeadline_(readDeadline) {}

    bool is_readable() const override {
        return offset_ < buffer_.size() || WaitRead() == SocketWait::kReady;
    }
    bool is_writable() const override {
        return WaitWritable(Native(), kWriteTimeoutMs) == SocketWait::kReady;
    }

    ssize_t read(char* data, size_t size) override {
        if (offset_ < buffer_.size()) {
            const size_t n = std::min(size, buffer_.size() - offset_);
            if (!Count(n)) return -1;
            std::memcpy(data, buffer_.data() + offset_, n);
            offset_ += n;
            return static_cast<ssize_t>(n);
        }
        if (WaitRead() != SocketWait::kReady) return -1;
        const long n = ReceiveSome(Native(), data, size);
        if (n > 0 && !Count(static_cast<size_t>(n))) return -1;
        return n;
    }

    ssize_t write(const char* data, size_t size) override {
        if (!is_writable()) return -1;
        return SendSome(Native(), data, size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        PeerAddress(Native(), ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        LocalAddress(Native(), ip, port);
    }
    socket_t socket() const override { return socket_; }

  private:
    static constexpr int kWriteTimeoutMs = 5000;

    NativeSocket Native() const { return static_cast<NativeSocket>(socket_); }

    SocketWait WaitRead() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(readDeadline_ -
                                                                                Clock::now());
        if (left.count() <= 0) return SocketWait::kTimedOut;
        return WaitReadable(Native(), static_cast<int>(left.count()));
    }

    // Counts the bytes read past the head; false once the body passed its cap.
    bool Count(size_t n) {
        read_ += n;
        if (read_ > headSize_ + maxBodyBytes_) {
            bodyTooLarge = true;
            return false;
        }
        return true;
    }

    socket_t socket_;
    std::string buffer_;
    size_t offset_ = 0;
    size_t headSize_;
    size_t read_ = 0;
    size_t maxBodyBytes_;
    Clock::time_point readDeadline_;
};

}  // namespace

GatedServer::GatedServer(ConnectionLimits limits, size_t maxBody)
    : limits_(limits),
      maxBody_(maxBody),
      table_(limits.maxConnections, [](NativeSocket s) { ShutdownSocket(s); }) {}

bool GatedServer::BodyTooLarge() {
    return bodyTooLarge;
}

void GatedServer::CloseConnections() {
    stopping_ = true;
    table_.CloseAll();
}

void GatedServer::Refuse(socket_t sock, int status, const char* reason,
                         const std::string& detail) {
    const std::string body = ErrorDocument(reason, detail);
    const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Type: application/json; charset=utf-8"
                             "\r\nContent-Length: " +
                             std::to_string(body.size()) +
                             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    const NativeSocket native = static_cast<NativeSocket>(sock);
    if (WaitWritable(native, 1000) == SocketWait::kReady) SendSome(native, text.data(), text.size());
    if (onRefusal) onRefusal(status, detail);
}

bool GatedServer::process_and_close_socket(socket_t sock) {
    const NativeSocket native = static_cast<NativeSocket>(sock);
    const auto start = Clock::now();
    bodyTooLarge = false;
    bool served = false;
    if (!table_.Admit(native)) {
        Refuse(sock, 503, "busy",
               "every connection of the service is in use; try again in a moment");
    } else {
        std::string head;
        size_t headSize = 0;
        switch (ReadRequestHead(native, limits_, [this] { return stopping_.load(); }, head,
                                headSize)) {
            case HeadResult::kComplete: {
                table_.HeadRead(native);
                // A chunked body's coding may add up to its own size again.
                GatedStream stream(sock, std::move(head), headSize, 2 * maxBody_ + 1024,
                                   start + limits_.requestDeadline);
                bool closed = false;
                served = process_request(stream, true, closed, nullptr);
                break;
            }
            case HeadResult::kTooLarge:
                Refuse(sock, 431, "too large",
                       "the request head may have at most " +
                           std::to_string(limits_.maxHeadBytes) + " bytes");
                break;
            case HeadResult::kTooManyLines:
                Refuse(sock, 431, "too large",
                       "the request head may have at most " +
                           std::to_string(limits_.maxHeadLines) + " lines");
                break;
            case HeadResult::kTimedOut:
                Refuse(sock, 408, "too slow", "the request head did not come in time");
                break;
            case HeadResult::kClosed:
                break;
        }
        table_.Leave(native);
    }
    ShutdownSocket(native);
    CloseSocket(native);
    return served;
}

}  // namespace pdt::cli
