// What keeps a few clients from taking the whole service: a bound on open
// connections (when it is reached, the oldest connection that has not yet
// sent its whole request, head and body, is closed to make room; with none
// such, the new one is refused at once), a request head read in full within
// a size, a line count and a deadline, and a body read in full within a cap
// and the request's deadline, all before anything of the service sees the
// request. A client that drips its head or its body, or connects and says
// nothing, thus holds a connection for a few seconds at most and gives it up
// as soon as another needs it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "serve/http_request.h"
#include "serve/listen_socket.h"

namespace pdt::cli {

struct ConnectionLimits {
    size_t maxConnections = 96;
    size_t maxHeadBytes = 16 * 1024;  // request line and headers together
    size_t maxHeadLines = 100;        // request line included
    std::chrono::milliseconds headDeadline{5000};
    // The body has come whole by this long after the connection came, or the
    // connection ends.
    std::chrono::milliseconds requestDeadline{10000};
};

// The open connections, by socket.
class ConnectionTable {
  public:
    using Closer = std::function<void(NativeSocket)>;
    // `close` ends a connection another worker reads (a shutdown, not a
    // close: the socket stays that worker's to close).
    ConnectionTable(size_t maxConnections, Closer close);

    // Takes in a connection; when the table is full, ends the oldest one
    // still waiting for its head or its body. False (nothing changed) when
    // every connection has sent its whole request.
    bool Admit(NativeSocket socket);
    // Its whole request has come: it is served, no longer one to end.
    void RequestRead(NativeSocket socket);
    void Leave(NativeSocket socket);
    // Ends every connection (the service is stopping), and any admitted later.
    void CloseAll();
    size_t Open() const;

  private:
    struct Entry {
        NativeSocket socket;
        bool requestRead = false;
        bool evicted = false;
    };
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // oldest first
    size_t counted_ = 0;        // entries not yet evicted
    size_t max_;
    Closer close_;
    bool closing_ = false;
};

enum class HeadResult { kComplete, kTooLarge, kTooManyLines, kTimedOut, kClosed };

// Reads from `socket` until the blank line that ends a request head, within
// the limits; `head` gets every byte read (the head and what came after it).
// `stopping` is asked between waits.
HeadResult ReadRequestHead(NativeSocket socket, const ConnectionLimits& limits,
                           const std::function<bool()>& stopping, std::string& head,
                           size_t& headSize);

// Counts the lines of a head (or of its start, without its blank line).
size_t HeadLines(const std::string& head, size_t size);

enum class BodyResult { kComplete, kTooLarge, kMalformed, kTimedOut, kClosed };

// Reads the body that `framing` announces into `body` (chunks decoded), at
// most `maxBody` bytes of it, by `deadline`: first from `buffered` (what came
// after the head), then from `socket`. `stopping` is asked between waits.
BodyResult ReadRequestBody(NativeSocket socket, const BodyFraming& framing, size_t maxBody,
                           std::chrono::steady_clock::time_point deadline,
                           const std::function<bool()>& stopping, std::string_view buffered,
                           std::string& body);

}  // namespace pdt::cli
