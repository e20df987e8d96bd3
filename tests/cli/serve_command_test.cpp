// Whole runs of `pdt serve`: the service started as the user starts it, its
// API spoken over raw sockets (so that a test can send what a browser or an
// attacker would, headers and paths as written), the terminal simulated on a
// pty or scripted by the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "support/child_process.h"
#include "support/scripted_pty.h"
#include "tool_test.h"

namespace pdt::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // A header's value, empty when there is none.
    std::string Header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A socket connected to the service, closed when it goes.
class Connection {
  public:
    explicit Connection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False also when the service closed the connection before taking it all.
    bool Send(const std::string& text) {
        size_t sent = 0;
        while (connected_ && sent < text.size()) {
            const ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return connected_;
    }
    // Waits until the answer's head has come (an event stream's, say).
    bool ReadHead(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char c;
        while (text.find("\r\n\r\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) != 1) break;
            if (read(fd_, &c, 1) != 1) break;
            text += c;
        }
        head_ = text;
        return text.find("\r\n\r\n") != std::string::npos;
    }
    const std::string& Head() const { return head_; }
    // Everything until the service closes the connection, or what came within `limit`.
    std::string ReadAll(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) != 1) break;
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

  private:
    int fd_;
    bool connected_ = false;
    std::string head_;
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Dechunk(const std::string& body) {
    std::string out;
    size_t pos = 0;
    while (pos < body.size()) {
        const size_t end = body.find("\r\n", pos);
        if (end == std::string::npos) break;
        const size_t size = std::stoul(body.substr(pos, end - pos), nullptr, 16);
        if (size == 0) break;
        out += body.substr(end + 2, size);
        pos = end + 2 + size + 2;
    }
    return out;
}

Reply ParseReply(const std::string& text) {
    Reply reply;
    const size_t headEnd = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return reply;
    reply.status = std::stoi(text.substr(9, 3));
    std::istringstream head(text.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        reply.headers[Lower(line.substr(0, colon))] =
            line.substr(line.find_first_not_of(' ', colon + 1));
    }
    reply.body = text.substr(headEnd + 4);
    if (reply.Header("transfer-encoding") == "chunked") reply.body = Dechunk(reply.body);
    return reply;
}

// One event of a stream, as the test reads it.
struct Event {
    int id = 0;
    std::string kind;
    std::string data;
};

std::vector<Event> ParseEvents(const std::string& stream) {
    std::vector<Event> events;
    static const std::regex pattern("id: (\\d+)\nevent: (\\w+)\ndata: ([^\n]*)\n\n");
    for (auto it = std::sregex_iterator(stream.begin(), stream.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        events.push_back({std::stoi((*it)[1]), (*it)[2], (*it)[3]});
    }
    return events;
}

// A field of a flat JSON object as written: "\"complete\"", "5", "null".
std::string Field(const std::string& json, const std::string& name) {
    const std::regex pattern("\"" + name + "\":(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}]*)");
    std::smatch match;
    return std::regex_search(json, match, pattern) ? match[1].str() : "<absent>";
}

class ServeCommand : public ToolTest {
  protected:
    void TearDown() override {
        serve_.reset();
        ToolTest::TearDown();
    }

    // Starts the service on a free port; false when it printed no login
    // address. The token is taken from that address.
    bool StartServe(const std::string& device, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"serve",
                                         "--device",
                                         device,
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--token-file",
                                         (dir_ / "token").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        serve_ = std::make_unique<ChildProcess>(PDT_TOOL_PATH, args, dir_, "serve");
        login_ = serve_->ReadOutLine();
        std::smatch match;
        static const std::regex pattern("http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]{64})");
        if (!std::regex_match(login_, match, pattern)) {
            ADD_FAILURE() << "first line: \"" << login_ << "\"; " << serve_->Err();
            return false;
        }
        port_ = std::stoi(match[1]);
        token_ = match[2];
        return true;
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

    // One request on a connection of its own; `headers` as written, each
    // ending in CRLF. A Host header is added unless `headers` has one, a
    // Content-Length to a body or a POST unless `withLength` is false, and
    // the token unless `headers` has credentials or `withToken` is false.
    Reply Request(const std::string& method, const std::string& target,
                  const std::string& headers = "", const std::string& body = "",
                  bool withLength = true, bool withToken = true) {
        std::string text = method + " " + target + " HTTP/1.1\r\n";
        const std::string lower = Lower(headers);
        if (lower.find("host:") == std::string::npos) text += "Host: " + Host() + "\r\n";
        if (withToken && lower.find("x-pdt-token:") == std::string::npos &&
            lower.find("authorization:") == std::string::npos &&
            lower.find("cookie:") == std::string::npos) {
            text += TokenHeader();
        }
        text += headers + "Connection: close\r\n";
        if (withLength && (!body.empty() || method == "POST")) {
            text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
        text += "\r\n" + body;
        Connection connection(port_);
        EXPECT_TRUE(connection.Send(text));
        return ParseReply(connection.ReadAll());
    }

    std::string TokenHeader() const { return "X-PDT-Token: " + token_ + "\r\n"; }

    // A request exactly as written (the Host header added), no token.
    Reply Anonymous(const std::string& method, const std::string& target,
                    const std::string& headers = "", const std::string& body = "") {
        return Request(method, target, headers, body, true, false);
    }

    // Opens an event stream on a connection of its own (with the token).
    bool OpenStream(Connection& connection, const std::string& id) {
        return connection.Send("GET /api/downloads/" + id + "/events HTTP/1.1\r\nHost: " +
                               Host() + "\r\n" + TokenHeader() + "\r\n");
    }

    // The browser's login: the login address answers with the session cookie;
    // the Cookie header that sends it back.
    std::string LogIn() {
        const Reply login = Anonymous("GET", login_.substr(login_.find('/', 7)));
        EXPECT_EQ(login.status, 303);
        EXPECT_EQ(login.Header("location"), "/");
        const std::string cookie = login.Header("set-cookie");
        return "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n";
    }

    Reply StartDownload(const std::string& body = "") {
        return Request("POST", "/api/downloads", TokenHeader(), body);
    }

    // The download object once its state is "ended".
    std::string WaitForEnd(const std::string& id) {
        std::string json;
        WaitFor(
            [&] {
                json = Request("GET", "/api/downloads/" + id).body;
                return Field(json, "state") == "\"ended\"";
            },
            std::chrono::seconds(20));
        return json;
    }

    std::string Status() { return Request("GET", "/api/status").body; }

    std::unique_ptr<ChildProcess> serve_;
    int port_ = 0;
    std::string login_;  // the first line printed
    std::string token_;
};

// The records through the API are exactly what `pdt receive` writes for the
// same terminal and options: texts with control bytes and bytes that are not
// UTF-8, a quantity with a leading space, one that is no number.
TEST_F(ServeCommand, RecordsEqualThoseOfReceiveAndTheStreamTellsTheDownloadInOrder) {
    fs::path csv = dir_ / "records.csv";
    std::ofstream(csv, std::ios::binary) << "4600000000015;milk; 12\n"
                                         << "46\x1b[31m00;x;5\n"
                                         << "\xc7\xe0\xea\xe0\xe7;cp1251;7\n"
                                         << "4600000000022;bread;many\n";
    auto simulator = StartSimulator({"--csv", csv.string(), "--repeat"});
    const std::vector<std::string> options = {"--quantity-field", "3", "--encoding", "cp1251"};
    std::map<std::string, std::string> expected;
    for (const std::string format : {"json", "csv"}) {
        std::vector<std::string> args = {"receive", "--device", Tty(), "--progress",
                                         "none",    "--format", format};
        args.insert(args.end(), options.begin(), options.end());
        ChildProcess receive(PDT_TOOL_PATH, args, dir_, "receive-" + format);
        EXPECT_EQ(receive.Wait(), 5) << receive.Err();  // the bad quantity
        expected[format] = receive.Out();
    }

    ASSERT_TRUE(StartServe(Tty()));
    const Reply started = StartDownload(R"({"quantity-field": 3, "encoding": "cp1251"})");
    ASSERT_EQ(started.status, 201) << started.body;
    EXPECT_EQ(started.headers.at("location"), "/api/downloads/1");
    EXPECT_EQ(Field(started.body, "id"), "\"1\"");
    // A stream opened while the download runs gets every event and ends with it.
    Connection stream(port_);
    ASSERT_TRUE(OpenStream(stream, "1"));
    const Reply live = ParseReply(stream.ReadAll());
    EXPECT_EQ(live.Header("content-type"), "text/event-stream");

    const std::string download = WaitForEnd("1");
    EXPECT_EQ(Field(download, "ending"), "\"complete\"");
    EXPECT_EQ(Field(download, "file"), "\"DATA.TXT\"");
    EXPECT_EQ(Field(download, "announced"), "4");
    EXPECT_EQ(Field(download, "received"), "4");
    EXPECT_EQ(Field(download, "bad_quantities"), "1");
    EXPECT_EQ(Field(download, "suggested_quantity_field"), "null");  // none is whole in all
    EXPECT_EQ(Field(download, "message"), "null");

    EXPECT_EQ(Request("GET", "/api/downloads/1/records").body, expected["json"]);
    const Reply csvReply = Request("GET", "/api/downloads/1/records?format=csv");
    EXPECT_EQ(csvReply.body, expected["csv"]);
    EXPECT_EQ(csvReply.Header("content-type"), "text/csv; charset=utf-8");
    EXPECT_EQ(Request("GET", "/api/downloads/1/records", "Accept: text/csv\r\n").body,
              expected["csv"]);

    const std::vector<Event> events = ParseEvents(live.body);
    ASSERT_EQ(events.size(), 7u) << live.body;  // table, file, 4 records, end
    std::vector<std::string> kinds;
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].id, static_cast<int>(i + 1));
        kinds.push_back(events[i].kind);
    }
    EXPECT_THAT(kinds, ::testing::ElementsAre("table", "file", "record", "record", "record",
                                              "record", "end"));
    EXPECT_THAT(events[0].data, HasSubstr("\"announced\":4,\"fields\":3,\"present\":true"));
    EXPECT_THAT(events[0].data, HasSubstr("\"text\":\"Записей: 4\\nПолей в записи: 3\""));
    EXPECT_THAT(events[2].data, HasSubstr("\"index\":1,\"barcode\":\"4600000000015\","));
    EXPECT_THAT(events[2].data,
                HasSubstr("\"quantity\":12,\"text\":\"Запись: 4600000000015;  12\""));
    EXPECT_THAT(events[4].data, HasSubstr("\"barcode_text\":\"Заказ\""));
    EXPECT_THAT(events[5].data, HasSubstr("\"quantity\":\"many\""));
    EXPECT_THAT(events[6].data, HasSubstr("\"ending\":\"complete\",\"answered\":true,"
                                          "\"message\":null,\"received\":4"));

    // A client that reconnects says which event it saw last.
    const Reply resumed = Request("GET", "/api/downloads/1/events", "Last-Event-ID: 5\r\n");
    const std::vector<Event> rest = ParseEvents(resumed.body);
    ASSERT_EQ(rest.size(), 2u) << resumed.body;
    EXPECT_EQ(rest[0].id, 6);
    EXPECT_EQ(rest[1].kind, "end");
    // Only an event id is one: digits, within 64 bits.
    for (const char* bad : {"-1", "3abc", "+5", "0x5", "18446744073709551616"}) {
        const Reply refused = Request("GET", "/api/downloads/1/events",
                                      "Last-Event-ID: " + std::string(bad) + "\r\n");
        EXPECT_EQ(refused.status, 400) << "\"" << bad << "\": " << refused.body;
    }
    EXPECT_EQ(ParseEvents(Request("GET", "/api/downloads/1/events",
                                  "Last-Event-ID: 18446744073709551615\r\n")
                              .body)
                  .size(),
              0u);
    EXPECT_THAT(Status(), HasSubstr("\"state\":\"idle\",\"download\":\"1\""));

    serve_->Signal(SIGTERM);
    EXPECT_EQ(serve_->Wait(), 0);
    simulator->Signal(SIGTERM);
    simulator->Wait();
}

// A terminal that stops after the first record: a second start is refused
// while the download runs, a cancel ends it keeping that record, and a cancel
// of an ended download is refused. The page (its own origin) works with the
// cookie its login set, and the header it sends with every request.
TEST_F(ServeCommand, CancelKeepsTheRecordsAndOneDownloadRunsAtATime) {
    auto simulator = StartSimulator({"--records", "3", "--silence-after", "5"});
    ASSERT_TRUE(StartServe(Tty()));
    const std::string ownOrigin = "Origin: http://127.0.0.1:" + std::to_string(port_) +
                                  "\r\nX-Requested-With: pdt-page\r\n" + LogIn();
    ASSERT_EQ(Request("POST", "/api/downloads", ownOrigin, R"({"quantity-field": "3"})").status,
              201);
    ASSERT_TRUE(
        WaitFor([&] { return Field(Request("GET", "/api/downloads/1").body, "received") == "1"; },
                std::chrono::seconds(10)));
    EXPECT_THAT(Status(), HasSubstr("\"state\":\"receiving\",\"download\":\"1\""));

    const Reply second = StartDownload();
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(Field(second.body, "error"), "\"busy\"");

    const Reply cancel = Request("POST", "/api/downloads/1/cancel", ownOrigin);
    EXPECT_EQ(cancel.status, 202) << cancel.body;
    const std::string download = WaitForEnd("1");
    EXPECT_EQ(Field(download, "ending"), "\"cancelled\"");
    EXPECT_EQ(Field(download, "received"), "1");
    EXPECT_EQ(Request("GET", "/api/downloads/1/records?format=csv").body,
              "barcode,quantity\r\n4600000000015,1\r\n");
    EXPECT_EQ(simulator->Wait(), 0);  // it saw the ESC

    // curl -X POST without -d sends no Content-Length: such a POST has no body.
    EXPECT_EQ(Request("POST", "/api/downloads/1/cancel", TokenHeader(), "", false).status, 409);
    EXPECT_EQ(Request("GET", "/api/downloads/2").status, 404);
}

// A cancel in the middle of a frame whose rest is still on its way (the
// simulator paced at 1200 baud finishes it): the next download, started at
// once, completes at its first try.
TEST_F(ServeCommand, DownloadRightAfterACancelledOneCompletes) {
    auto simulator = StartSimulator({"--records", "20", "--repeat", "--baud", "1200"});
    ASSERT_TRUE(StartServe(Tty(), {"--quantity-field", "3"}));
    ASSERT_EQ(StartDownload().status, 201);
    ASSERT_TRUE(
        WaitFor([&] { return Field(Request("GET", "/api/downloads/1").body, "received") == "1"; },
                std::chrono::seconds(20)));
    ASSERT_EQ(Request("POST", "/api/downloads/1/cancel", TokenHeader()).status, 202);
    EXPECT_EQ(Field(WaitForEnd("1"), "ending"), "\"cancelled\"");
    ASSERT_EQ(StartDownload().status, 201);
    const std::string second = WaitForEnd("2");
    EXPECT_EQ(Field(second, "ending"), "\"complete\"") << second;
    EXPECT_EQ(Field(second, "received"), "20");
    simulator->Signal(SIGTERM);
    simulator->Wait();
}

// Bodies the service cannot use are refused with the command line's own
// message, and nothing starts.
TEST_F(ServeCommand, BadBodiesAreRefusedWithTheMessagesOfTheCommandLine) {
    ASSERT_TRUE(StartServe((dir_ / "no-tty").string()));
    const struct {
        std::string body;
        std::string error;
        std::string detail;
    } cases[] = {
        {R"({"baud": 12345})", "bad option",
         "--baud: 12345 is not a supported speed; use one of 300, 600"},
        {R"({"parity": "weird"})", "bad option", "--parity: \\\"weird\\\" is not a parity"},
        {R"({"table": 9})", "bad option", "--table: 9 is out of range"},
        {R"({"encoding": "koi8"})", "bad option", "--encoding: \\\"koi8\\\" is not an encoding"},
        {R"({"wait": 1})", "bad option", "--wait takes no value"},
        {R"({"colour": "red"})", "bad option", "unknown option --colour"},
        {R"({"output": "/tmp/x.csv"})", "bad request",
         "\\\"output\\\" is an option of the "
         "command line only"},
        {R"({"format": "csv"})", "bad request", "\\\"format\\\" is an option"},
        {R"({"baud": [9600]})", "bad request", "must be a string, a number or true"},
        {R"({"baud": 9600)", "bad request", "not a JSON object"},
        {R"([1, 2])", "bad request", "not a JSON object"},
        {"baud=9600", "bad request", "not a JSON object"},
    };
    for (const auto& c : cases) {
        const Reply reply = StartDownload(c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(Field(reply.body, "error"), "\"" + c.error + "\"") << c.body;
        EXPECT_THAT(Field(reply.body, "detail"), HasSubstr(c.detail)) << c.body;
    }
    // A form's bodies are no JSON object either: multipart among them, which
    // an HTTP library might take apart and leave the body empty.
    const std::string multipart =
        "--b\r\nContent-Disposition: form-data; name=\"quantity-field\"\r\n\r\n3\r\n--b--\r\n";
    for (const auto& [type, body] :
         std::vector<std::pair<std::string, std::string>>{
             {"multipart/form-data; boundary=b", multipart},
             {"application/x-www-form-urlencoded", "quantity-field=3"},
             {"text/plain", "{\"quantity-field\": 3"}}) {
        const Reply reply =
            Request("POST", "/api/downloads", TokenHeader() + "Content-Type: " + type + "\r\n", body);
        EXPECT_EQ(reply.status, 400) << type;
        EXPECT_EQ(Field(reply.body, "error"), "\"bad request\"") << type;
        EXPECT_THAT(Field(reply.body, "detail"), HasSubstr("not a JSON object of options")) << type;
    }
    EXPECT_THAT(Status(), HasSubstr("\"state\":\"idle\",\"download\":null"));

    // No body at all (not even a Content-Length) is no option: the download
    // starts, and the device that is not there ends it with the system's reason.
    const Reply started = Request("POST", "/api/downloads", TokenHeader(), "", false);
    ASSERT_EQ(started.status, 201) << started.body;
    const std::string download = WaitForEnd("1");
    EXPECT_EQ(Field(download, "ending"), "\"port failed\"");
    EXPECT_THAT(Field(download, "message"), HasSubstr("(no such device: see pdt ports)"));
}

// Every request that could come from another site, another program or
// another user of the PC than the user's own is refused before it does
// anything: only the token or the cookie of the login address lets in, and
// no header a client writes itself stands for them.
TEST_F(ServeCommand, RequestsWithoutTheTokenOrCookieAreRefusedAndStartNothing) {
    ASSERT_TRUE(StartServe((dir_ / "no-tty").string(), {"--allow-origin", "https://shop.example"}));
    const std::string own = "http://127.0.0.1:" + std::to_string(port_);
    const std::string cookieName = "pdt_session_" + std::to_string(port_);
    const std::string big(70 * 1024, ' ');
    const struct {
        std::string what;
        std::string method;
        std::string target;
        std::string headers;  // as written; no token is added
        std::string body;
        int status;
    } cases[] = {
        {"a name of another site (DNS rebinding)", "GET", "/api/status",
         "Host: evil.example:" + std::to_string(port_) + "\r\n" + TokenHeader(), "", 403},
        {"another port", "GET", "/api/status", "Host: 127.0.0.1:1\r\n" + TokenHeader(), "", 403},
        {"a page of another site", "GET", "/api/status",
         "Origin: https://evil.example\r\n" + TokenHeader(), "", 403},
        {"its preflight", "OPTIONS", "/api/downloads", "Origin: https://evil.example\r\n", "", 403},
        {"a start from another site with the token", "POST", "/api/downloads",
         "Origin: https://evil.example\r\n" + TokenHeader(), "{}", 403},
        {"a start in the page's own origin, forged, without token", "POST", "/api/downloads",
         "Origin: " + own + "\r\n", "{}", 401},
        {"the status without token", "GET", "/api/status", "", "", 401},
        {"the records without token", "GET", "/api/downloads/1/records", "", "", 401},
        {"the events without token", "GET", "/api/downloads/1/events", "", "", 401},
        {"a download without token", "GET", "/api/downloads/1", "", "", 401},
        {"a cancel without token", "POST", "/api/downloads/1/cancel", "", "", 401},
        {"a start without token", "POST", "/api/downloads", "", "{}", 401},
        {"a wrong token", "POST", "/api/downloads", "X-PDT-Token: 1234\r\n", "{}", 401},
        {"an empty token", "GET", "/api/status", "X-PDT-Token: \r\n", "", 401},
        {"the token's first half", "GET", "/api/status",
         "X-PDT-Token: " + token_.substr(0, 32) + "\r\n", "", 401},
        {"the token and more", "GET", "/api/status", "X-PDT-Token: " + token_ + "0\r\n", "", 401},
        {"a wrong Bearer token", "POST", "/api/downloads", "Authorization: Bearer 1234\r\n", "{}",
         401},
        {"the token as Basic credentials", "POST", "/api/downloads",
         "Authorization: Basic " + token_ + "\r\n", "{}", 401},
        {"the token as the cookie", "GET", "/api/status",
         "Cookie: " + cookieName + "=" + token_ + "\r\n", "", 401},
        {"a cookie of another port's service", "GET", "/api/status",
         "Cookie: pdt_session_1=" + token_ + "\r\n", "", 401},
        {"a wrong login token", "GET", "/?token=" + token_.substr(1) + "0", "", "", 401},
        {"the login token on another path", "GET", "/api/status?token=" + token_, "", "", 401},
        {"a start from an allowed origin without token", "POST", "/api/downloads",
         "Origin: https://shop.example\r\n", "{}", 401},
        {"a body too large", "POST", "/api/downloads", TokenHeader(), big, 413},
        {"a path out of the page", "GET", "/../../etc/passwd", TokenHeader(), "", 400},
        {"an encoded one", "GET", "/%2e%2e/%2E%2E/etc/passwd", TokenHeader(), "", 400},
        {"a backslash", "GET", "/..\\..\\etc\\passwd", TokenHeader(), "", 400},
        {"no such file", "GET", "/etc/passwd", TokenHeader(), "", 404},
        {"no such resource", "GET", "/api/nothing", TokenHeader(), "", 404},
        {"a method the API does not use", "DELETE", "/api/downloads/1", TokenHeader(), "", 405},
    };
    for (const auto& c : cases) {
        const Reply reply = Anonymous(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        if (c.status == 401 && c.target.rfind("/api/", 0) != 0) {  // the page: a short text
            EXPECT_THAT(reply.body, HasSubstr("Open the address that")) << c.what;
            continue;
        }
        EXPECT_EQ(Field(reply.body, "error").front(), '"') << c.what << ": " << reply.body;
        if (c.status == 401) {
            EXPECT_THAT(Field(reply.body, "detail"), HasSubstr("open the address")) << c.what;
        }
        EXPECT_EQ(reply.headers.count("set-cookie"), 0u) << c.what;
        // Only an allowed origin may read the answer, a refusal included.
        const bool allowed = c.headers.find("shop.example") != std::string::npos;
        EXPECT_EQ(reply.headers.count("access-control-allow-origin"), allowed ? 1u : 0u) << c.what;
    }
    EXPECT_THAT(Status(), HasSubstr("\"state\":\"idle\",\"download\":null"));

    // The page without login: a short text saying how to get in.
    const Reply anonymousPage = Anonymous("GET", "/");
    EXPECT_EQ(anonymousPage.status, 401);
    EXPECT_THAT(anonymousPage.Header("content-type"), StartsWith("text/html"));
    EXPECT_THAT(anonymousPage.body, HasSubstr("Open the address that <code>pdt serve</code>"));
    EXPECT_THAT(anonymousPage.body, HasSubstr("the Start menu's <b>Web bridge</b> entry"));

    // The login address sets the per-port cookie and goes on to the clean
    // address; with the cookie the page and the API answer.
    const Reply login = Anonymous("GET", "/?token=" + token_);
    EXPECT_EQ(login.status, 303);
    EXPECT_EQ(login.Header("location"), "/");
    EXPECT_THAT(login.Header("set-cookie"), StartsWith(cookieName + "="));
    EXPECT_THAT(login.Header("set-cookie"), HasSubstr("; HttpOnly; SameSite=Strict; Path=/"));
    EXPECT_THAT(login.Header("set-cookie"), Not(HasSubstr(token_)));
    const std::string cookie = LogIn();
    const Reply page = Anonymous("GET", "/", "Host: localhost:" + std::to_string(port_) + "\r\n" + cookie);
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.Header("content-type"), StartsWith("text/html"));
    EXPECT_EQ(Anonymous("GET", "/app.js", cookie).status, 200);
    EXPECT_EQ(Anonymous("GET", "/api/status", cookie).status, 200);
    EXPECT_EQ(Anonymous("GET", "/api/status", "Origin: " + own + "\r\n" + cookie).status, 200);

    // Every answer keeps the page out of frames and the token out of referrers.
    const Reply status = Request("GET", "/api/status");
    for (const Reply& reply : {page, login, anonymousPage, status}) {
        EXPECT_EQ(reply.Header("x-frame-options"), "DENY");
        EXPECT_THAT(reply.Header("content-security-policy"), HasSubstr("frame-ancestors 'none'"));
        EXPECT_THAT(reply.Header("content-security-policy"), HasSubstr("default-src 'self'"));
        EXPECT_EQ(reply.Header("x-content-type-options"), "nosniff");
        EXPECT_EQ(reply.Header("referrer-policy"), "no-referrer");
    }
    EXPECT_EQ(status.Header("cache-control"), "no-store");

    // An allowed origin gets its CORS answers: the preflight (no credentials,
    // as browsers send it), Chromium's question for a page that calls this PC,
    // and Location readable.
    const Reply preflight = Anonymous("OPTIONS", "/api/downloads",
                                      "Origin: https://shop.example\r\n"
                                      "Access-Control-Request-Method: POST\r\n"
                                      "Access-Control-Request-Private-Network: true\r\n");
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.Header("access-control-allow-origin"), "https://shop.example");
    EXPECT_THAT(preflight.Header("access-control-allow-headers"), HasSubstr("X-PDT-Token"));
    EXPECT_EQ(preflight.Header("access-control-allow-private-network"), "true");
    const Reply started =
        Request("POST", "/api/downloads", "Origin: https://shop.example\r\n" + TokenHeader(), "{}");
    EXPECT_EQ(started.status, 201);
    EXPECT_EQ(started.Header("access-control-allow-origin"), "https://shop.example");
    EXPECT_EQ(started.Header("access-control-expose-headers"), "Location");
}

// A program (curl, a shop's backend) may send the token either way: as
// X-PDT-Token or as an Authorization: Bearer header. Each start is accepted,
// and ends at once on the device that is not there.
TEST_F(ServeCommand, TheTokenComesAsItsOwnHeaderOrAsABearerToken) {
    ASSERT_TRUE(StartServe((dir_ / "no-tty").string()));
    const struct {
        const char* what;
        std::string headers;
    } cases[] = {
        {"X-PDT-Token", TokenHeader()},
        {"Authorization: Bearer", "Authorization: Bearer " + token_ + "\r\n"},
        {"the scheme in lower case", "Authorization: bearer  " + token_ + "\r\n"},
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply started = Request("POST", "/api/downloads", c.headers, "{}");
        ASSERT_EQ(started.status, 201) << started.body;
        EXPECT_EQ(Field(started.body, "id"), "\"" + std::to_string(++id) + "\"");
        EXPECT_EQ(Field(WaitForEnd(std::to_string(id)), "ending"), "\"port failed\"");
    }
}

// The token file is the user's alone and holds the token and the login
// address, and so is the log file, whichever way the log file came (new, or
// one of the user's readable by others); no credential a client sends or the
// login address holds reaches the log or standard error: each request's line
// has its method, its path without the query, its status and milliseconds.
TEST_F(ServeCommand, TheTokenStaysOutOfTheLogAndTheLogIsTheUsersAlone) {
    const mode_t umaskBefore = umask(022);
    std::ofstream(dir_ / "old.log") << "an older run's line\n";
    chmod((dir_ / "old.log").c_str(), 0644);
    for (const std::string log : {"serve.log", "old.log"}) {
        SCOPED_TRACE(log);
        ASSERT_TRUE(StartServe((dir_ / "no-tty").string(), {"--log", (dir_ / log).string()}));
        struct stat info {};
        ASSERT_EQ(stat((dir_ / "token").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(stat((dir_ / log).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(ReadFile(dir_ / "token"), token_ + "\n" + login_ + "\n");
        EXPECT_THAT(serve_->Err(), HasSubstr("token in " + (dir_ / "token").string()));

        const std::string cookie = LogIn();  // GET /?token=...
        const std::string session = cookie.substr(cookie.find('=') + 1, 64);
        EXPECT_EQ(Anonymous("GET", "/api/status?token=" + token_, cookie).status, 200);
        EXPECT_EQ(Request("GET", "/api/status", "Authorization: Bearer " + token_ + "\r\n").status,
                  200);
        EXPECT_EQ(Anonymous("GET", "/api/status?x=" + session, "X-PDT-Token: " + token_.substr(1) +
                                                                 "0\r\n").status,
                  401);
        ASSERT_EQ(StartDownload().status, 201);
        WaitForEnd("1");
        EXPECT_EQ(Request("GET", "/api/downloads/1/records?format=csv").status, 200);
        serve_->Signal(SIGTERM);
        EXPECT_EQ(serve_->Wait(), 0);

        const std::string text = ReadFile(dir_ / log);
        for (const std::string& secret : {token_, session, token_.substr(0, 16)}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
            EXPECT_EQ(serve_->Err().find(secret), std::string::npos) << serve_->Err();
        }
        for (const char* word : {"token=", "?", "Cookie", "Bearer", "pdt_session"}) {
            EXPECT_THAT(text, Not(HasSubstr(word)));
        }
        const std::regex line(
            R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (GET|POST) /[^ ?]* \d{3} \d+\.\d ms)");
        int requests = 0;
        std::istringstream lines(text);
        for (std::string one; std::getline(lines, one);) {
            if (one.find(" ms") == std::string::npos) continue;
            EXPECT_TRUE(std::regex_match(one, line)) << one;
            ++requests;
        }
        EXPECT_GE(requests, 7) << text;  // and the polls of the download's end
        EXPECT_THAT(text, HasSubstr(" GET / 303 "));
        EXPECT_THAT(text, HasSubstr(" GET /api/status 401 "));
        EXPECT_THAT(text, HasSubstr(" GET /api/downloads/1/records 200 "));
    }
    EXPECT_THAT(ReadFile(dir_ / "old.log"), StartsWith("an older run's line\n"));
    umask(umaskBefore);
}

TEST_F(ServeCommand, BadCommandLinesStopBeforeListening) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"serve"}, "--device is required"},
        {{"serve", "/dev/null", "--listen", "127.0.0.1"},
         "--listen: \"127.0.0.1\" is not HOST:PORT"},
        {{"serve", "/dev/null", "--listen", "127.0.0.1:99999"}, "is not HOST:PORT"},
        {{"serve", "/dev/null", "--colour"}, "unknown option --colour"},
        {{"serve", "/dev/null", "--ini", "/no/such/Driver_.ini"}, "--ini: "},
        // An origin that could never match a browser's would refuse every
        // request of that site without a word.
        {{"serve", "/dev/null", "--allow-origin", "shop.example"},
         "--allow-origin: \"shop.example\" has no scheme; write scheme://host[:port]"},
        {{"serve", "/dev/null", "--allow-origin", "https://shop.example/"},
         "--allow-origin: \"https://shop.example/\" is not an origin; write scheme://host[:port]"},
        {{"serve", "/dev/null", "--allow-origin", "https://shop.example/stock"}, "is not an origin"},
        {{"serve", "/dev/null", "--allow-origin", "ftp://shop.example"}, "http or https"},
        {{"serve", "/dev/null", "--allow-origin", "https://shop.example:99999"}, "no valid port"},
        // Values that a browser never sends as an Origin.
        {{"serve", "/dev/null", "--allow-origin", "https://*.example"}, "holds a wildcard"},
        {{"serve", "/dev/null", "--allow-origin", "https://shop.example:443"},
         "the scheme's own port, which browsers leave out"},
        {{"serve", "/dev/null", "--allow-origin", "https://shop.example."}, "a dot too many"},
        {{"serve", "/dev/null", "--allow-origin", "https://shop.example\t"}, "a tab"},
        {{"serve", "/dev/null", "--allow-origin", "http://[0:0:0:0:0:0:0:1]:3000"},
         "browsers write that address [::1]"},
        // localhost is two addresses; the service listens on one.
        {{"serve", "/dev/null", "--listen", "localhost:8642"},
         "--listen: localhost may be 127.0.0.1 or [::1], and another program could listen on the "
         "one not taken; give the address: --listen 127.0.0.1:8642"},
        {{"serve", "/dev/null", "--listen", "LOCALHOST:0"}, "--listen 127.0.0.1:0"},
        // The bridge at logon: a Windows port's name is no device here, and
        // the service's own address and files stay its defaults.
        {{"serve", "--install", "COM3"}, "\"COM3\" is a Windows port's name; here give the device"},
        {{"serve", "--install", "/tmp/x"}, "is not a device below /dev"},
        {{"serve", "--install", "/dev/ttyUSB0", "--listen", "127.0.0.1:1"},
         "--install: --listen is not kept for the bridge at logon"},
        {{"serve", "--install", "/dev/ttyUSB0", "--quantity-field", "100"}, "out of range"},
        {{"serve", "--install", "/dev/ttyUSB0", "--allow-origin", "https://*.x"}, "wildcard"},
        {{"serve", "--uninstall"}, "--uninstall: name the device as well"},
    };
    for (const auto& c : cases) {
        ChildProcess serve(PDT_TOOL_PATH, c.args, dir_, "serve-bad");
        // Each ends at once; starved of CPU one took over 20 s.
        EXPECT_EQ(serve.Wait(std::chrono::seconds(60)), 2) << c.message;
        EXPECT_THAT(serve.Err(), HasSubstr(c.message));
        EXPECT_EQ(serve.Out(), "");
    }
}

// The download options on the service's command line are the defaults of
// its downloads, as a shop would start it (pdt serve DEVICE --quantity-field
// 3); a request's body still overrides them. One record shows the same way
// in its event and in the records.
TEST_F(ServeCommand, CommandLineOptionsAreTheDefaultsOfItsDownloads) {
    fs::path csv = dir_ / "records.csv";
    std::ofstream(csv, std::ios::binary) << "4600000000015;milk;12\n"
                                         << "\xc7\xe0\xea\xe0\xe7;cp1251;7\n";
    auto simulator = StartSimulator({"--csv", csv.string(), "--repeat"});
    ASSERT_TRUE(StartServe(Tty(), {"--quantity-field", "3", "--encoding", "cp1251"}));
    EXPECT_THAT(Status(), HasSubstr("\"quantity_field\":3"));

    ASSERT_EQ(StartDownload().status, 201);
    EXPECT_EQ(Field(WaitForEnd("1"), "ending"), "\"complete\"");
    const std::string records = Request("GET", "/api/downloads/1/records").body;
    EXPECT_EQ(records,
              "[\n  {\"barcode\": \"4600000000015\", \"barcode_text\": \"4600000000015\", "
              "\"quantity\": 12},\n"
              "  {\"barcode\": \"\\u00c7\\u00e0\\u00ea\\u00e0\\u00e7\", \"barcode_hex\": "
              "\"c7e0eae0e7\", \"barcode_text\": \"Заказ\", \"quantity\": 7}\n]\n");
    const std::vector<Event> events =
        ParseEvents(Request("GET", "/api/downloads/1/events").body);
    ASSERT_EQ(events.size(), 5u);  // table, file, 2 records, end
    EXPECT_THAT(events[3].data,
                HasSubstr("\"index\":2,\"barcode\":\"\\u00c7\\u00e0\\u00ea\\u00e0\\u00e7\","
                          "\"barcode_hex\":\"c7e0eae0e7\",\"barcode_text\":\"Заказ\","
                          "\"quantity\":7,"));

    // The body wins over the command line.
    ASSERT_EQ(StartDownload(R"({"quantity-field": 2})").status, 201);
    const std::string second = WaitForEnd("2");
    EXPECT_EQ(Field(second, "bad_quantities"), "2");
    EXPECT_EQ(Field(second, "suggested_quantity_field"), "3");
    EXPECT_THAT(Request("GET", "/api/downloads/2/records?format=csv").body,
                HasSubstr("4600000000015,milk\r\n"));

    serve_->Signal(SIGTERM);
    EXPECT_EQ(serve_->Wait(), 0);
    simulator->Signal(SIGTERM);
    simulator->Wait();

    // A bad default stops the start, as on pdt receive's command line.
    ChildProcess bad(PDT_TOOL_PATH, {"serve", Tty(), "--quantity-field", "100"}, dir_, "bad");
    EXPECT_EQ(bad.Wait(), 2);
    EXPECT_THAT(bad.Err(), HasSubstr("--quantity-field: 100 is out of range"));
}

// A port already taken is refused (exit 3), even by a second service of the
// same user, which must not share it and take half the requests; its failed
// start leaves the first one's token file as it was.
TEST_F(ServeCommand, PortInUseIsRefusedAndTheFirstTokenFileKept) {
    ASSERT_TRUE(StartServe((dir_ / "no-tty").string()));
    const std::string before = ReadFile(dir_ / "token");
    ChildProcess second(
        PDT_TOOL_PATH,
        {"serve", (dir_ / "no-tty").string(), "--listen", "127.0.0.1:" + std::to_string(port_),
         "--token-file", (dir_ / "token").string()},
        dir_, "serve-second");
    EXPECT_EQ(second.Wait(), 3);
    EXPECT_THAT(second.Err(), HasSubstr("cannot listen on 127.0.0.1"));
    EXPECT_EQ(second.Out(), "");
    EXPECT_EQ(ReadFile(dir_ / "token"), before);
    EXPECT_EQ(Status().empty(), false);
}

// --open hands the desktop's opener (xdg-open) the page beside the token
// file, the user's alone, which sends the browser on to the login address:
// the token is on no command line, which other users can read. A clean end
// removes both files.
TEST_F(ServeCommand, OpenGivesTheBrowserAPageNotTheToken) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$0 $*\" > " << (dir_ / "opened").string()
                                    << "\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string path = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    const bool started = StartServe((dir_ / "no-tty").string(), {"--open"});
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir_ / "opened").size() > 1; }, std::chrono::seconds(10)));
    const fs::path page = dir_ / "token.html";
    EXPECT_EQ(ReadFile(dir_ / "opened"), (bin / "xdg-open").string() + " " + page.string() + "\n");
    EXPECT_THAT(ReadFile(page), HasSubstr("content=\"0;url=" + login_ + "\""));
    struct stat info {};
    ASSERT_EQ(stat(page.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    serve_->Signal(SIGTERM);
    EXPECT_EQ(serve_->Wait(), 0);
    EXPECT_FALSE(fs::exists(page));
    EXPECT_FALSE(fs::exists(dir_ / "token"));
}

// Started by a systemd unit (its standard output is the journal's stream,
// which JOURNAL_STREAM names), the service prints where the token file is
// instead of the login address: the journal is no file of the user's alone.
TEST_F(ServeCommand, UnderSystemdTheJournalGetsNoToken) {
    const fs::path out = dir_ / "journal.out";
    std::ofstream(out).close();
    struct stat info {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    setenv("JOURNAL_STREAM",
           (std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)).c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ChildProcess serve(PDT_TOOL_PATH, {"serve", (dir_ / "no-tty").string(), "--listen", "127.0.0.1:0"},
                       dir_, "journal");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("JOURNAL_STREAM");
    const std::string first = serve.ReadOutLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        first, match,
        std::regex("the login address is in (.*/pdt-serve-(\\d+)\\.token) \\(its second line\\); "
                   "(.*/pdt-serve-\\d+\\.html) opens it in a browser")))
        << first;
    const std::string token = ReadFile(match[1].str()).substr(0, 64);
    ASSERT_EQ(token.size(), 64u);
    port_ = std::stoi(match[2]);
    token_ = token;
    EXPECT_EQ(Request("GET", "/api/status").status, 200);
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Wait(), 0);
    EXPECT_EQ(serve.Out().find(token), std::string::npos) << serve.Out();
    EXPECT_EQ(serve.Err().find(token), std::string::npos) << serve.Err();
    // Not when the output went elsewhere, whatever the variable says.
    setenv("JOURNAL_STREAM", "1:1", 1);
    ChildProcess elsewhere(PDT_TOOL_PATH,
                           {"serve", (dir_ / "no-tty").string(), "--listen", "127.0.0.1:0",
                            "--token-file", (dir_ / "token").string()},
                           dir_, "elsewhere");
    unsetenv("JOURNAL_STREAM");
    EXPECT_THAT(elsewhere.ReadOutLine(), StartsWith("http://127.0.0.1:"));
}

