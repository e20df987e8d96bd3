// `pdt receive`, `pdt watch` and the downloads of `pdt serve` when the USB
// adapter is pulled, wherever in the download: they end at once, keep the
// records received and say the device went away; a Ctrl-C right after the
// pull ends them at once too. The pull is a write that fails with EIO (the
// tests' LD_PRELOAD library, tests/support/posix/pulled_adapter.c), at the
// reply to a chosen frame, the way a vanished adapter's writes fail; or the
// other side of the pty going away while the tool waits for a terminal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim_records.h"
#include "support/child_process.h"

namespace pdt::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kExitPortFailed = 3, kExitIncomplete = 4, kExitInterrupted = 130;
// Measured at about a tenth of a second; the bound leaves room for a loaded
// machine and still tells an end from a hang (the time-out is 60 s).
constexpr auto kEndsWithin = 5s;

// The records' barcodes as the CSV the tools write has them.
std::vector<std::string> Barcodes(const std::string& csv) {
    std::vector<std::string> barcodes;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) barcodes.push_back(line.substr(0, line.find(',')));
    return barcodes;
}

std::vector<std::string> FirstBarcodes(size_t count) {
    std::vector<std::string> barcodes;
    for (const sim::Record& record : sim::GenerateRecords(count)) barcodes.push_back(record[0]);
    return barcodes;
}

// One pull: at the write of the ACK with this number (from 1), and the
// records complete by then. The 1st ACK answers the header, the 2nd the file
// name, the k-th (k > 2) field frame k - 2; a record has three fields.
struct Pull {
    const char* where;
    int ack;
    size_t records;
};

const Pull kPulls[] = {
    {"the header's ACK", 1, 0},
    {"the first field's ACK", 3, 0},
    {"the 10th ACK", 10, 2},
    {"the 40th ACK", 40, 12},
};

class PulledAdapter : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/pdt-pulled.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        link_ = dir_ / "line";
        mark_ = dir_ / "pulled";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::unique_ptr<ChildProcess> StartTerminal(std::vector<std::string> args) {
        fs::remove(link_);
        args.insert(args.begin(), "simulate");
        args.insert(args.end(), {"--link", link_.string()});
        auto terminal = std::make_unique<ChildProcess>(PDT_TOOL, args, dir_, "terminal");
        EXPECT_TRUE(WaitForPath(link_, 10s)) << terminal->Err();
        return terminal;
    }

    // `pdt args...` with the adapter pulled at the `ack`-th ACK it writes.
    std::unique_ptr<ChildProcess> StartPulled(int ack, const std::vector<std::string>& args,
                                              const std::string& name) {
        fs::remove(mark_);
        std::vector<std::string> command = {
            std::string("LD_PRELOAD=") + PDT_PULLED_ADAPTER, "PDT_PULL_AT_ACK=" + std::to_string(ack),
            "PDT_PULL_MARK=" + mark_.string(), PDT_TOOL};
        command.insert(command.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>("/usr/bin/env", command, dir_, name);
    }

    // Waits for the pull, then, after a Ctrl-C when asked, for the end: the
    // exit code, and the time from the pull to the end in `took`.
    int EndAfterThePull(ChildProcess& tool, bool interrupt, Clock::duration& took) {
        EXPECT_TRUE(WaitForPath(mark_, 20s)) << "never pulled: " << tool.Err();
        const auto pulled = Clock::now();
        if (interrupt) tool.Signal(SIGINT);
        const int code = tool.Wait(30s);
        took = Clock::now() - pulled;
        std::printf("    ended %lld ms after the pull\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        return code;
    }

    fs::path dir_;
    fs::path link_;
    fs::path mark_;
};

TEST_F(PulledAdapter, ReceiveEndsAtOnceWithTheRecordsReceived) {
    for (const bool interrupt : {false, true}) {
        for (const Pull& pull : kPulls) {
            SCOPED_TRACE(std::string(pull.where) + (interrupt ? ", then Ctrl-C" : ""));
            auto terminal = StartTerminal({"--records", "50"});
            auto receive = StartPulled(pull.ack,
                                       {"receive", link_.string(), "--quantity-field", "3",
                                        "--progress", "lines"},
                                       "receive");
            Clock::duration took{};
            const int code = EndAfterThePull(*receive, interrupt, took);
            EXPECT_LT(took, kEndsWithin);
            if (interrupt) {
                // The Ctrl-C may come before or after the exchange has seen the loss.
                EXPECT_TRUE(code == kExitIncomplete || code == kExitInterrupted) << code;
            } else {
                EXPECT_EQ(code, kExitIncomplete) << receive->Err();
                EXPECT_NE(receive->Err().find("the device went away"), std::string::npos)
                    << receive->Err();
            }
            EXPECT_EQ(Barcodes(receive->Out()), FirstBarcodes(pull.records));
        }
    }
}

// The other side of the line goes while the tool waits for a terminal.
TEST_F(PulledAdapter, ReceiveWaitingForATerminalEndsAtOnce) {
    const fs::path heard = dir_ / "terminal.txt";
    auto terminal = StartTerminal(
        {"--records", "5", "--ignore-enqs", "1000", "--transcript", heard.string()});
    ChildProcess receive(PDT_TOOL, {"receive", link_.string(), "--wait", "--progress", "lines"},
                         dir_, "receive");
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(heard).find("not in the cradle yet") != std::string::npos; }, 20s))
        << "the tool's ENQ never came";
    const auto pulled = Clock::now();
    terminal->Signal(SIGKILL);
    EXPECT_EQ(receive.Wait(30s), kExitIncomplete) << receive.Err();
    EXPECT_LT(Clock::now() - pulled, kEndsWithin);
    EXPECT_NE(receive.Err().find("the device went away"), std::string::npos) << receive.Err();
}

