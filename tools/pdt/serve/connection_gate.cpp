/*
 * Implements the bound on connections and the bounded reading of a request. ConnectionTable keeps
 * admitted sockets, oldest first, under one mutex; a worker admits its socket, marks it once head
 * and body have come, and leaves when done. The two readers wait in slices of kWaitSliceMs so that
 * a stopping service or a passed deadline ends them quickly. The bytes read past the head go to
 * ReadRequestBody as buffered.
 */
#include "serve/connection_gate.h"

#include <algorithm>

#include "serve/socket_io.h"

namespace pdt::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the service is stopping.
constexpr int kWaitSliceMs = 100;

}  // namespace

ConnectionTable::ConnectionTable(size_t maxConnections, Closer close)
    : max_(maxConnections), close_(std::move(close)) {}

bool ConnectionTable::Admit(NativeSocket socket) {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    // counted_ leaves out evicted entries. An evicted socket stays listed until its worker calls
    // Leave, but it no longer holds a place.
    if (counted_ >= max_) {
        const auto oldest = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) {
            return !e.requestRead && !e.evicted;
        });
        // When every counted connection has sent its whole request, none may be ended, so the
        // newcomer is refused and nothing changes.
        if (oldest == entries_.end()) return false;
        oldest->evicted = true;
        --counted_;
        // This runs the closer under the lock. Per the Closer's contract, the socket stays its
        // worker's to close.
        close_(oldest->socket);
    }
    entries_.push_back({socket});
    ++counted_;
    return true;
}

void ConnectionTable::RequestRead(NativeSocket socket) {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
        if (e.socket == socket) e.requestRead = true;
    }
}

void ConnectionTable::Leave(NativeSocket socket) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.socket == socket; });
    if (it == entries_.end()) return;
    // An evicted entry was uncounted when it was evicted, so it is not counted down a second time
    // here.
    if (!it->evicted) --counted_;
    entries_.erase(it);
}

void ConnectionTable::CloseAll() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    // closing_ makes Admit refuse every later socket. The entries themselves are removed only by
    // their workers' Leave.
    for (const Entry& e : entries_) close_(e.socket);
}

size_t ConnectionTable::Open() const {
    std::lock_guard lock(mutex_);
    return counted_;
}

size_t HeadLines(const std::string& head, size_t size) {
    // This counts the '\n' bytes among the first size bytes. size must not exceed head.size().
    return static_cast<size_t>(std::count(head.begin(), head.begin() + size, '\n'));
}