// pdt serve --help names the token file where the service writes it.
TEST_F(ServeCommand, HelpNamesTheTokenFileTheServiceWrites) {
    ChildProcess help(PDT_TOOL_PATH, {"serve", "--help"}, dir_, "help");
    EXPECT_EQ(help.Wait(), 0);
    std::string text = help.Out();
    // The help's column wraps: its words alone.
    text = std::regex_replace(text, std::regex("\\s+"), " ");
    EXPECT_THAT(text, HasSubstr("The token file without --token-file, one per port: "
                                "$XDG_RUNTIME_DIR/pdt-serve-PORT.token, else "
                                "~/.cache/pdt-serve-PORT.token"));
    const char* home = std::getenv("HOME");
    const std::string homeBefore = home ? home : "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtimeBefore = runtime ? runtime : "";
    unsetenv("XDG_RUNTIME_DIR");
    setenv("HOME", dir_.c_str(), 1);
    ChildProcess serve(PDT_TOOL_PATH, {"serve", (dir_ / "no-tty").string(), "--listen", "127.0.0.1:0"},
                       dir_, "serve-home");
    setenv("HOME", homeBefore.c_str(), 1);
    if (runtime) setenv("XDG_RUNTIME_DIR", runtimeBefore.c_str(), 1);
    std::smatch match;
    const std::string login = serve.ReadOutLine();
    ASSERT_TRUE(std::regex_match(login, match, std::regex("http://127\\.0\\.0\\.1:(\\d+)/.*")));
    EXPECT_TRUE(fs::exists(dir_ / ".cache" / ("pdt-serve-" + match[1].str() + ".token")));
}

