#include "serve/http_service.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <thread>

#include "lib/download/line_detect.h"
#include "lib/options/download_options.h"
#include "lib/output/json_writer.h"
#include "lib/output/xlsx_book.h"
#include "lib/text/local_time.h"
#include "lib/text/utf8.h"
#include "pdt_version.h"
#include "serve/api_json.h"
#include "serve/gated_server.h"
#include "serve/listen_socket.h"
#include "serve/web_assets.h"

namespace pdt::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Connections open at once: the page, some dozens of polling scripts and
// their event streams. The workers outnumber them, so that a new connection
// never waits for a worker while the gate makes room for it (the oldest
// connection still without a request goes); the download itself runs on a
// thread of its own.
constexpr size_t kMaxConnections = 96;
constexpr size_t kWorkers = kMaxConnections + 16;
// Each worker's stack, on both systems. No request needs much of it: the
// gate reads and routes without recursion and writes the answers in loops;
// the deepest is the XLSX workbook's (libxlsxwriter and its zip: over 64 KiB,
// under 128 KiB here; cli_spreadsheet_xlsx fails at 64 KiB).
constexpr size_t kWorkerStack = 1024 * 1024;
// Open event streams, each holding a connection: beyond these a new one is
// refused at once (503), so that streams never take every connection.
constexpr int kMaxStreams = 32;
// Downloads whose records stay readable after they ended.
constexpr size_t kKeptDownloads = 8;
// How long a stream waits for an event before it looks whether its client
// is still there and the service still running.
constexpr auto kStreamPoll = std::chrono::milliseconds(250);
constexpr int kStreamIdlePolls = 60;  // a comment line after this many polls without event

const char* ErrorKind(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 401:
            return "unauthorized";
        case 403:
            return "forbidden";
        case 404:
            return "not found";
        case 405:
            return "method not allowed";
        case 409:
            return "busy";
        case 413:
            return "too large";
        case 414:
            return "path too long";
        case 500:
            return "internal error";
        case 501:
            return "not in this build";
        default:
            return "error";
    }
}

