// cpp-httplib's server with the connection gate in front of it. Each accepted
// connection is admitted to the ConnectionTable; its request head is read
// within the limits and parsed by the service's own parser (http_request.h:
// the target bounded before anything routes it); the handler judges the head;
// only then is the body read, within its cap and the request's deadline, the
// connection still one that a newer one may end; and the handler answers.
// cpp-httplib is left the accepting, the workers' queue and the writing of
// the answer (event streams included): it never parses what a client sent and
// never routes it. Stop ends every open connection, so that no client keeps
// the service from ending.
//
// Threads: the handler's calls come on the worker that serves the connection,
// many at once; the gate's own refusals are answered on it too.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>

#include "serve/connection_gate.h"
#include "serve/http_request.h"

namespace pdt::cli {

class RequestHandler {
  public:
    virtual ~RequestHandler() = default;
    // The head has come and parses: whether the request may go on (its body
    // is read only then). When not, `res` holds the refusal; either way it
    // may hold headers for the answer (CORS).
    virtual bool Admit(const HttpRequest& request, httplib::Response& res) = 0;
    // The whole request, its body read and decoded: the answer.
    virtual void Handle(const HttpRequest& request, httplib::Response& res) = 0;
    // The answer of an admitted or refused request has been sent (a stream's
    // when it ended), `milliseconds` after its head came.
    virtual void Answered(const HttpRequest& request, int status, double milliseconds) = 0;
    // The gate refused a connection before any request of it was read whole
    // (400, 408, 413, 414, 431, 503).
    virtual void Refused(int status, const std::string& detail) = 0;
};

struct GateSettings {
    ConnectionLimits limits;
    size_t maxBody = 64 * 1024;  // the bytes of a body once decoded
    size_t workers = 112;
    size_t workerStack = 1024 * 1024;
    // On every answer, the gate's own refusals among them.
    httplib::Headers headers;
};

class GatedServer : public httplib::Server {
  public:
    // `handler` must outlive the server's serving.
    GatedServer(GateSettings settings, RequestHandler& handler);

    // Ends every connection it holds and refuses new ones (the service is
    // stopping; stop() ends the accepting).
    void CloseConnections();
    size_t OpenConnections() const { return table_.Open(); }

  private:
    bool process_and_close_socket(socket_t sock) override;
    void Refuse(socket_t sock, int status, const char* reason, const std::string& detail);
    httplib::Server::HandlerResponse Serve(httplib::Response& res);

    GateSettings settings_;
    RequestHandler& handler_;
    ConnectionTable table_;
    std::atomic<bool> stopping_{false};
};

}  // namespace pdt::cli