// Without --token-file, each port has a file of its own in $XDG_RUNTIME_DIR.
TEST_F(ServeCommand, EachPortHasATokenFileOfItsOwn) {
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ChildProcess serve(PDT_TOOL_PATH, {"serve", (dir_ / "no-tty").string(), "--listen", "127.0.0.1:0"},
                       dir_, "serve-default");
    unsetenv("XDG_RUNTIME_DIR");
    const std::string login = serve.ReadOutLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(login, match, std::regex("http://127\\.0\\.0\\.1:(\\d+)/\\?token=(\\w+)")))
        << login;
    EXPECT_EQ(ReadFile(dir_ / ("pdt-serve-" + match[1].str() + ".token")),
              match[2].str() + "\n" + login + "\n");
}

// A client that floods its request head or sends a huge chunked body is
// refused as soon as it passes the limit, and the service keeps no memory of
// it.
TEST_F(ServeCommand, HeaderFloodsAndChunkedBodiesAreCutOffAndMemoryStaysFlat) {
    ASSERT_TRUE(StartServe((dir_ / "no-tty").string()));
    EXPECT_EQ(Status().empty(), false);
    const long before = serve_->ResidentKiB();
    std::string flood = "GET /api/status HTTP/1.1\r\nHost: " + Host() + "\r\n";
    for (int i = 0; i < 10000; ++i) flood += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'a') + "\r\n";
    flood += "\r\n";
    for (int round = 0; round < 20; ++round) {
        Connection connection(port_);
        connection.Send(flood);  // the service may stop reading early
        const Reply reply = ParseReply(connection.ReadAll());
        ASSERT_EQ(reply.status, 431) << "round " << round << ": " << reply.body;
    }
    const long after = serve_->ResidentKiB();
    std::printf("RSS before the header floods %ld KiB, after 20 of 10,000 lines %ld KiB\n", before,
                after);
    if (PDT_MEMORY_MEASURED) {
        EXPECT_LT(after - before, 4 * 1024);
    }

    // Header lines over the count, each small.
    std::string many = "GET /api/status HTTP/1.1\r\nHost: " + Host() + "\r\n";
    for (int i = 0; i < 120; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
    Connection manyLines(port_);
    manyLines.Send(many + "\r\n");
    EXPECT_EQ(ParseReply(manyLines.ReadAll()).status, 431);

    // 1 MiB in chunks, announced nowhere: 413 like a body with its length.
    std::string chunked = "POST /api/downloads HTTP/1.1\r\nHost: " + Host() + "\r\n" +
                          TokenHeader() + "Transfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 16; ++i) chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    chunked += "0\r\n\r\n";
    Connection body(port_);
    body.Send(chunked);
    const Reply tooLarge = ParseReply(body.ReadAll());
    EXPECT_EQ(tooLarge.status, 413) << tooLarge.body;
    // The service stops reading at the cap: 64 MiB more cannot all be sent
    // (were it read to the end, it would all be held in memory first).
    std::string huge = "POST /api/downloads HTTP/1.1\r\nHost: " + Host() + "\r\n" +
                       TokenHeader() + "Transfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 1024; ++i) huge += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    Connection hugeBody(port_);
    EXPECT_FALSE(hugeBody.Send(huge + "0\r\n\r\n"));
    // A chunked body within the cap still starts a download.
    Connection small(port_);
    small.Send("POST /api/downloads HTTP/1.1\r\nHost: " + Host() + "\r\n" + TokenHeader() +
               "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
    EXPECT_EQ(ParseReply(small.ReadAll()).status, 201);
    EXPECT_THAT(Status(), HasSubstr("\"download\":\"1\""));
}

// Clients that connect and say nothing, or drip their head a line at a
// time, more of them than the service has connections: a new request still
// gets its answer at once (the oldest waiting connection makes room), and a
// dripping one is ended after its deadline.
TEST_F(ServeCommand, IdleAndDrippingClientsDoNotKeepOthersOut) {
    ASSERT_TRUE(StartServe((dir_ / "no-tty").string()));
    std::vector<std::unique_ptr<Connection>> idle, dripping;
    for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<Connection>(port_));
    for (int i = 0; i < 100; ++i) {
        dripping.push_back(std::make_unique<Connection>(port_));
        dripping.back()->Send("GET /api/status HTTP/1.1\r\n");
    }
    for (int round = 0; round < 3; ++round) {
        for (auto& connection : dripping) connection->Send("X-Drip: 1\r\n");
        const auto start = std::chrono::steady_clock::now();
        const Reply status = Request("GET", "/api/status");
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        // A full service with no room made answers 503 at once: a 200 is room
        // made. The time is the machine's share for the service: about 15 ms;
        // pinned to one core at nice 19 beside two busy loops 2 to 15 s.
        EXPECT_EQ(status.status, 200) << status.body;
        std::printf("status beside 300 idle and 100 dripping clients: %.1f ms\n", ms);
    }
    // A dripping client that got its place is ended at its deadline: 408, or
    // closed when a newer one took its place.
    Connection late(port_);
    late.Send("GET /api/status HTTP/1.1\r\n");
    const std::string answer = late.ReadAll(std::chrono::seconds(15));
    EXPECT_TRUE(answer.empty() || ParseReply(answer).status == 408) << answer;
}