HeadResult ReadRequestHead(NativeSocket socket, const ConnectionLimits& limits,
                           const std::function<bool()>& stopping, std::string& head,
                           size_t& headSize) {
    const auto deadline = Clock::now() + limits.headDeadline;
    char buffer[4096];
    size_t searched = 0;
    for (;;) {
        // A head may end in a bare LF, as cpp-httplib's parser allows.
        for (size_t i = searched; i < head.size(); ++i) {
            if (head[i] != '\n') continue;
            // A blank line is "\n\n" or "\n\r\n". For "GET / HTTP/1.1\r\n\r\n", the last LF has
            // '\r' before it and '\n' before that. The look-back may reach bytes from an earlier
            // read.
            const bool blankLf = i >= 1 && head[i - 1] == '\n';
            const bool blankCrLf = i >= 2 && head[i - 1] == '\r' && head[i - 2] == '\n';
            if (blankLf || blankCrLf) {
                headSize = i + 1;
                if (headSize > limits.maxHeadBytes) return HeadResult::kTooLarge;
                // Less the blank line that ends it.
                if (HeadLines(head, headSize) - 1 > limits.maxHeadLines) {
                    return HeadResult::kTooManyLines;
                }
                return HeadResult::kComplete;
            }
        }
        searched = head.size();
        headSize = head.size();
        // The size and line limits are checked on the unfinished head too, so a head that never
        // ends stops at the limit instead of at the deadline.
        if (head.size() > limits.maxHeadBytes) return HeadResult::kTooLarge;
        if (HeadLines(head, head.size()) > limits.maxHeadLines) return HeadResult::kTooManyLines;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The deadline covers the whole head, not each read, so dripping bytes cannot extend it.
        if (left <= 0) return HeadResult::kTimedOut;
        if (stopping()) return HeadResult::kClosed;
        const SocketWait wait =
            WaitReadable(socket, static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
        if (wait == SocketWait::kFailed) return HeadResult::kClosed;
        if (wait == SocketWait::kTimedOut) continue;
        // No more than the limit allows, plus one byte to know it was passed.
        const size_t room = limits.maxHeadBytes + 1 - std::min(head.size(), limits.maxHeadBytes);
        const long n = ReceiveSome(socket, buffer, std::min(sizeof buffer, room));
        // A return of 0 is the peer closing, and below 0 is an error; both end the connection.
        if (n <= 0) return HeadResult::kClosed;
        head.append(buffer, static_cast<size_t>(n));
    }
}

namespace {

// Waits up to `deadline` for `socket` to have bytes, asking `stopping` every
// slice; false when none came, the wait failed or the service is stopping.
bool AwaitBytes(NativeSocket socket, Clock::time_point deadline,
                const std::function<bool()>& stopping, BodyResult& result) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result = BodyResult::kTimedOut;
            return false;
        }
        if (stopping()) {
            result = BodyResult::kClosed;
            return false;
        }
        const SocketWait wait =
            WaitReadable(socket, static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
        // A slice that timed out falls through to the loop, which checks the deadline and stopping
        // again.
        if (wait == SocketWait::kReady) return true;
        if (wait == SocketWait::kFailed) {
            result = BodyResult::kClosed;
            return false;
        }
    }
}

}  // namespace

BodyResult ReadRequestBody(NativeSocket socket, const BodyFraming& framing, size_t maxBody,
                           Clock::time_point deadline, const std::function<bool()>& stopping,
                           std::string_view buffered, std::string& body) {
    body.clear();
    if (framing.kind == BodyFraming::Kind::kNone) return BodyResult::kComplete;
    // A Content-Length over the cap is refused before any byte of it is read. A chunked body is
    // capped by the decoder as it comes.
    if (framing.kind == BodyFraming::Kind::kLength && framing.length > maxBody) {
        return BodyResult::kTooLarge;
    }
    ChunkedDecoder chunks(maxBody);
    // Takes what came; true once the body is whole or refused.
    BodyResult result = BodyResult::kComplete;
    auto take = [&](std::string_view bytes) {
        if (framing.kind == BodyFraming::Kind::kLength) {
            // Only what the length still lacks is taken. With length 10, 6 bytes held and 8
            // arriving, 4 are appended and the rest is ignored. A length of 0 completes at once on
            // an empty buffered.
            body.append(bytes.substr(0, framing.length - body.size()));
            return body.size() == framing.length;
        }
        size_t used = 0;
        switch (chunks.Feed(bytes, body, used)) {
            case ChunkedDecoder::State::kMore:
                return false;
            case ChunkedDecoder::State::kDone:
                break;
            case ChunkedDecoder::State::kTooLarge:
                result = BodyResult::kTooLarge;
                break;
            case ChunkedDecoder::State::kMalformed:
                result = BodyResult::kMalformed;
                break;
        }
        return true;
    };
    // What came with the head may already hold the whole body, and then the socket is not read.
    if (take(buffered)) return result;
    char buffer[4096];
    for (;;) {
        if (!AwaitBytes(socket, deadline, stopping, result)) return result;
        const long n = ReceiveSome(socket, buffer, sizeof buffer);
        // The peer closed or the read failed before the body was whole.
        if (n <= 0) return BodyResult::kClosed;
        if (take(std::string_view(buffer, static_cast<size_t>(n)))) return result;
    }
}

}  // namespace pdt::cli
