// Feeds a raw request to what `pdt serve` reads before it judges a request
// and after: the head's parser (the target's bound, the Host, Origin, Cookie
// and token headers), the body's framing and chunks, the guard's verdict, the
// route and the query, and the JSON body of a download's options read into
// pdt receive's options. Checks that nothing is admitted without the token or
// the session cookie, that a request acting with the cookie alone carries a
// header no form can send, that chunks decode alike in any pieces, and that
// whatever the body holds only the allowed options reach a download.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/options/download_options.h"
#include "serve/api_json.h"
#include "serve/api_route.h"
#include "serve/http_request.h"
#include "serve/request_guard.h"

namespace {

using namespace pdt::cli;

// The seeds hold these, so that mutations reach what lies past the guard.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kSession =
    "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
constexpr std::string_view kCookie = "pdt_session_8642";
constexpr size_t kMaxHead = 16 * 1024;  // the gate's bound

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsChanging(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// The head's end as the gate finds it: a blank line after CRLF or a bare LF.
size_t HeadEnd(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        if ((i >= 1 && text[i - 1] == '\n') || (i >= 2 && text[i - 1] == '\r' && text[i - 2] == '\n')) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The body as the gate would read it from `rest`, chunks fed in two pieces
// split at `split`; nothing when it is refused or not whole.
std::optional<std::string> ReadBody(const BodyFraming& framing, std::string_view rest,
                                    size_t split) {
    if (framing.kind == BodyFraming::Kind::kNone) return std::string();
    if (framing.kind == BodyFraming::Kind::kLength) {
        if (framing.length > RequestGuard::kMaxBody || rest.size() < framing.length) {
            return std::nullopt;
        }
        return std::string(rest.substr(0, framing.length));
    }
    std::string whole, pieces;
    size_t used = 0;
    ChunkedDecoder once(RequestGuard::kMaxBody);
    const auto state = once.Feed(rest, whole, used);
    const size_t usedOnce = used;
    ChunkedDecoder twice(RequestGuard::kMaxBody);
    split = std::min(split, rest.size());
    auto second = twice.Feed(rest.substr(0, split), pieces, used);
    size_t usedTwice = used;
    if (second == ChunkedDecoder::State::kMore) {
        second = twice.Feed(rest.substr(split), pieces, used);
        usedTwice += used;
    }
    // In pieces as at once: the same state, body and bytes taken.
    Check(second == state);
    Check(pieces == whole);
    Check(usedTwice == usedOnce);
    Check(whole.size() <= RequestGuard::kMaxBody);
    if (state != ChunkedDecoder::State::kDone) return std::nullopt;
    return whole;
}

void JudgeAndRoute(const HttpRequest& request, const RequestGuard& guard) {
    const RequestFacts facts = ReadFacts(request, kCookie);
    const auto refusal = guard.Check(facts);
    if (!refusal) {
        const bool byToken = facts.token == kToken ||
                             (facts.loginToken == kToken && request.path == "/");
        bool byCookie = false;
        for (const std::string& value : facts.cookies) byCookie = byCookie || value == kSession;
        Check(request.method == "OPTIONS" || byToken || byCookie);
        Check(!IsChanging(request.method) || byToken || facts.notAForm);
        Check(facts.bodySize <= RequestGuard::kMaxBody);
        Check(facts.host.has_value() && guard.HostMatches(*facts.host));
        Check(!PathClimbs(request.target));
    } else {
        Check(refusal->status == 400 || refusal->status == 401 || refusal->status == 403 ||
              refusal->status == 413);
    }
    const ApiRoute route = RouteOf(request.path);
    Check((route.kind == ApiRoute::Kind::kPage) == (request.path == "/"));
    Check(route.id >= 0 && route.id <= 999999999);
    (void)request.Param("format");
    (void)request.Param("token");
    if (const auto origin = facts.origin) {
        std::string problem;
        if (const auto parsed = ParseOrigin(*origin, problem)) {
            std::string again;
            Check(ParseOrigin(*parsed, again) == parsed);
        } else {
            Check(!problem.empty());
        }
    }
    if (const auto last = request.Header("Last-Event-ID")) (void)ParseEventId(*last);
}

// The body of a download's start: only the allowed options reach the
// download's command line, and a bad one is refused with a message.
void ReadOptions(const std::string& body) {
    std::vector<std::string> args;
    try {
        args = DownloadArguments(body);
    } catch (const BodyError& error) {
        Check(*error.what() != '\0');
        return;
    }
    for (const std::string& arg : args) {
        Check(arg.rfind("--", 0) == 0);
        const OptionEntry* entry = ReceiveOptionTable().Find(arg.substr(0, arg.find('=')));
        Check(!entry || entry->inRequest);
    }
    std::vector<std::string> line = {"--device", "/dev/null"};
    line.insert(line.end(), args.begin(), args.end());
    try {
        (void)ParseReceiveOptions(line);
    } catch (const UsageError& error) {
        Check(*error.what() != '\0');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const RequestGuard guard("127.0.0.1", 8642, {"https://shop.example"},
                                    std::string(kToken), std::string(kSession), "token file");
    const size_t split = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t end = HeadEnd(text);
    const std::string_view head = text.substr(0, end);
    if (head.size() > kMaxHead) return 0;

    HeadProblem problem;
    const auto request = ParseRequestHead(head, problem);
    if (!request) {
        Check(problem.status == 400 || problem.status == 414);
        Check(!problem.detail.empty());
        return 0;
    }
    Check(request->target.size() <= kMaxTarget);
    Check(!request->path.empty() && request->path.front() == '/');
    Check(request->target ==
          request->path + (request->target.size() > request->path.size() ? "?" + request->query : ""));
    for (const auto& [name, value] : request->headers) Check(!name.empty());
    JudgeAndRoute(*request, guard);

    const auto framing = FramingOf(*request, problem);
    if (!framing) {
        Check(problem.status == 400);
        return 0;
    }
    const std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end);
    const auto body = ReadBody(*framing, rest, split);
    if (body && request->method == "POST") ReadOptions(*body);
    return 0;
}