// Requests with long paths and no token, such as a preflight needs none:
// refused with 414 before anything routes them (a pattern match over such a
// path once took megabytes of stack and of memory per request), and the
// service keeps no memory of them. A path just within the limit is routed
// and answered as any other, with no more memory.
TEST_F(ServeCommand, LongPathsAreRefusedBeforeRoutingAndMemoryStaysFlat) {
    ASSERT_TRUE(StartServe((dir_ / "no-tty").string()));
    // Short requests first: each worker's first request takes some of its
    // stack and of the allocator, whatever the request.
    for (int i = 0; i < 300; ++i) Anonymous("OPTIONS", "/");
    const long before = serve_->ResidentKiB();
    const struct {
        size_t length;
        int requests;
        int status;
    } rounds[] = {{8150, 300, 414}, {1025, 50, 414}, {1024, 50, 204}};
    for (const auto& round : rounds) {
        const std::string path = "/" + std::string(round.length - 1, 'a');
        int unlike = 0;
        Reply reply;
        for (int i = 0; i < round.requests; ++i) {
            reply = Anonymous("OPTIONS", path);
            // The gate's own answers carry what every answer does.
            if (reply.status != round.status || reply.Header("x-frame-options") != "DENY" ||
                reply.Header("x-content-type-options") != "nosniff") {
                ++unlike;
            }
        }
        EXPECT_EQ(unlike, 0) << round.length << ": the last answer " << reply.status << " "
                             << reply.body;
    }
    EXPECT_EQ(Anonymous("GET", "/" + std::string(2000, 'a') + "/../x").status, 414);
    const long after = serve_->ResidentKiB();
    std::printf("RSS before 400 long paths %ld KiB, after %ld KiB\n", before, after);
    if (PDT_MEMORY_MEASURED) {
        EXPECT_LT(after - before, 4 * 1024);
    }
    EXPECT_THAT(Status(), HasSubstr("\"state\":\"idle\""));
}

