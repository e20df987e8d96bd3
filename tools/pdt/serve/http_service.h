// The HTTP service of `pdt serve`: the JSON API over downloads from the
// terminal (one at a time), their records and event streams, and the page's
// files built into the binary. Every request passes the RequestGuard first.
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
#include "serve/download_job.h"
#include "serve/listen_socket.h"
#include "serve/request_guard.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace pdt::cli {

class GatedServer;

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

class HttpService {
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
    void Route();
    // The page at / (the login address sets the cookie and goes on to /).
    void ServePage(const httplib::Request& req, httplib::Response& res);
    void ServeEvents(const httplib::Request& req, httplib::Response& res);
    // POST /api/downloads with its body; POST /api/downloads/ID/cancel.
    void StartDownload(const std::string& body, httplib::Response& res);
    void CancelDownload(const std::string& id, httplib::Response& res);
    std::shared_ptr<DownloadJob> Find(const std::string& id);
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
