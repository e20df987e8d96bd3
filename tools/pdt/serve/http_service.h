// The HTTP service of `pdt serve`: the JSON API over downloads from the
// terminal (one at a time), their records and event streams, and the page's
// files built into the binary. The connection gate reads and parses each
// request (gated_server.h); every request passes the RequestGuard before its
// body is read, and is routed by its exact path (api_route.h).
//
// Threads: the gate's workers call Admit, Handle, Answered and Refused, many
// at once; Serve runs on the caller's thread; Stop comes from any thread (the
// interrupt watch's).
#pragma once

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/driver_settings.h"
#include "serve/api_route.h"
#include "serve/download_job.h"
#include "serve/gated_server.h"
#include "serve/http_request.h"
#include "serve/listen_socket.h"
#include "serve/request_guard.h"

namespace pdt::cli {

struct ServiceConfig {
    std::string device;
    // The command line of every download before its request's options:
    // --device, and the download options `pdt serve` was given (its --ini,
    // --quantity-field ...), which a request's body overrides.
    std::vector<std::string> downloadArgs;
    DriverSettings settings;  // what those make of the settings, for the status
    std::string listenHost = "127.0.0.1";
    int port = 8642;  // 0: any free port
    std::vector<std::string> allowedOrigins;  // as ParseOrigin gives them
    std::string token;    // the login token
    std::string session;  // the session cookie's value
    std::string tokenFile;
    std::FILE* log = stderr;
};

class HttpService : private RequestHandler {
  public:
    explicit HttpService(ServiceConfig config);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Binds the listening socket; false (with the reason) when it cannot.
    bool Bind(std::string& problem);
    int Port() const { return config_.port; }
    const std::string& Token() const { return config_.token; }
    // Where the token was written, named to a client that is refused.
    void SetTokenFile(const std::string& path);
    // Serves until Stop; on the calling thread.
    void Serve();
    // Cancels the running download, ends every event stream and makes Serve
    // return; from any thread (the interrupt watch's).
    void Stop();
    // Waits for the last download's thread (its port closed).
    void JoinDownloads();

    void Log(const std::string& line);

  private:
    void PrepareListeningSocket();
    bool Admit(const HttpRequest& request, httplib::Response& res) override;
    void Handle(const HttpRequest& request, httplib::Response& res) override;
    void Answered(const HttpRequest& request, int status, double milliseconds) override;
    void Refused(int status, const std::string& detail) override;

    void Route(const HttpRequest& request, const ApiRoute& route, httplib::Response& res);
    void Preflight(const HttpRequest& request, httplib::Response& res);
    void ServeStatus(httplib::Response& res);
    // The page at / (the login address sets the cookie and goes on to /).
    void ServePage(const HttpRequest& request, httplib::Response& res);
    void ServeRecords(const HttpRequest& request, int id, httplib::Response& res);
    void ServeEvents(const HttpRequest& request, int id, httplib::Response& res);
    // POST /api/downloads with its body; POST /api/downloads/ID/cancel.
    void StartDownload(const std::string& body, httplib::Response& res);
    void CancelDownload(int id, httplib::Response& res);
    std::shared_ptr<DownloadJob> Find(int id);
    std::shared_ptr<DownloadJob> Current();

    ServiceConfig config_;
    std::unique_ptr<RequestGuard> guard_;
    std::unique_ptr<GatedServer> server_;
    std::atomic<int> openStreams_{0};
    std::atomic<bool> stopping_{false};

    std::mutex logMutex_;
    std::mutex jobsMutex_;
    std::map<int, std::shared_ptr<DownloadJob>> jobs_;  // the latest few, by number
    int lastId_ = 0;
};

}  // namespace pdt::cli