// Cookies do not tell ports apart: a page on another port of 127.0.0.1 may
// plant a cookie of the same name (Path=/api, so that it comes first), and
// its forms carry the real one. Neither locks the user out or acts for it.
TEST_F(ServeCommand, PlantedCookiesDoNotLockOutAndFormsCannotActWithTheCookie) {
    ASSERT_TRUE(StartServe((dir_ / "no-tty").string()));
    const std::string cookie = LogIn();  // "Cookie: pdt_session_PORT=KEY\r\n"
    const std::string pair = cookie.substr(8, cookie.size() - 10);
    const std::string name = "pdt_session_" + std::to_string(port_);
    const std::string planted = "Cookie: " + name + "=planted; " + pair + "\r\n";
    EXPECT_EQ(Anonymous("GET", "/api/status", planted).status, 200);
    EXPECT_EQ(Anonymous("GET", "/api/status",
                        "Cookie: " + name + "=planted\r\nCookie: other=1; " + pair + "\r\n")
                  .status,
              200);
    EXPECT_EQ(Anonymous("GET", "/api/status", "Cookie: " + name + "=planted\r\n").status, 401);

    // What a form sends: no header of its own, a form's content types.
    for (const std::string type :
         {"", "Content-Type: application/x-www-form-urlencoded\r\n", "Content-Type: text/plain\r\n",
          "Content-Type: multipart/form-data; boundary=b\r\n"}) {
        const Reply refused = Anonymous("POST", "/api/downloads", planted + type, "{}");
        EXPECT_EQ(refused.status, 403) << type;
        EXPECT_THAT(Field(refused.body, "detail"),
                    HasSubstr("must send Content-Type: application/json or X-Requested-With"));
    }
    EXPECT_EQ(Anonymous("POST", "/api/downloads/1/cancel", planted).status, 403);
    EXPECT_THAT(Status(), HasSubstr("\"download\":null"));
    // What a page's fetch sends, which a form cannot.
    EXPECT_EQ(Anonymous("POST", "/api/downloads",
                        planted + "Content-Type: application/json; charset=utf-8\r\n", "{}")
                  .status,
              201);
    WaitForEnd("1");
    EXPECT_EQ(Anonymous("POST", "/api/downloads", planted + "X-Requested-With: pdt-page\r\n", "")
                  .status,
              201);
}

