// What pdt serve reads of a request before anything else sees it: the head
// parsed by the service's own parser, the body's framing and chunks, the
// route of a path, the facts the guard judges; and the workers' stack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "serve/api_route.h"
#include "serve/http_request.h"
#include "serve/request_guard.h"
#include "serve/worker_pool.h"

namespace pdt::testing {
namespace {

using cli::ApiRoute;
using cli::BodyFraming;
using cli::ChunkedDecoder;
using cli::HeadProblem;
using cli::HttpRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Parse wraps the service's head parser so each test calls one short name. On refusal the parser
// returns nothing and fills problem with an HTTP status and a detail text, and the tests match
// that detail by substring.
std::optional<HttpRequest> Parse(const std::string& head, HeadProblem& problem) {
    return cli::ParseRequestHead(head, problem);
}

TEST(RequestHead, ReadsTheRequestLineAndHeaders) {
    HeadProblem problem;
    // The head mixes CRLF with a bare LF ending ("cookie: b=2\n") and carries bytes after the
    // blank line, so the parse must stop at the first empty line whichever ending it has.
    const auto request =
        Parse("GET /api/downloads/1/records?format=csv&x=%41+b HTTP/1.1\r\n"
              "Host: 127.0.0.1:8642\r\n"
              "Cookie:  a=1 \r\n"
              "cookie: b=2\n"
              "X-Empty:\r\n"
              "\r\n"
              "body bytes the head ends before",
              problem);
    // problem.detail is printed only when the parse fails, so the failure names its reason.
    ASSERT_TRUE(request) << problem.detail;
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->target, "/api/downloads/1/records?format=csv&x=%41+b");
    EXPECT_EQ(request->path, "/api/downloads/1/records");
    EXPECT_EQ(request->query, "format=csv&x=%41+b");
    // Header names match without regard to case: "HOST" finds the "Host" line.
    EXPECT_EQ(request->Header("HOST"), "127.0.0.1:8642");
    // Headers gathers every line of one name in order, "Cookie" and "cookie" alike, and the spaces
    // around " a=1 " are trimmed.
    EXPECT_THAT(request->Headers("Cookie"), ElementsAre("a=1", "b=2"));
    // A header with an empty value reads as "", which is distinct from an absent header (nullopt,
    // next line).
    EXPECT_EQ(request->Header("X-Empty"), "");
    EXPECT_EQ(request->Header("X-None"), std::nullopt);
    EXPECT_EQ(request->Param("format"), "csv");
    // Param decodes the query value: %41 becomes 'A' and '+' becomes a space, so x=%41+b reads "A
    // b".
    EXPECT_EQ(request->Param("x"), "A b");
    // Names match whole, so "form" does not find "format".
    EXPECT_EQ(request->Param("form"), std::nullopt);
}

// Whatever two parsers could read two ways, or a router would have to
// search, is refused before anything routes it; a long target with 414.
TEST(RequestHead, RefusesWhatIsNoPlainRequest) {
    // longPath is "/" plus kMaxTarget letters, one byte over the limit; the second case shows the
    // query counts toward the same limit. The detail text expects kMaxTarget to be 1024.
    const std::string longPath = "/" + std::string(cli::kMaxTarget, 'a');
    // Each row holds a head, the status it must get and a piece of the detail. The NUL case is
    // built with an explicit length of 26 so the byte stays in the string rather than ending the
    // literal.
    const struct {
        std::string head;
        int status;
        std::string detail;
    } cases[] = {
        {"OPTIONS " + longPath + " HTTP/1.1\r\nHost: h\r\n\r\n", 414, "at most 1024 bytes"},
        {"GET /?" + std::string(cli::kMaxTarget, 't') + " HTTP/1.1\r\n\r\n", 414, "at most"},
        {"\r\n", 400, "no request line"},
        {"GET /\r\n\r\n", 400, "not METHOD /PATH HTTP/1.1"},
        {"GET  / HTTP/1.1\r\n\r\n", 400, "not METHOD /PATH HTTP/1.1"},
        {"GET / HTTP/1.1 x\r\n\r\n", 400, "not METHOD /PATH HTTP/1.1"},
        {"get / HTTP/1.1\r\n\r\n", 400, "the method"},
        {"GET / HTTP/2\r\n\r\n", 400, "the version"},
        {"GET http://127.0.0.1:8642/ HTTP/1.1\r\n\r\n", 400, "absolute path"},
        {"OPTIONS * HTTP/1.1\r\n\r\n", 400, "absolute path"},
        {"GET /a\x01 HTTP/1.1\r\n\r\n", 400, "visible ASCII"},
        {"GET /\xd0\xb0 HTTP/1.1\r\n\r\n", 400, "visible ASCII"},
        {"GET /#x HTTP/1.1\r\n\r\n", 400, "visible ASCII"},
        {"GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", 400, "folded"},
        {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", 400, "NAME: VALUE"},
        {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", 400, "NAME: VALUE"},
        {"GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400, "NAME: VALUE"},
        {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400, "control character"},
        {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), 400, "control character"},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "more than one Host"},
    };
    // Every case must be refused with both the status and the detail set; the head is streamed out
    // to name a failing case.
    for (const auto& c : cases) {
        HeadProblem problem;
        EXPECT_FALSE(Parse(c.head, problem)) << c.head;
        EXPECT_EQ(problem.status, c.status) << c.head;
        EXPECT_THAT(problem.detail, HasSubstr(c.detail)) << c.head;
    }
    // The boundary from the other side: "/" plus kMaxTarget-1 letters is exactly kMaxTarget bytes
    // and parses, and HTTP/1.0 passes where HTTP/2 does not.
    HeadProblem problem;
    EXPECT_TRUE(Parse("GET /" + std::string(cli::kMaxTarget - 1, 'a') + " HTTP/1.0\r\n\r\n",
                      problem));
}

TEST(RequestHead, TheBodysFraming) {
    const struct {
        std::string headers;
        std::optional<BodyFraming> framing;  // nothing: refused
    } cases[] = {
        {"", BodyFraming{}},
        {"Content-Length: 12\r\n", BodyFraming{BodyFraming::Kind::kLength, 12}},
        {"Content-Length: 0\r\n", BodyFraming{BodyFraming::Kind::kLength, 0}},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", BodyFraming{BodyFraming::Kind::kLength, 5}},
        {"Transfer-Encoding: Chunked\r\n", BodyFraming{BodyFraming::Kind::kChunked, 0}},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", std::nullopt},
        {"Content-Length: 5, 5\r\n", std::nullopt},
        {"Content-Length: -1\r\n", std::nullopt},
        {"Content-Length: 0x10\r\n", std::nullopt},
        {"Content-Length: 99999999999999999999\r\n", std::nullopt},
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", std::nullopt},
        {"Transfer-Encoding: gzip, chunked\r\n", std::nullopt},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", std::nullopt},
    };
    // Each case's headers are spliced into a plain POST head that must itself parse, so any
    // refusal comes from FramingOf, not from the head parser.
    for (const auto& c : cases) {
        HeadProblem problem;
        const auto request = Parse("POST /api/downloads HTTP/1.1\r\n" + c.headers + "\r\n", problem);
        ASSERT_TRUE(request) << c.headers;
        // Repeated equal Content-Length lines are accepted, but differing ones, a list "5, 5",
        // signs, hex, a value past 64 bits, a length beside chunked, another coding before
        // chunked, or chunked twice are all refused. "Chunked" is matched without regard to case.
        const auto framing = cli::FramingOf(*request, problem);
        ASSERT_EQ(framing.has_value(), c.framing.has_value()) << c.headers;
        // Every refusal of framing carries status 400.
        if (!framing) {
            EXPECT_EQ(problem.status, 400);
            continue;
        }
        EXPECT_EQ(framing->kind, c.framing->kind) << c.headers;
        EXPECT_EQ(framing->length, c.framing->length) << c.headers;
    }
}

// The same chunks in pieces of every size decode alike; the cap, a flood of
// tiny chunks and malformed sizes end the body.
TEST(ChunkedBody, DecodedInPiecesWithinItsCap) {
    // The first chunk size 4 with an extension gives {"wa, hex A gives the 10 bytes it": true},
    // then the last chunk 0, one trailer line and the blank line. Everything after that belongs to
    // the next request.
    const std::string coded =
        "4;ext=1\r\n{\"wa\r\nA\r\nit\": true}\r\n0\r\nTrailer: x\r\n\r\nnext request";
    // bodyEnd marks where the decoder must stop consuming: the next request's bytes stay unused.
    const size_t bodyEnd = coded.find("next request");
    // Piece sizes run from 1 byte to the whole input, so the splits fall inside size lines,
    // extensions, data and CRLFs alike.
    for (size_t piece = 1; piece <= coded.size(); ++piece) {
        ChunkedDecoder decoder(100);
        std::string body;
        size_t at = 0;
        ChunkedDecoder::State state = ChunkedDecoder::State::kMore;
        // Feed reports in used how many bytes it took, and at advances only by that, so bytes it
        // did not take are offered again with the next piece.
        while (state == ChunkedDecoder::State::kMore && at < coded.size()) {
            size_t used = 0;
            state = decoder.Feed(std::string_view(coded).substr(at, piece), body, used);
            at += used;
        }
        EXPECT_EQ(state, ChunkedDecoder::State::kDone) << piece;
        EXPECT_EQ(body, "{\"wait\": true}") << piece;
        EXPECT_EQ(at, bodyEnd) << piece;
    }
    // With a cap of 100: hex 65 is 101 and is refused on its size line alone; hex 64 is exactly
    // 100 and passes, but one more chunk goes over. Seventeen f's overflow 64 bits and count as
    // too large. A trailer line still waits for its blank line, so that case is kMore.
    const struct {
        std::string coded;
        ChunkedDecoder::State state;
    } cases[] = {
        {"65\r\n", ChunkedDecoder::State::kTooLarge},  // 101 bytes announced, 100 allowed
        {"64\r\n" + std::string(100, 'x') + "\r\n1\r\n", ChunkedDecoder::State::kTooLarge},
        {"64\r\n" + std::string(100, 'x') + "\r\n0\r\n\r\n", ChunkedDecoder::State::kDone},
        {"fffffffffffffffff\r\n", ChunkedDecoder::State::kTooLarge},
        {"x\r\n", ChunkedDecoder::State::kMalformed},
        {"\r\n", ChunkedDecoder::State::kMalformed},
        {"4x\r\n", ChunkedDecoder::State::kMalformed},
        {"1\r\nab\r\n", ChunkedDecoder::State::kMalformed},
        {"1;" + std::string(300, 'e') + "\r\n", ChunkedDecoder::State::kMalformed},
        {"0\r\n" + std::string(40, 'T') + "\r\n", ChunkedDecoder::State::kMore},
    };
    for (const auto& c : cases) {
        ChunkedDecoder decoder(100);
        std::string body;
        size_t used = 0;
        EXPECT_EQ(decoder.Feed(c.coded, body, used), c.state) << c.coded.substr(0, 40);
        // Even on refusal the body never grows past the cap.
        EXPECT_LE(body.size(), 100u);
    }
    // One-byte chunks with long extensions: the coding's bytes are bounded too.
    ChunkedDecoder flood(100);
    std::string body, coded1;
    // Each chunk is 205 bytes of size line plus 3 bytes of data line, 20,800 in all, for a body of
    // only 100 bytes, which is no more than the cap.
    for (int i = 0; i < 100; ++i) coded1 += "1;" + std::string(200, 'e') + "\r\nx\r\n";
    size_t used = 0;
    // The refusal therefore comes from the coding's own bytes: it must arrive before
    // 2*100+4096+300 = 4,596 bytes are used, far short of the whole input.
    EXPECT_EQ(flood.Feed(coded1, body, used), ChunkedDecoder::State::kTooLarge);
    EXPECT_LT(used, 2 * 100 + 4096 + 300u);
}

TEST(ApiRoute, ExactPathsAndOneParserForTheId) {
    using Kind = ApiRoute::Kind;
    // Each row holds a path, the route kind it must get and the id; non-download routes carry id
    // 0.
    const struct {
        const char* path;
        Kind kind;
        int id;
    } cases[] = {
        {"/", Kind::kPage, 0},
        {"/app.js", Kind::kFile, 0},
        {"/apix", Kind::kFile, 0},
        {"/api", Kind::kUnknownApi, 0},
        {"/api/", Kind::kUnknownApi, 0},
        {"/api/status", Kind::kStatus, 0},
        {"/api/status/", Kind::kUnknownApi, 0},
        {"/api/downloads", Kind::kDownloads, 0},
        {"/api/downloads/", Kind::kUnknownApi, 0},
        {"/api/downloads/7", Kind::kDownload, 7},
        {"/api/downloads/007", Kind::kDownload, 7},
        {"/api/downloads/123456789", Kind::kDownload, 123456789},
        {"/api/downloads/1234567890", Kind::kUnknownApi, 0},
        {"/api/downloads/-1", Kind::kUnknownApi, 0},
        {"/api/downloads/1x", Kind::kUnknownApi, 0},
        {"/api/downloads/%31", Kind::kUnknownApi, 0},
        {"/api/downloads/3/records", Kind::kRecords, 3},
        {"/api/downloads/3/events", Kind::kEvents, 3},
        {"/api/downloads/3/cancel", Kind::kCancel, 3},
        {"/api/downloads/3/cancel/", Kind::kUnknownApi, 0},
        {"/api/downloads/3/other", Kind::kUnknownApi, 0},
        {"/api/downloads//cancel", Kind::kUnknownApi, 0},
    };
    // The id takes up to 9 decimal digits, with leading zeros allowed (007 gives 7); ten digits, a
    // sign, a letter, a percent escape or an empty segment make the path an unknown API. "/apix"
    // is a file because /api matches only as a whole segment, and any trailing slash is refused.
    for (const auto& c : cases) {
        const ApiRoute route = cli::RouteOf(c.path);
        EXPECT_EQ(route.kind, c.kind) << c.path;
        EXPECT_EQ(route.id, c.id) << c.path;
    }
}

// The facts the guard judges, as a request's head brings them.
TEST(RequestFacts, ReadFromTheHead) {
    // facts adds the blank line that ends the head. If the parse fails, ReadFacts gets an empty
    // HttpRequest so the case still runs after the reported failure.
    auto facts = [](const std::string& head) {
        HeadProblem problem;
        const auto request = Parse(head + "\r\n", problem);
        EXPECT_TRUE(request) << head;
        return cli::ReadFacts(request.value_or(HttpRequest{}), "pdt_session_8642");
    };
    auto f = facts("GET /?token=abc&x=1 HTTP/1.1\r\nHost: h\r\nOrigin: o\r\n"
                   "Cookie: pdt_session_8642=planted; other=1\r\n"
                   "Cookie: pdt_session_8642=key\r\n");
    EXPECT_EQ(f.loginToken, "abc");
    EXPECT_EQ(f.host, "h");
    EXPECT_EQ(f.origin, "o");
    // Every value of the session cookie is kept in order across Cookie lines, the planted one too,
    // while other cookie names are left out.
    EXPECT_THAT(f.cookies, ElementsAre("planted", "key"));
    EXPECT_FALSE(f.notAForm);
    EXPECT_EQ(f.token, std::nullopt);

    // The login token is only the page's; elsewhere a query is no credential.
    EXPECT_EQ(facts("GET /api/status?token=abc HTTP/1.1\r\n").loginToken, std::nullopt);
    EXPECT_EQ(facts("POST /?token=abc HTTP/1.1\r\n").loginToken, std::nullopt);
    EXPECT_EQ(facts("GET / HTTP/1.1\r\nAuthorization: Bearer t1\r\n").token, "t1");
    // X-PDT-Token wins over an Authorization Bearer value when both are sent.
    EXPECT_EQ(facts("GET / HTTP/1.1\r\nX-PDT-Token: t2\r\nAuthorization: Bearer t1\r\n").token,
              "t2");
    // bodySize is taken from Content-Length.
    EXPECT_EQ(facts("POST / HTTP/1.1\r\nContent-Length: 70000\r\n").bodySize, 70000u);
    // What a form can send, and what it cannot.
    EXPECT_FALSE(facts("POST / HTTP/1.1\r\nContent-Type: text/plain\r\n").notAForm);
    EXPECT_FALSE(
        facts("POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n").notAForm);
    EXPECT_FALSE(facts("POST / HTTP/1.1\r\nContent-Type: multipart/form-data; b=x\r\n").notAForm);
    // Only the media type counts: a parameter that mentions application/json leaves text/plain a
    // form type.
    EXPECT_FALSE(facts("POST / HTTP/1.1\r\nContent-Type: text/plain; x=application/json\r\n")
                     .notAForm);
    // The media type is compared without regard to case, so Application/JSON is no form; the
    // X-Requested-With header also marks a request as no form.
    EXPECT_TRUE(facts("POST / HTTP/1.1\r\nContent-Type: Application/JSON; charset=utf-8\r\n")
                    .notAForm);
    EXPECT_TRUE(facts("POST / HTTP/1.1\r\nX-Requested-With: pdt-page\r\n").notAForm);
}

// The page that opens the login address holds it and sends the browser on.
TEST(LoginOpenerPage, SendsTheBrowserOnToTheAddress) {
    // The address goes into a meta refresh with a delay of 0.
    const std::string page = cli::LoginOpenerPage("http://127.0.0.1:8642/?token=ab12");
    EXPECT_THAT(page,
                HasSubstr("<meta http-equiv=\"refresh\" content=\"0;url=http://127.0.0.1:8642/"
                          "?token=ab12\">"));
    // The no-referrer policy keeps the address, and the token in its query, out of the Referer of
    // the page the browser goes on to.
    EXPECT_THAT(page, HasSubstr("<meta name=\"referrer\" content=\"no-referrer\">"));
}

// The workers run on a stack of the size asked for, on every system, rather
// than the system's default (8 MiB on Linux, mingw's 2 MiB on Windows). (Wine
// gives no thread less than 1 MiB.)
TEST(WorkerPool, WorkersHaveTheStackAskedFor) {
    // Two sizes, 1 MiB and 3 MiB, run on a fresh pool of two workers each.
    for (const size_t stack : {size_t{1024} * 1024, size_t{3} * 1024 * 1024}) {
        cli::WorkerPool pool(2, stack);
        std::promise<size_t> seen;
        // The task runs on a worker, and get blocks until it has reported that thread's stack
        // size.
        pool.enqueue([&] { seen.set_value(cli::CurrentThreadStack()); });
        const size_t size = seen.get_future().get();
        EXPECT_GE(size, stack);
        // Some slack above the request is allowed: for 3 MiB, anything from 3,145,728 to 3,211,264
        // bytes passes.
        EXPECT_LE(size, stack + 64 * 1024);
        // The pool is shut down while seen, which the task holds by reference, is still alive.
        pool.shutdown();
    }
}

}  // namespace
}  // namespace pdt::testing