void SendJson(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

void SendError(httplib::Response& res, int status, const std::string& detail) {
    SendJson(res, status, ErrorDocument(ErrorKind(status), detail));
}

std::string SettingsJson(const DriverSettings& s) {
    return JsonObject()
        .Number("baud", s.baud)
        .String("parity", ParityName(s.parity))
        .Number("data_bits", s.dataBits)
        .Number("stop_bits", s.stopBits)
        .Number("table", s.table)
        .Number("barcode_field", s.barcodeField)
        .Number("quantity_field", s.quantityField)
        .Number("timeout", s.timeoutSeconds)
        .Text();
}

std::string StreamText(const StreamEvent& event) {
    return "id: " + std::to_string(event.id) + "\nevent: " + event.kind + "\ndata: " + event.data +
           "\n\n";
}

constexpr char kXlsxType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// What a records request asks for: ?format=json|csv|csv-excel|xlsx, else
// its Accept (text/csv, the XLSX type), else JSON.
struct RecordsChoice {
    OutputFormat format = OutputFormat::kJson;
    CsvDialect dialect;
};

std::optional<RecordsChoice> ChooseRecords(const HttpRequest& request) {
    RecordsChoice choice;
    if (const auto format = request.Param("format")) {
        if (format == "csv") {
            choice.format = OutputFormat::kCsv;
        } else if (format == "csv-excel") {
            choice.format = OutputFormat::kCsv;
            choice.dialect = ExcelCsvDialect();
        } else if (format == "xlsx") {
            choice.format = OutputFormat::kXlsx;
        } else if (format != "json") {
            return std::nullopt;
        }
        return choice;
    }
    const auto accept = request.Header("Accept");
    if (accept && accept->find(kXlsxType) != std::string::npos) {
        choice.format = OutputFormat::kXlsx;
    } else if (accept && accept->find("text/csv") != std::string::npos) {
        choice.format = OutputFormat::kCsv;
    }
    return choice;
}

// `attachment` with the name as it is (RFC 6266's filename*, for Cyrillic
// letters) and an ASCII stand-in for older clients.
std::string AttachmentHeader(const std::string& name) {
    std::string ascii, encoded;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = b < 0x80 && (std::isalnum(b) || c == '-' || c == '_' || c == '.');
        ascii += plain ? c : '_';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[b >> 4];
            encoded += kHex[b & 0x0F];
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = LocalTime(now);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

// What a browser is told of every answer: the page may not be framed by
// another site (one click in a frame could start a download), scripts and
// styles come from the service only, a type is never guessed, and no address
// (the login one holds the token) is passed on as a referrer.
httplib::Headers SecurityHeaders() {
    return {
        {"Content-Security-Policy",
         "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
        {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
    };
}

// What a browser shows when it opens the page without having logged in.
constexpr char kLoginPage[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<title>Zebex PDT</title></head><body>\n"
    "<p>Open the address that <code>pdt serve</code> printed when it started "
    "(http://127.0.0.1:PORT/?token=...). It is also in the service's token file, "
    "beside a page that opens it.</p>\n"
    "<p>On Windows, the Start menu's <b>Web bridge</b> entry (Zebex PDT) opens it, and "
    "starts the bridge first when it is not running.</p>\n"
    "</body></html>\n";

// A stream's hold on one of the service's stream places, given back when the
// stream's provider goes.
class StreamSlot {
  public:
    explicit StreamSlot(std::atomic<int>& count) : count_(count) {}
    ~StreamSlot() { --count_; }
    StreamSlot(const StreamSlot&) = delete;
    StreamSlot& operator=(const StreamSlot&) = delete;

  private:
    std::atomic<int>& count_;
};

GateSettings ServiceGate() {
    GateSettings gate;
    gate.limits.maxConnections = kMaxConnections;
    gate.maxBody = RequestGuard::kMaxBody;
    gate.workers = kWorkers;
    gate.workerStack = kWorkerStack;
    gate.headers = SecurityHeaders();
    return gate;
}

}  // namespace

HttpService::HttpService(ServiceConfig config)
    : config_(std::move(config)),
      server_(std::make_unique<GatedServer>(ServiceGate(), static_cast<RequestHandler&>(*this))) {}

HttpService::~HttpService() {
    Stop();
    JoinDownloads();
}

void HttpService::Log(const std::string& line) {
    std::lock_guard lock(logMutex_);
    std::fprintf(config_.log, "%s %s\n", TimeStamp().c_str(), line.c_str());
    std::fflush(config_.log);
}

void HttpService::PrepareListeningSocket() {
    server_->set_socket_options([](socket_t socket) {
        AllowQuickRestart(static_cast<NativeSocket>(socket));
    });
}

bool HttpService::Bind(std::string& problem) {
    PrepareListeningSocket();
    if (config_.port == 0) {
        const int port = server_->bind_to_any_port(config_.listenHost);
        if (port > 0) config_.port = port;
    } else if (!server_->bind_to_port(config_.listenHost, config_.port)) {
        config_.port = -1;
    }
    if (config_.port <= 0) {
        problem = "cannot listen on " + config_.listenHost + " (is the port in use, is the " +
                  "address one of this machine's?)";
        return false;
    }
    guard_ = std::make_unique<RequestGuard>(config_.listenHost, config_.port,
                                            config_.allowedOrigins, config_.token,
                                            config_.session, config_.tokenFile);
    return true;
}

void HttpService::SetTokenFile(const std::string& path) {
    config_.tokenFile = path;
    if (guard_) guard_->SetTokenFile(path);
}

void HttpService::Serve() {
    std::mutex mutex;
    std::condition_variable ended;
    bool listenerDone = false;
    std::thread listener([&] {
        if (!stopping_) server_->listen_after_bind();
        {
            std::lock_guard lock(mutex);
            listenerDone = true;
        }
        ended.notify_all();
    });
    // Stop may come before the server runs, when stop() would not reach it:
    // the server is stopped here once it runs.
    {
        std::unique_lock lock(mutex);
        while (!listenerDone && !stopping_) ended.wait_for(lock, std::chrono::milliseconds(200));
        while (!listenerDone && !server_->is_running()) {
            ended.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    server_->stop();
    listener.join();
}

void HttpService::Stop() {
    stopping_ = true;
    server_->CloseConnections();
    std::lock_guard lock(jobsMutex_);
    for (auto& [id, job] : jobs_) {
        job->Interrupt();
        job->CloseStreams();
    }
}

void HttpService::JoinDownloads() {
    std::lock_guard lock(jobsMutex_);
    for (auto& [id, job] : jobs_) job->Join();
}

std::shared_ptr<DownloadJob> HttpService::Find(int id) {
    std::lock_guard lock(jobsMutex_);
    const auto it = jobs_.find(id);
    return it == jobs_.end() ? nullptr : it->second;
}

std::shared_ptr<DownloadJob> HttpService::Current() {
    std::lock_guard lock(jobsMutex_);
    return jobs_.empty() ? nullptr : jobs_.rbegin()->second;
}

bool HttpService::Admit(const HttpRequest& request, httplib::Response& res) {
    const ApiRoute route = RouteOf(request.path);
    const RequestFacts facts = ReadFacts(request, guard_->CookieName());
    // Nothing of the API is kept by a browser or a proxy.
    if (route.Api()) res.set_header("Cache-Control", "no-store");
    if (facts.origin && guard_->IsAllowedOrigin(*facts.origin)) {
        res.set_header("Access-Control-Allow-Origin", *facts.origin);
        res.set_header("Access-Control-Expose-Headers", "Location");
        res.set_header("Vary", "Origin");
    }
    const auto refusal = guard_->Check(facts);
    if (!refusal) return true;
    if (refusal->status == 401 && !route.Api()) {
        res.status = 401;
        res.set_header("Cache-Control", "no-store");
        std::string page = kLoginPage;
        page.replace(page.find("PORT"), 4, std::to_string(config_.port));
        res.set_content(page, "text/html; charset=utf-8");
    } else {
        SendJson(res, refusal->status, ErrorDocument(refusal->error, refusal->detail));
    }
    return false;
}

void HttpService::Handle(const HttpRequest& request, httplib::Response& res) {
    try {
        Route(request, RouteOf(request.path), res);
    } catch (const std::exception& error) {
        Log("failure in " + request.method + " " + TerminalSafe(request.path) + ": " +
            error.what());
        SendError(res, 500, std::string("the service failed on this request: ") + error.what());
    }
}

void HttpService::Answered(const HttpRequest& request, int status, double milliseconds) {
    // The path alone: a query may hold the login token.
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", milliseconds);
    Log(request.method + " " + TerminalSafe(request.path) + " " + std::to_string(status) + " " +
        ms + " ms");
}

void HttpService::Refused(int status, const std::string& detail) {
    Log("refused (" + std::to_string(status) + "): " + detail);
}

void HttpService::Route(const HttpRequest& request, const ApiRoute& route,
                        httplib::Response& res) {
    using Kind = ApiRoute::Kind;
    // A preflight that passed the guard: the origin is this service's or allowed.
    if (request.method == "OPTIONS") return Preflight(request, res);
    if (request.method == "POST") {
        if (route.kind == Kind::kDownloads) return StartDownload(request.body, res);
        if (route.kind == Kind::kCancel) return CancelDownload(route.id, res);
        return SendError(res, 405, "POST is for /api/downloads and /api/downloads/ID/cancel");
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return SendError(res, 405,
                         request.method +
                             " is not used here; the API reads with GET and acts with POST");
    }
    if (route.PostOnly()) return SendError(res, 405, "use POST for " + request.path);
    switch (route.kind) {
        case Kind::kPage:
            return ServePage(request, res);
        case Kind::kStatus:
            return ServeStatus(res);
        case Kind::kDownload:
            if (const auto job = Find(route.id)) return SendJson(res, 200, job->Json());
            return SendError(res, 404, "no download " + std::to_string(route.id));
        case Kind::kRecords:
            return ServeRecords(request, route.id, res);
        case Kind::kEvents:
            return ServeEvents(request, route.id, res);
        case Kind::kFile:
            if (const WebAsset* asset = FindWebAsset(request.path)) {
                return res.set_content(std::string(asset->body), std::string(asset->contentType));
            }
            return SendError(res, 404, "no such file: " + request.path);
        default:
            return SendError(res, 404, "no such resource: " + request.path);
    }
}

void HttpService::Preflight(const HttpRequest& request, httplib::Response& res) {
    if (request.Header("Origin")) {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        res.set_header("Access-Control-Allow-Headers",
                       "Content-Type, X-PDT-Token, Authorization, Last-Event-ID, "
                       "X-Requested-With");
        res.set_header("Access-Control-Max-Age", "600");
        // Chromium asks before a page of the web calls an address on this
        // PC; only an allowed origin's preflight gets here.
        if (request.Header("Access-Control-Request-Private-Network") == "true") {
            res.set_header("Access-Control-Allow-Private-Network", "true");
        }
    }
    res.status = 204;
}

void HttpService::ServeStatus(httplib::Response& res) {
    const auto job = Current();
    const bool running = job && !job->Ended();
    SendJson(res, 200,
             JsonObject()
                 .String("version", PDT_VERSION_STRING)
                 .String("device", config_.device)
                 .Raw("settings", SettingsJson(config_.settings))
                 .Raw("formats", XlsxAvailable() ? R"(["json","csv","csv-excel","xlsx"])"
                                                 : R"(["json","csv","csv-excel"])")
                 .String("state", running ? job->State() : "idle")
                 .OptionalString("download",
                                 job ? std::optional<std::string>(job->Id()) : std::nullopt)
                 .Text());
}

void HttpService::ServeRecords(const HttpRequest& request, int id, httplib::Response& res) {
    const auto job = Find(id);
    if (!job) return SendError(res, 404, "no download " + std::to_string(id));
    const auto choice = ChooseRecords(request);
    if (!choice) {
        return SendError(res, 400,
                         "format: \"" + request.Param("format").value_or("") +
                             "\" is not a format; use json, csv, csv-excel or xlsx");
    }
    const std::string name = job->SaveName();
    switch (choice->format) {
        case OutputFormat::kCsv:
            // UTF-8 indeed: the terminal's bytes decoded by the download's --encoding.
            res.set_content(job->RecordsText(OutputFormat::kCsv, choice->dialect),
                            "text/csv; charset=utf-8");
            res.set_header("Content-Disposition", AttachmentHeader(name + ".csv"));
            break;
        case OutputFormat::kXlsx:
            try {
                res.set_content(job->RecordsText(OutputFormat::kXlsx), kXlsxType);
            } catch (const XlsxError& error) {
                return SendError(res, XlsxAvailable() ? 500 : 501, error.what());
            }
            res.set_header("Content-Disposition", AttachmentHeader(name + ".xlsx"));
            break;
        default:
            res.set_content(job->RecordsText(OutputFormat::kJson),
                            "application/json; charset=utf-8");
            // Asked for by name: a file to save (the page's link); else a
            // document to read, as scripts did before.
            if (request.Param("format")) {
                res.set_header("Content-Disposition", AttachmentHeader(name + ".json"));
            }
            break;
    }
}

void HttpService::ServePage(const HttpRequest& request, httplib::Response& res) {
    if (request.Param("token")) {
        // The login address (the guard found its token good): the cookie, and
        // on to the clean address, so that the token leaves the address bar.
        res.set_header("Set-Cookie", guard_->SessionCookie());
        res.set_header("Cache-Control", "no-store");
        res.set_redirect("/", 303);
        return;
    }
    const WebAsset* page = FindWebAsset("/");
    if (!page) return SendError(res, 404, "no page");
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(page->body), std::string(page->contentType));
}

void HttpService::ServeEvents(const HttpRequest& request, int id, httplib::Response& res) {
    const auto job = Find(id);
    if (!job) return SendError(res, 404, "no download " + std::to_string(id));
    uint64_t after = 0;
    if (const auto last = request.Header("Last-Event-ID")) {
        const auto event = ParseEventId(*last);
        if (!event) {
            return SendError(res, 400,
                             "Last-Event-ID: \"" + TerminalSafe(*last) + "\" is no event id");
        }
        after = *event;
    }
    if (++openStreams_ > kMaxStreams) {
        --openStreams_;
        res.set_header("Retry-After", "5");
        return SendError(res, 503,
                         "the service has " + std::to_string(kMaxStreams) +
                             " event streams open; poll GET /api/downloads/ID instead");
    }
    auto slot = std::make_shared<StreamSlot>(openStreams_);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, job, after, slot, idle = 0](size_t, httplib::DataSink& sink) mutable {
            std::vector<StreamEvent> events;
            const bool more = job->NextEvents(after, events, kStreamPoll);
            for (const StreamEvent& event : events) {
                const std::string text = StreamText(event);
                if (!sink.write(text.data(), text.size())) return false;
                after = event.id;
            }
            if (stopping_) return false;
            if (!more) {
                sink.done();
                return true;
            }
            // A client that went away is noticed when a write fails: a
            // comment line now and then while nothing happens (a --wait
            // for the terminal) releases its connection.
            idle = events.empty() ? idle + 1 : 0;
            if (idle >= kStreamIdlePolls) {
                idle = 0;
                static constexpr char kComment[] = ": waiting\n\n";
                if (!sink.write(kComment, sizeof kComment - 1)) return false;
            }
            return !sink.is_writable || sink.is_writable();
        });
}

void HttpService::StartDownload(const std::string& body, httplib::Response& res) {
    std::vector<std::string> args = config_.downloadArgs;
    ReceiveOptions options;
    try {
        const auto extra = DownloadArguments(body);
        args.insert(args.end(), extra.begin(), extra.end());
        options = ParseReceiveOptions(args);
    } catch (const BodyError& error) {
        return SendError(res, 400, error.what());
    } catch (const UsageError& error) {
        return SendJson(res, 400, ErrorDocument("bad option", error.what()));
    }
    std::lock_guard lock(jobsMutex_);
    if (stopping_) return SendError(res, 409, "the service is ending");
    if (!jobs_.empty() && !jobs_.rbegin()->second->Ended()) {
        const std::string& running = jobs_.rbegin()->second->Id();
        return SendError(res, 409,
                         "download " + running +
                             " is running; wait for its end or cancel it (POST /api/downloads/" +
                             running + "/cancel)");
    }
    const int id = ++lastId_;
    auto job = std::make_shared<DownloadJob>(std::to_string(id), std::move(options.download),
                                             options.records,
                                             [this](const std::string& line) { Log(line); });
    jobs_[id] = job;
    while (jobs_.size() > kKeptDownloads) jobs_.erase(jobs_.begin());
    job->Start();
    res.set_header("Location", "/api/downloads/" + job->Id());
    SendJson(res, 201, job->Json());
}

void HttpService::CancelDownload(int id, httplib::Response& res) {
    const auto job = Find(id);
    if (!job) return SendError(res, 404, "no download " + std::to_string(id));
    if (!job->Cancel()) return SendError(res, 409, "download " + job->Id() + " has ended already");
    SendJson(res, 202, job->Json());
}

}  // namespace pdt::cli