// Clients with the token that send whole heads and then drip their bodies,
// more of them than the service has connections: a new request still gets
// its answer (the oldest connection still waiting for its body makes room).
TEST_F(ServeCommand, DrippingBodiesDoNotKeepOthersOut) {
    ASSERT_TRUE(StartServe((dir_ / "no-tty").string()));
    const std::string head = "POST /api/downloads HTTP/1.1\r\nHost: " + Host() + "\r\n" +
                             TokenHeader() + "Content-Type: application/json\r\n";
    std::vector<std::unique_ptr<Connection>> dripping;
    for (int i = 0; i < 100; ++i) {
        dripping.push_back(std::make_unique<Connection>(port_));
        dripping.back()->Send(head + "Content-Length: 100\r\n\r\n{");
    }
    Connection chunked(port_);
    chunked.Send(head + "Transfer-Encoding: chunked\r\n\r\n40\r\n{");
    for (int round = 0; round < 3; ++round) {
        for (auto& connection : dripping) connection->Send(" ");
        const Reply status = Request("GET", "/api/status");
        EXPECT_EQ(status.status, 200) << status.body;
    }
    EXPECT_THAT(Status(), HasSubstr("\"download\":null"));
    // A body's deadline ending its connection: GatedServerTest, with short limits.
}

