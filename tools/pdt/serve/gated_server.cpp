/*
 * Serves each accepted connection itself instead of leaving it to cpp-httplib.
 * process_and_close_socket admits the socket to the ConnectionTable or refuses it with 503, reads
 * and parses the head, and works out the body's framing. It then builds an Exchange on the
 * worker's stack and publishes it through the thread-local `current`. A made-up request head makes
 * process_request run the pre-routing handler, Serve, which reads the body from the socket and
 * calls the handler. The logger reports the answer's timing from the same Exchange, and the socket
 * always leaves the table before it is shut down and closed.
 */
#include "serve/gated_server.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "serve/api_json.h"
#include "serve/socket_io.h"
#include "serve/worker_pool.h"

namespace pdt::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The request a worker serves, between the gate and the handler.
struct Exchange {
    NativeSocket socket;
    HttpRequest request;
    BodyFraming framing;
    std::string buffered;  // bytes that came after the head
    // Taken once the head has parsed; the logger measures the milliseconds it reports to Answered
    // from here.
    Clock::time_point headCame;
    Clock::time_point deadline;  // the body's
};

// Set only around process_request, so that Serve and the logger, which run on the same worker
// thread, find this connection's Exchange; while it is null the logger reports nothing.
thread_local Exchange* current = nullptr;

// What cpp-httplib reads and writes through. It reads a head of the gate's
// making (the method, so that it writes no body for HEAD, and nothing of what
// the client sent) and writes the answer to the socket.
class AnswerStream : public httplib::Stream {
  public:
    // `head` is the made-up request line, never the client's bytes.
    AnswerStream(socket_t socket, std::string head) : socket_(socket), head_(std::move(head)) {}

    // Readable only while the made-up head has bytes left; Serve reads the client's body from the
    // socket itself, never through this stream.
    bool is_readable() const override { return offset_ < head_.size(); }
    bool is_writable() const override {
        // Each check waits up to kWriteTimeoutMs (5 s) for room, so a client that stops reading
        // makes write return -1 instead of blocking the worker.
        return WaitWritable(Native(), kWriteTimeoutMs) == SocketWait::kReady;
    }
    // Hands out the head in pieces and returns 0 once all of it has been read.
    ssize_t read(char* data, size_t size) override {
        const size_t n = std::min(size, head_.size() - offset_);
        std::memcpy(data, head_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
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

    socket_t socket_;
    std::string head_;
    size_t offset_ = 0;
};

void SetError(httplib::Response& res, int status, const char* reason, const std::string& detail) {
    res.status = status;
    res.set_content(ErrorDocument(reason, detail), "application/json; charset=utf-8");
}

}  // namespace

// The table is capped at maxConnections and is given ShutdownSocket as its way of ending a
// connection it holds.
GatedServer::GatedServer(GateSettings settings, RequestHandler& handler)
    : settings_(std::move(settings)),
      handler_(handler),
      table_(settings_.limits.maxConnections, [](NativeSocket s) { ShutdownSocket(s); }) {
    // The worker pool uses the configured count and stack size each time the server makes its task
    // queue.
    new_task_queue = [this] { return new WorkerPool(settings_.workers, settings_.workerStack); };
    set_payload_max_length(settings_.maxBody);
    // One request per connection: cpp-httplib 0.11 watches an idle kept-alive
    // connection by waking every 11 ms, which with 50 pollers took a sixth
    // of a core from the download; a new connection costs less.
    set_keep_alive_max_count(1);
    // Only the single request allowed by the setting above is served, so this timeout has no
    // second request to wait for.
    set_keep_alive_timeout(2);
    set_default_headers(settings_.headers);
    // Every request goes to Serve, which always returns Handled, so cpp-httplib's own routes are
    // never consulted.
    set_pre_routing_handler(
        [this](const httplib::Request&, httplib::Response& res) { return Serve(res); });
    // The handler answers its own failures; this is the last resort, which
    // says nothing of what failed (cpp-httplib's own would put the
    // exception's text into a header).
    set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        SetError(res, 500, "internal error", "the service failed on this request");
    });
    set_logger([this](const httplib::Request&, const httplib::Response& res) {
        if (!current) return;
        handler_.Answered(current->request, res.status,
                          std::chrono::duration<double, std::milli>(Clock::now() -
                                                                    current->headCame)
                              .count());
    });
}

// stopping_ is set before CloseAll, so that head and body reads polling it give up instead of
// waiting for more bytes.
void GatedServer::CloseConnections() {
    stopping_ = true;
    table_.CloseAll();
}