TEST_F(PulledAdapter, WatchEndsAtOnceAndWritesThePartialDownload) {
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "then Ctrl-C" : "alone");
        auto terminal = StartTerminal({"--records", "50", "--repeat"});
        const fs::path pattern = dir_ / (interrupt ? "stock-b.csv" : "stock-a.csv");
        auto watch = StartPulled(10,
                                 {"watch", link_.string(), "-o", pattern.string(),
                                  "--quantity-field", "3", "--progress", "none"},
                                 "watch");
        Clock::duration took{};
        const int code = EndAfterThePull(*watch, interrupt, took);
        EXPECT_LT(took, kEndsWithin);
        const fs::path partial = dir_ / (interrupt ? "stock-b.partial.csv" : "stock-a.partial.csv");
        if (interrupt) {
            EXPECT_TRUE(code == kExitPortFailed || code == kExitInterrupted) << code;
        } else {
            EXPECT_EQ(code, kExitPortFailed) << watch->Err();
            EXPECT_NE(watch->Err().find("the device went away"), std::string::npos)
                << watch->Err();
        }
        ASSERT_TRUE(fs::exists(partial)) << watch->Out();
        EXPECT_EQ(Barcodes(ReadFile(partial)), FirstBarcodes(2));
    }
}

// The service's API over a socket, as far as a download needs it.
class Service {
  public:
    Service(int port, std::string token) : port_(port), token_(std::move(token)) {}

    std::string Request(const std::string& method, const std::string& target,
                        const std::string& body = "") {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reply;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(port_) + "\r\nX-PDT-Token: " + token_ +
                                     "\r\nConnection: close\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body;
            if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(text.size())) {
                char buffer[4096];
                pollfd pfd{fd, POLLIN, 0};
                while (poll(&pfd, 1, 10000) == 1) {
                    const ssize_t n = read(fd, buffer, sizeof buffer);
                    if (n <= 0) break;
                    reply.append(buffer, static_cast<size_t>(n));
                }
            }
        }
        close(fd);
        const size_t body_at = reply.find("\r\n\r\n");
        return body_at == std::string::npos ? std::string() : reply.substr(body_at + 4);
    }

  private:
    int port_;
    std::string token_;
};

std::string Field(const std::string& json, const std::string& name) {
    const std::regex pattern("\"" + name + "\":(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}]*)");
    std::smatch match;
    return std::regex_search(json, match, pattern) ? match[1].str() : "<absent>";
}

// A download of the bridge: it ends as "device lost" at once, with its
// records, and says why; the service goes on.
TEST_F(PulledAdapter, ServeDownloadEndsAtOnceWithTheRecordsReceived) {
    auto terminal = StartTerminal({"--records", "50", "--repeat"});
    auto serve = StartPulled(10,
                             {"serve", "--device", link_.string(), "--listen", "127.0.0.1:0",
                              "--token-file", (dir_ / "token").string()},
                             "serve");
    std::smatch match;
    const std::string login = serve->ReadOutLine();
    static const std::regex address("http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]{64})");
    ASSERT_TRUE(std::regex_match(login, match, address)) << login << serve->Err();
    Service service(std::stoi(match[1]), match[2]);
    const std::string started =
        service.Request("POST", "/api/downloads", R"({"quantity-field": 3})");
    ASSERT_EQ(Field(started, "id"), "\"1\"") << started;
    ASSERT_TRUE(WaitForPath(mark_, 20s)) << serve->Err();
    const auto pulled = Clock::now();
    std::string download;
    ASSERT_TRUE(WaitFor(
        [&] {
            download = service.Request("GET", "/api/downloads/1");
            return Field(download, "state") == "\"ended\"";
        },
        30s))
        << download;
    EXPECT_LT(Clock::now() - pulled, kEndsWithin);
    EXPECT_EQ(Field(download, "ending"), "\"device lost\"") << download;
    EXPECT_NE(Field(download, "message").find("the device went away"), std::string::npos)
        << download;
    EXPECT_EQ(Field(download, "received"), "2");
    const std::string records = service.Request("GET", "/api/downloads/1/records?format=csv");
    EXPECT_EQ(Barcodes(records), FirstBarcodes(2));
    EXPECT_TRUE(serve->Running());
    serve->Signal(SIGTERM);
    EXPECT_EQ(serve->Wait(10s), 0);
}

}  // namespace
}  // namespace pdt::testing