// pdt serve --install DEVICE keeps the download options and --allow-origin
// for the systemd unit's instance (a drop-in that replaces its command, --ini
// with its whole path) and says what it stored; --uninstall DEVICE removes it.
TEST_F(ServeCommand, InstallKeepsTheOptionsForTheSystemdUnit) {
    std::ofstream(dir_ / "Driver_.ini") << "[PDT]\nc_CountFldNum=3\n";
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    // Relative to where it is given; the unit starts elsewhere.
    const std::string relative = fs::relative(dir_ / "Driver_.ini").string();
    ChildProcess install(PDT_TOOL_PATH,
                         {"serve", "--install", "/dev/serial/by-id/usb-FTDI_A-if00", "--ini",
                          relative, "--quantity-field", "3", "--encoding", "cp1251",
                          "--allow-origin", "https://Shop.example", "--wait"},
                         dir_, "install");
    const int code = install.Wait();
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(code, 0) << install.Err();
    const std::string unit = "pdt-serve@serial-by\\x2did-usb\\x2dFTDI_A\\x2dif00.service";
    const fs::path dropIn = dir_ / "systemd" / "user" / (unit + ".d") / "options.conf";
    const std::string ini = (dir_ / "Driver_.ini").string();
    EXPECT_THAT(ReadFile(dropIn),
                HasSubstr("[Service]\nExecStart=\nExecStart=\"" + std::string(PDT_TOOL_PATH) +
                          "\" serve /dev/%I \"--wait\" \"--ini=" + ini +
                          "\" \"--quantity-field=3\" \"--encoding=cp1251\" "
                          "\"--allow-origin=https://shop.example\"\n"));
    EXPECT_THAT(install.Err(),
                HasSubstr(unit + " runs pdt serve /dev/serial/by-id/usb-FTDI_A-if00 --wait --ini=" +
                          ini + " --quantity-field=3 --encoding=cp1251 "
                                "--allow-origin=https://shop.example (stored in " +
                          dropIn.string() + ")"));
    EXPECT_THAT(install.Err(), HasSubstr("systemctl --user enable --now " + unit));

    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    ChildProcess remove(PDT_TOOL_PATH, {"serve", "--uninstall", "/dev/serial/by-id/usb-FTDI_A-if00"},
                        dir_, "uninstall");
    EXPECT_EQ(remove.Wait(), 0);
    ChildProcess plain(PDT_TOOL_PATH, {"serve", "--install", "ttyUSB0"}, dir_, "plain");
    EXPECT_EQ(plain.Wait(), 0);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_FALSE(fs::exists(dropIn.parent_path()));
    EXPECT_THAT(plain.Err(), HasSubstr("pdt-serve@ttyUSB0.service runs pdt serve /dev/ttyUSB0 "
                                       "with no download options"));
}

