// The connection gate of pdt serve in this process, with small limits: its
// own answers (400, 408, 414, 431, 503) carry the headers every answer
// carries, a body that does not come whole in time ends its connection, and
// a connection waiting for its body makes room for a new one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "serve/gated_server.h"
#include "support/child_process.h"

namespace pdt::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Answers "ok"; GET /block waits until the test lets it go.
class TestHandler : public cli::RequestHandler {
  public:
    bool Admit(const cli::HttpRequest&, httplib::Response&) override { return true; }
    void Handle(const cli::HttpRequest& request, httplib::Response& res) override {
        if (request.path == "/block") {
            std::unique_lock lock(mutex_);
            ++blocked_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        res.set_content("ok " + request.body, "text/plain");
    }
    void Answered(const cli::HttpRequest&, int, double) override {}
    void Refused(int, const std::string&) override {}

    void WaitBlocked(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return blocked_ >= count; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int blocked_ = 0;
    bool released_ = false;
};

class Client {
  public:
    explicit Client(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~Client() { close(fd_); }
    void Send(const std::string& text) { send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    // What comes until the gate closes the connection.
    std::string ReadAll() {
        std::string text;
        char buffer[4096];
        for (;;) {
            pollfd pfd{fd_, POLLIN, 0};
            if (poll(&pfd, 1, 10000) != 1) break;
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

    int Socket() const { return fd_; }

  private:
    int fd_;
};

class GatedServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cli::GateSettings settings;
        settings.limits.maxConnections = 2;
        settings.limits.maxHeadBytes = 4096;
        settings.limits.maxHeadLines = 10;
        // Short, yet long enough for a whole request on a loaded machine.
        settings.limits.headDeadline = std::chrono::milliseconds(1000);
        settings.limits.requestDeadline = std::chrono::milliseconds(2000);
        settings.maxBody = 100;
        settings.workers = 6;
        settings.workerStack = 256 * 1024;
        settings.headers = {{"X-Frame-Options", "DENY"}, {"X-Content-Type-Options", "nosniff"}};
        server_ = std::make_unique<cli::GatedServer>(settings, handler_);
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        listener_ = std::thread([this] { server_->listen_after_bind(); });
        ASSERT_TRUE(WaitFor([this] { return server_->is_running(); }, std::chrono::seconds(10)));
    }
    void TearDown() override {
        handler_.Release();
        server_->CloseConnections();
        server_->stop();
        listener_.join();
    }

    // The answer to `text` on a connection of its own.
    std::string Exchange(const std::string& text) {
        Client client(port_);
        client.Send(text);
        return client.ReadAll();
    }

    TestHandler handler_;
    std::unique_ptr<cli::GatedServer> server_;
    std::thread listener_;
    int port_ = 0;
};

// Every answer the gate writes itself has the headers of every answer.
TEST_F(GatedServerTest, TheGatesOwnAnswersCarryTheHeaders) {
    const struct {
        std::string what;
        std::string request;
        std::string status;
    } cases[] = {
        {"a head too large", "GET / HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n", "431"},
        {"too many lines", "GET / HTTP/1.1\r\n" + std::string(11, 'X') + ": 1\r\n" +
                               [] {
                                   std::string lines;
                                   for (int i = 0; i < 11; ++i) lines += "X: 1\r\n";
                                   return lines;
                               }() + "\r\n",
         "431"},
        {"a long path", "GET /" + std::string(1100, 'a') + " HTTP/1.1\r\n\r\n", "414"},
        {"no request", "BAD\r\n\r\n", "400"},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", "400"},
        {"a head that does not come whole", "GET / HTTP/1.1\r\n", "408"},
        {"a body that does not come whole", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n{", "408"},
        {"a body too large", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", "413"},
        {"chunks too large", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n", "413"},
    };
    for (const auto& c : cases) {
        const std::string answer = Exchange(c.request);
        EXPECT_THAT(answer, StartsWith("HTTP/1.1 " + c.status)) << c.what;
        EXPECT_THAT(answer, HasSubstr("\r\nX-Frame-Options: DENY\r\n")) << c.what;
        EXPECT_THAT(answer, HasSubstr("\r\nX-Content-Type-Options: nosniff\r\n")) << c.what;
    }
    EXPECT_THAT(Exchange("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"),
                HasSubstr("ok ab"));

    // Both connections served and held: the next one is refused at once.
    Client first(port_), second(port_);
    first.Send("GET /block HTTP/1.1\r\n\r\n");
    second.Send("GET /block HTTP/1.1\r\n\r\n");
    handler_.WaitBlocked(2);
    const std::string busy = Exchange("GET / HTTP/1.1\r\n\r\n");
    EXPECT_THAT(busy, StartsWith("HTTP/1.1 503"));
    EXPECT_THAT(busy, HasSubstr("\r\nX-Frame-Options: DENY\r\n"));
    handler_.Release();
    EXPECT_THAT(first.ReadAll(), HasSubstr("ok "));
}

// A client that waits to be asked for its body (curl, past 1 KiB) is asked.
TEST_F(GatedServerTest, AClientThatWaitsForTheGoAheadIsAsked) {
    Client client(port_);
    client.Send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    std::string answer;
    char c;
    while (answer.find("\r\n\r\n") == std::string::npos && read(client.Socket(), &c, 1) == 1) {
        answer += c;
    }
    EXPECT_EQ(answer, "HTTP/1.1 100 Continue\r\n\r\n");
    client.Send("ab");
    EXPECT_THAT(client.ReadAll(), HasSubstr("ok ab"));
}

// A connection whose body drips makes room for a new one, as one whose head
// drips does; a served one does not.
TEST_F(GatedServerTest, AConnectionWaitingForItsBodyMakesRoom) {
    Client served(port_);
    served.Send("GET /block HTTP/1.1\r\n\r\n");
    handler_.WaitBlocked(1);
    Client dripping(port_);
    dripping.Send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n{");
    // Each connection is taken into the table on a worker of its own: the
    // new one must come after the dripping one, or it would be the one to go.
    ASSERT_TRUE(WaitFor([this] { return server_->OpenConnections() == 2; },
                        std::chrono::seconds(10)));
    // The table is full; the dripping connection goes for the new one.
    EXPECT_THAT(Exchange("GET / HTTP/1.1\r\n\r\n"), StartsWith("HTTP/1.1 200"));
    EXPECT_EQ(dripping.ReadAll(), "");
    handler_.Release();
    EXPECT_THAT(served.ReadAll(), StartsWith("HTTP/1.1 200"));
}

}  // namespace
}  // namespace pdt::testing