// Runs in this order: Admit, the optional 100 Continue, the body read, RequestRead, and then
// Handle; a refusal at any step answers at once.
httplib::Server::HandlerResponse GatedServer::Serve(httplib::Response& res) {
    Exchange& exchange = *current;
    if (!handler_.Admit(exchange.request, res)) return HandlerResponse::Handled;
    // A client that waits to be asked for its body (curl does, past 1 KiB).
    const auto expect = exchange.request.Header("Expect");
    // Sent only when a body is framed and none of its bytes came along with the head.
    if (expect && exchange.framing.kind != BodyFraming::Kind::kNone && exchange.buffered.empty() &&
        (*expect == "100-continue" || *expect == "100-Continue")) {
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        // Waits up to 1 s; a send that fails is ignored, and the body read still runs until the
        // deadline.
        if (WaitWritable(exchange.socket, 1000) == SocketWait::kReady) {
            SendSome(exchange.socket, kContinue, sizeof kContinue - 1);
        }
    }
    // The body is decoded from `buffered` first and then from the socket into request.body, within
    // maxBody and the deadline, and the read stops early once stopping_ is set.
    switch (ReadRequestBody(exchange.socket, exchange.framing, settings_.maxBody,
                            exchange.deadline, [this] { return stopping_.load(); },
                            exchange.buffered, exchange.request.body)) {
        case BodyResult::kComplete:
            break;
        case BodyResult::kTooLarge:
            SetError(res, 413, "too large",
                     "the body may have at most " + std::to_string(settings_.maxBody) + " bytes");
            return HandlerResponse::Handled;
        case BodyResult::kMalformed:
            SetError(res, 400, "bad request", "the body's chunks are malformed");
            return HandlerResponse::Handled;
        case BodyResult::kTimedOut:
            SetError(res, 408, "too slow", "the body did not come whole in time");
            return HandlerResponse::Handled;
        case BodyResult::kClosed:
            // Ended to make room for a newer connection, by the client, or
            // by the service's end: no one to answer.
            res.status = 408;
            return HandlerResponse::Handled;
    }
    // From here on the table holds the connection as one whose request has been read whole; per
    // the header, until now a newer connection could end it.
    table_.RequestRead(exchange.socket);
    handler_.Handle(exchange.request, res);
    return HandlerResponse::Handled;
}

// Writes a complete answer by hand, with the JSON error document, the configured headers and
// Connection: close, because no cpp-httplib response exists yet.
void GatedServer::Refuse(socket_t sock, int status, const char* reason,
                         const std::string& detail) {
    const std::string body = ErrorDocument(reason, detail);
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                       "\r\nContent-Type: application/json; charset=utf-8"
                       "\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n";
    for (const auto& [name, value] : settings_.headers) text += name + ": " + value + "\r\n";
    text += "Connection: close\r\n\r\n" + body;
    const NativeSocket native = static_cast<NativeSocket>(sock);
    // Waits up to 1 s; the refusal is reported to the handler even if it could not be sent.
    if (WaitWritable(native, 1000) == SocketWait::kReady) SendSome(native, text.data(), text.size());
    handler_.Refused(status, detail);
}

bool GatedServer::process_and_close_socket(socket_t sock) {
    const NativeSocket native = static_cast<NativeSocket>(sock);
    const auto start = Clock::now();
    bool served = false;
    // With the table full, the client gets 503 and no byte of its request is read.
    if (!table_.Admit(native)) {
        Refuse(sock, 503, "busy",
               "every connection of the service is in use; try again in a moment");
    } else {
        std::string head;
        size_t headSize = 0;
        switch (ReadRequestHead(native, settings_.limits, [this] { return stopping_.load(); },
                                head, headSize)) {
            case HeadResult::kComplete: {
                HeadProblem problem;
                // Only the head up to headSize is parsed; bytes read past it are the start of the
                // body and go into `buffered`.
                auto request = ParseRequestHead(std::string_view(head).substr(0, headSize), problem);
                std::optional<BodyFraming> framing;
                if (request) framing = FramingOf(*request, problem);
                if (!request || !framing) {
                    Refuse(sock, problem.status, problem.status == 414 ? "path too long" : "bad request",
                           problem.detail);
                    break;
                }
                Exchange exchange{native,        std::move(*request),
                                  *framing,      head.substr(headSize),
                                  Clock::now(),  start + settings_.limits.requestDeadline};
                current = &exchange;
                // HEAD is kept in the made-up head so that cpp-httplib writes no body for it;
                // every other method is presented as GET.
                AnswerStream stream(sock, exchange.request.method == "HEAD"
                                              ? "HEAD / HTTP/1.1\r\n\r\n"
                                              : "GET / HTTP/1.1\r\n\r\n");
                bool closed = false;
                // The `true` asks for the connection to close after this one request; `served` is
                // what this function returns.
                served = process_request(stream, true, closed, nullptr);
                current = nullptr;
                break;
            }
            case HeadResult::kTooLarge:
                Refuse(sock, 431, "too large",
                       "the request head may have at most " +
                           std::to_string(settings_.limits.maxHeadBytes) + " bytes");
                break;
            case HeadResult::kTooManyLines:
                Refuse(sock, 431, "too large",
                       "the request head may have at most " +
                           std::to_string(settings_.limits.maxHeadLines) + " lines");
                break;
            case HeadResult::kTimedOut:
                Refuse(sock, 408, "too slow", "the request head did not come in time");
                break;
            // The client went away or the connection was ended, so there is no one to answer.
            case HeadResult::kClosed:
                break;
        }
        // The socket leaves the table before it is shut down, which frees its slot for a waiting
        // connection.
        table_.Leave(native);
    }
    ShutdownSocket(native);
    CloseSocket(native);
    return served;
}

}  // namespace pdt::cli