// A terminal played by the test on a pty of its own.
class ServeScriptedTerminal : public ServeCommand {
  protected:
    ScriptedPty pty_;
};

TEST_F(ServeScriptedTerminal, SilentTerminalEndsWithItsReason) {
    ASSERT_TRUE(StartServe(pty_.Path()));
    ASSERT_EQ(StartDownload(R"({"timeout": 1})").status, 201);
    EXPECT_EQ(pty_.NextByte(), 0x05);  // ENQ, then nothing comes back
    const std::string download = WaitForEnd("1");
    EXPECT_EQ(Field(download, "ending"), "\"timed out\"");
    // Never answered (the page tells it from "stopped answering"), with what to check.
    EXPECT_EQ(Field(download, "answered"), "false");
    EXPECT_THAT(Field(download, "message"),
                HasSubstr("no terminal answered in 1 s (--timeout): put the terminal in its cradle"));
    EXPECT_EQ(Request("GET", "/api/downloads/1/records").body, "[]\n");
}

// Event streams are bounded: past the limit a new one is refused at once,
// and the status still answers. SIGTERM then ends the service promptly
// whatever its clients hold.
TEST_F(ServeScriptedTerminal, EventStreamsAreBoundedAndSigtermEndsWhatClientsHold) {
    ASSERT_TRUE(StartServe(pty_.Path()));
    ASSERT_EQ(StartDownload(R"({"wait": true})").status, 201);
    ASSERT_EQ(pty_.NextByte(), 0x05);
    std::vector<std::unique_ptr<Connection>> streams;
    for (int i = 0; i < 32; ++i) {
        streams.push_back(std::make_unique<Connection>(port_));
        ASSERT_TRUE(OpenStream(*streams.back(), "1"));
        ASSERT_TRUE(streams.back()->ReadHead()) << i;
        ASSERT_THAT(streams.back()->Head(), StartsWith("HTTP/1.1 200")) << i;
    }
    const Reply refused = Request("GET", "/api/downloads/1/events");
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_THAT(Status(), HasSubstr("\"state\":\"waiting\""));
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<Connection>(port_));
    EXPECT_THAT(Status(), HasSubstr("\"state\":\"waiting\""));

    const auto start = std::chrono::steady_clock::now();
    serve_->Signal(SIGTERM);
    EXPECT_EQ(serve_->Wait(std::chrono::seconds(5)), 0);
    std::printf("SIGTERM to exit with 32 streams and 100 idle connections: %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
}

// SIGTERM during a download: ESC to the terminal, the port closed, exit 0,
// even with an event stream open.
TEST_F(ServeScriptedTerminal, TerminateCancelsTheDownloadAndExitsZero) {
    ASSERT_TRUE(StartServe(pty_.Path()));
    ASSERT_EQ(StartDownload().status, 201);
    ASSERT_EQ(pty_.NextByte(), 0x05);
    Connection stream(port_);
    ASSERT_TRUE(OpenStream(stream, "1"));
    EXPECT_THAT(Status(), HasSubstr("\"state\":\"waiting\""));
    serve_->Signal(SIGTERM);
    EXPECT_EQ(pty_.NextByte(), 0x1B);  // ESC
    EXPECT_EQ(serve_->Wait(std::chrono::seconds(10)), 0);
    EXPECT_THAT(serve_->Err(), HasSubstr("download 1: end, interrupted"));
}

}  // namespace
}  // namespace pdt::testing
