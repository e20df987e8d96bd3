// cpp-httplib's server with the connection gate in front of it: each
// accepted connection is admitted to the ConnectionTable and its request head
// read within the limits before cpp-httplib parses it; the body is read with
// a cap on its bytes (chunked ones too) and a deadline; Stop ends every open
// connection, so that no client keeps the service from ending.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>

#include "serve/connection_gate.h"

namespace pdt::cli {

class GatedServer : public httplib::Server {
  public:
    // `maxBody`: the bytes a request body may have once decoded; a chunked
    // body whose coding passes twice that is cut off as too large.
    GatedServer(ConnectionLimits limits, size_t maxBody);

    // Refusals before cpp-httplib sees the request (431, 408, 503), for the log.
    std::function<void(int status, const std::string& what)> onRefusal;

    // The body of the request this worker reads passed the cap.
    static bool BodyTooLarge();

    // Ends every connection it holds and refuses new ones (the service is
    // stopping; stop() ends the accepting).
    void CloseConnections();
    size_t OpenConnections() const { return table_.Open(); }

  private:
    bool process_and_close_socket(socket_t sock) override;
    void Refuse(socket_t sock, int status, const char* reason, const std::string& detail);

    ConnectionLimits limits_;
    size_t maxBody_;
    ConnectionTable table_;
    std::atomic<bool> stopping_{false};
};

}  // namespace pdt::cli
