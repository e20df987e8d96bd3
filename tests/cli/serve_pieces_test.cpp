// The pieces of pdt serve that decide on what a client sent: the options
// body read into command-line arguments, the request guard's verdicts, and
// the name of a saved copy of the records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/options/download_options.h"
#include "serve/api_json.h"
#include "serve/download_job.h"
#include "serve/connection_gate.h"
#include "serve/request_guard.h"

namespace pdt::testing {
namespace {

using cli::BodyError;
using cli::DownloadArguments;
using cli::RequestFacts;
using cli::RequestGuard;
using cli::SaveFileStem;
using cli::TextEncoding;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;

// A saved copy is named after the terminal's file: nothing of a hostile name
// may climb out of the downloads folder, hide the file or fake its extension.
TEST(SaveFileStem, TheTerminalsNameMadeSafe) {
    // Each case pairs the name the terminal reports, or none, with the stem expected. Separators,
    // spaces, colons and control bytes each become one underscore, leading dots go, and an
    // extension of one to four letters is cut. A name that leaves nothing falls back to "records";
    // for example "..." loses all its dots and so becomes "records".
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"DATA.TXT", "DATA"},
        {"\xD1\xEA\xEB\xE0\xE4.txt", "Склад"},  // cp1251, decoded
        {"Склад 2", "Склад_2"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"C:\\Windows\\x.ini", "C__Windows_x"},
        {".profile", "profile"},
        {"\xE2\x80\xAEgpj.exe", "_gpj"},  // U+202E turns "gpj.exe" round on screen
        {"A\x1B[2J", "A__2J"},
        {"v1.2.bak", "v1.2"},
        {"data.tar.gzipped", "data.tar.gzipped"},  // no extension of 1 to 4 letters
        {"...", "records"},
        {"", "records"},
        {std::nullopt, "records"},
    };
    for (const auto& [name, stem] : cases) {
        // kAuto leaves the reading of the name's bytes to the function, as the cp1251 case needs.
        // value_or labels a failing case that has no name.
        EXPECT_EQ(SaveFileStem(name, TextEncoding::kAuto), stem) << name.value_or("(none)");
    }
}

// Options in the body become long options in key order. Numbers keep their sign and strings keep
// their text, true becomes a bare flag, and false or null leave the option out entirely.
TEST(DownloadArguments, BodiesBecomeTheOptionsOfTheCommandLine) {
    const struct {
        std::string body;
        Args args;
    } cases[] = {
        {"", {}},
        {" \r\n", {}},
        {"{}", {}},
        {R"({"baud": 19200, "parity": "even", "wait": true, "detect": false, "table": null})",
         {"--baud=19200", "--parity=even", "--wait"}},
        {R"({"timeout":-1,"quantity-field":"3"})", {"--timeout=-1", "--quantity-field=3"}},
        // Escapes, a surrogate pair, a value with "=" and spaces kept whole.
        {R"({"encoding": "cp\u0031251", "x": "a=b \"c\" \ud83d\ude00\n"})",
         {"--encoding=cp1251", "--x=a=b \"c\" \xf0\x9f\x98\x80\n"}},
        {R"({"baud": 1, "baud": 2})",
         {"--baud=1", "--baud=2"}},  // the last wins, as on the command line
    };
    // The whole vector is compared, so both the order of the arguments and their count must match
    // exactly.
    for (const auto& c : cases) EXPECT_EQ(DownloadArguments(c.body), c.args) << c.body;
}

// Each malformed body or refused key must throw a BodyError whose message contains the given text;
// only a part of the message is matched.
TEST(DownloadArguments, WhatIsNoFlatObjectOfOptionsIsRefused) {
    const struct {
        std::string body;
        std::string message;
    } cases[] = {
        {"[]", "'{' expected"},
        {"{", "'\"' expected"},
        {R"({"baud" 1})", "':' expected"},
        {R"({"baud": 1,})", "'\"' expected"},
        {R"({"baud": 1} x)", "text after the object"},
        {R"({"baud": 1}{})", "text after the object"},
        {R"({"baud": "9600)", "an unterminated string"},
        {"{\"baud\": \"96\n00\"}", "a control character"},
        {R"({"baud": "\x41"})", "a bad escape"},
        {R"({"baud": "\u12"})", "a bad \\u escape"},
        {R"({"baud": "\udc00"})", "a lone surrogate"},
        {R"({"baud": {"n": 1}})", "\"baud\": the value must be a string, a number or true"},
        {R"({"baud": [1]})", "must be a string, a number or true"},
        {R"({"baud": tru})", "a value expected"},
        {R"({"--baud": 1})", "is not an option of pdt receive"},
        {R"({"baud=1 --table": 2})", "is not an option of pdt receive"},
        {R"({"Baud": 1})", "is not an option of pdt receive"},
        {R"({"": 1})", "is not an option of pdt receive"},
        {R"({"output": "x.csv"})", "\"output\" is an option of the command line only"},
        {R"({"device": "/dev/ttyS0"})", "\"device\" is an option of the command line only"},
        {R"({"ini": "x"})", "command line only"},
        {R"({"transcript": "x"})", "command line only"},
        {R"({"progress": "bar"})", "command line only"},
        {R"({"quiet": true})", "command line only"},
        {R"({"help": true})", "command line only"},
    };
    // A body that parses reports a failure. Only BodyError is caught, so any other exception
    // escapes and fails the test.
    for (const auto& c : cases) {
        try {
            DownloadArguments(c.body);
            ADD_FAILURE() << c.body << " was taken";
        } catch (const BodyError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.body;
        }
    }
}

// The body's options come from receive's table as an allow-list: an option
// reaches a download from the bridge only when its entry allows it, so an
// option added to the command line stays out of the bridge until someone
// decides it belongs there. This list is that decision.
TEST(DownloadArguments, OnlyTheOptionsTheTableAllowsReachADownload) {
    // Keys collect in the table's own order, so the final ElementsAre fixes both which options are
    // allowed and their order.
    std::vector<std::string> allowed;
    for (const cli::OptionEntry& entry : cli::ReceiveOptionTable().options) {
        // Entry names carry the leading "--", which substr(2) drops; for example "--baud" becomes
        // the key "baud".
        const std::string key(entry.name.substr(2));
        // Every option is sent the string "1", even a switch such as wait. The expected "--wait=1"
        // shows that a string value is passed through as written, whatever the kind of option.
        const std::string body = "{\"" + key + "\": \"1\"}";
        try {
            EXPECT_THAT(DownloadArguments(body), ElementsAre("--" + key + "=1"));
            allowed.push_back(key);
            // Either outcome must agree with the entry's inRequest flag, so the table and the
            // parser cannot drift apart.
            EXPECT_TRUE(entry.inRequest) << key;
        } catch (const BodyError& error) {
            EXPECT_FALSE(entry.inRequest) << key;
            EXPECT_THAT(error.what(), HasSubstr("an option of the command line only")) << key;
        }
    }
    EXPECT_THAT(allowed, ElementsAre("wait", "detect", "baud", "parity", "data-bits", "stop-bits",
                                     "table", "barcode-field", "quantity-field", "timeout",
                                     "encoding", "raw-quantity"));
}

TEST(RequestGuard, HostOriginTokenCookieAndSize) {
    // The guard takes the listen address and port, the allowed origins, the request token, the
    // session cookie's key and a path.
    const RequestGuard guard("127.0.0.1", 8642, {"https://shop.example"}, "secret-token",
                             "session-key", "/run/user/1000/pdt-serve-8642.token");
    // With the token unless a case takes it away.
    auto facts = [](std::string method, std::string host) {
        RequestFacts f;
        f.method = std::move(method);
        f.path = "/api/status";
        f.host = std::move(host);
        f.token = "secret-token";
        return f;
    };
    const struct {
        std::string what;
        RequestFacts request;
        // The statuses used are 403 for a wrong host, origin or form post, 401 for missing or
        // wrong credentials, and 413 for an oversized body.
        int status;  // 0: let through
    } cases[] = {
        {"loopback", facts("GET", "127.0.0.1:8642"), 0},
        {"localhost in capitals", facts("GET", "LOCALHOST:8642"), 0},
        {"IPv6 loopback", facts("GET", "[::1]:8642"), 0},
        {"no Host",
         [&] {
             auto f = facts("GET", "");
             // Resetting the optional makes the request have no Host header at all, which is not
             // the same as an empty one.
             f.host.reset();
             return f;
         }(),
         403},
        {"no port", facts("GET", "127.0.0.1"), 403},
        {"another port", facts("GET", "127.0.0.1:8643"), 403},
        {"a name resolving to loopback", facts("GET", "attacker.example:8642"), 403},
        {"a name ending like localhost", facts("GET", "evil-localhost:8642"), 403},
        {"own origin, POST without token: any program can write an Origin",
         [&] {
             auto f = facts("POST", "127.0.0.1:8642");
             // The service's own origin alone authenticates nothing, so with no token this POST
             // gets 401 rather than 403.
             f.origin = "http://localhost:8642";
             f.token.reset();
             return f;
         }(),
         401},
        {"own origin, POST with the session cookie",
         [&] {
             auto f = facts("POST", "127.0.0.1:8642");
             f.origin = "http://localhost:8642";
             f.token.reset();
             f.cookies = {"session-key"};
             // notAForm marks a request carrying something a plain form cannot send. The next case
             // shows that a cookie POST without it is refused with 403.
             f.notAForm = true;
             return f;
         }(),
         0},
        {"a form's POST with the session cookie (no header a form cannot send)",
         [&] {
             auto f = facts("POST", "127.0.0.1:8642");
             f.token.reset();
             f.cookies = {"session-key"};
             return f;
         }(),
         403},
        {"a GET with the cookie alone needs no such header",
         [&] {
             // A GET authenticated by the cookie passes without notAForm; only POST demands it.
             auto f = facts("GET", "127.0.0.1:8642");
             f.token.reset();
             f.cookies = {"session-key"};
             return f;
         }(),
         0},
        {"a cookie planted before the service's own: any of them may match",
         [&] {
             auto f = facts("POST", "127.0.0.1:8642");
             f.token.reset();
             // When several cookies share the name, one matching value is enough, in any position.
             f.cookies = {"planted", "session-key", "another"};
             f.notAForm = true;
             return f;
         }(),
         0},
        {"only planted cookies",
         [&] {
             auto f = facts("GET", "127.0.0.1:8642");
             f.token.reset();
             // The cookie value must equal the session key exactly; a longer value that begins
             // with it fails.
             f.cookies = {"planted", "session-key-but-longer"};
             return f;
         }(),
         401},
        {"a POST with the token needs no such header",
         [&] {
             auto f = facts("POST", "127.0.0.1:8642");
             // With a valid token present, a stray cookie is ignored and no notAForm is needed.
             f.cookies = {"planted"};
             return f;
         }(),
         0},
        {"GET without token or cookie",
         [&] {
             auto f = facts("GET", "127.0.0.1:8642");
             f.token.reset();
             return f;
         }(),
         401},
        {"the token as the cookie's value",
         [&] {
             auto f = facts("GET", "127.0.0.1:8642");
             f.token.reset();
             // The token and the session key are not interchangeable, as this case and the next
             // one show in each direction.
             f.cookies = {"secret-token"};
             return f;
         }(),
         401},
        {"the session key as the token",
         [&] {
             auto f = facts("GET", "127.0.0.1:8642");
             f.token = "session-key";
             return f;
         }(),
         401},
        {"the login address",
         [&] {
             auto f = facts("GET", "127.0.0.1:8642");
             f.token.reset();
             f.path = "/?token=secret-token";
             // The token arrives through the address's query instead of a header, and the guard
             // takes it as loginToken.
             f.loginToken = "secret-token";
             return f;
         }(),
         0},
        {"a preflight carries no credentials",
         [&] {
             // An OPTIONS request from an allowed origin passes with no token or cookie.
             auto f = facts("OPTIONS", "127.0.0.1:8642");
             f.token.reset();
             f.origin = "https://shop.example";
             return f;
         }(),
         0},
        {"allowed origin, in capitals as no browser sends it",
         [&] {
             auto f = facts("GET", "127.0.0.1:8642");
             // Allowed origins compare without regard to case.
             f.origin = "https://SHOP.example";
             return f;
         }(),
         0},
        {"own origin over https is another origin",
         [&] {
             auto f = facts("POST", "127.0.0.1:8642");
             // The scheme is part of the origin, so https on the service's own address does not
             // count as its own origin.
             f.origin = "https://127.0.0.1:8642";
             return f;
         }(),
         403},
        {"allowed origin, GET",
         [&] {
             auto f = facts("GET", "127.0.0.1:8642");
             f.origin = "https://shop.example";
             return f;
         }(),
         0},
        {"allowed origin with a trailing slash is not it",
         [&] {
             auto f = facts("GET", "127.0.0.1:8642");
             // Origins must match whole; a trailing slash makes a different string.
             f.origin = "https://shop.example/";
             return f;
         }(),
         403},
        {"the null origin",
         [&] {
             auto f = facts("GET", "127.0.0.1:8642");
             // The literal "null" origin is refused even though a token is present.
             f.origin = "null";
             return f;
         }(),
         403},
        {"allowed origin, POST with token",
         [&] {
             auto f = facts("POST", "127.0.0.1:8642");
             f.origin = "https://shop.example";
             f.token = "secret-token";
             return f;
         }(),
         0},
        {"no origin, POST with token",
         [&] {
             auto f = facts("POST", "127.0.0.1:8642");
             f.token = "secret-token";
             return f;
         }(),
         0},
        {"a token one byte short",
         [&] {
             auto f = facts("POST", "127.0.0.1:8642");
             // A token is accepted only on an exact match, so a prefix of it fails.
             f.token = "secret-toke";
             return f;
         }(),
         401},
        {"an empty token",
         [&] {
             auto f = facts("POST", "127.0.0.1:8642");
             f.token = "";
             return f;
         }(),
         401},
        {"a body just at the cap",
         [&] {
             auto f = facts("POST", "127.0.0.1:8642");
             f.token = "secret-token";
             // kMaxBody is inclusive: a body of exactly that size passes, while one more byte
             // returns 413.
             f.bodySize = RequestGuard::kMaxBody;
             return f;
         }(),
         0},
        {"one byte over",
         [&] {
             auto f = facts("POST", "127.0.0.1:8642");
             f.token = "secret-token";
             f.bodySize = RequestGuard::kMaxBody + 1;
             return f;
         }(),
         413},
    };
    for (const auto& c : cases) {
        // A refusal is optional-like, with nothing meaning "let through", and the status of 0
        // mirrors that.
        const auto refusal = guard.Check(c.request);
        EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.what;
    }
}

TEST(RequestGuard, ListenAddressOtherThanLoopbackIsItsOwnHost) {
    // On a non-loopback address, Host must be that exact address and port, and the own origin is
    // http on that same address.
    const RequestGuard lan("192.168.1.20", 80, {}, "t", "s", "f");
    EXPECT_TRUE(lan.HostMatches("192.168.1.20:80"));
    EXPECT_TRUE(lan.IsOwnOrigin("http://192.168.1.20:80"));
    const RequestGuard v6("fe80::1", 8642, {}, "t", "s", "f");
    // An IPv6 listen address is matched in its bracketed form.
    EXPECT_TRUE(v6.HostMatches("[fe80::1]:8642"));
}

TEST(RequestGuard, PathsThatClimbOutOfThePage) {
    // Dot segments are refused whether written raw or percent-encoded in either case, and so are
    // backslashes, raw or encoded, and an encoded NUL.
    for (const char* path : {"/..", "/a/../b", "/%2e%2e/x", "/%2E%2e/x", "/.%2e/x", "/%2e./x",
                             "/a\\b", "/a%5cb", "/a%5Cb", "/a%00b"}) {
        EXPECT_TRUE(cli::PathClimbs(path)) << path;
    }
    // Dots inside a name and a query string do not count as climbing.
    for (const char* path : {"/", "/app.js", "/api/downloads/1/records?format=csv", "/a.b/c"}) {
        EXPECT_FALSE(cli::PathClimbs(path)) << path;
    }
}

TEST(RequestGuard, BearerToken) {
    // The scheme word matches in any case and any run of spaces before the token is skipped. A
    // missing token, or any other scheme, yields nullopt.
    EXPECT_EQ(cli::BearerToken("Bearer abc"), "abc");
    EXPECT_EQ(cli::BearerToken("bearer   abc"), "abc");
    EXPECT_EQ(cli::BearerToken("Basic abc"), std::nullopt);
    EXPECT_EQ(cli::BearerToken("Bearer "), std::nullopt);
}

}  // namespace
}  // namespace pdt::testing

namespace pdt::testing {
namespace {

using ::testing::ElementsAre;

// Configured origins are lowercased in scheme and host; anything beyond scheme, host and port is
// refused. A default port is refused (443 for https, 80 for http), yet http on 443 stays. IPv4
// hosts need four plain decimal parts, and IPv6 hosts must already be in compressed lowercase-able
// form.
TEST(RequestGuard, AllowedOriginsAreOriginsAsBrowsersWriteThem) {
    const struct {
        const char* given;
        const char* origin;  // nullptr: refused
    } cases[] = {
        {"https://shop.example", "https://shop.example"},
        {"HTTPS://Shop.Example:8443", "https://shop.example:8443"},
        {"http://localhost:3000", "http://localhost:3000"},
        {"http://[::1]:3000", "http://[::1]:3000"},
        {"shop.example", nullptr},
        {"https://shop.example/", nullptr},
        {"https://shop.example/stock", nullptr},
        {"https://shop.example?x", nullptr},
        {"https://user@shop.example", nullptr},
        {"ftp://shop.example", nullptr},
        {"https://", nullptr},
        {"https://shop.example:", nullptr},
        {"https://shop.example:99999", nullptr},
        {"https://shop.example:80a", nullptr},
        // Values no browser ever sends as an Origin.
        {"https://*.example", nullptr},
        {"https://*", nullptr},
        {"https://shop.example:443", nullptr},
        {"http://shop.example:80", nullptr},
        {"http://shop.example:443", "http://shop.example:443"},
        {"https://shop.example:0", nullptr},
        {"https://shop.example:08443", nullptr},
        {"https://shop.example.", nullptr},
        {"https://shop..example", nullptr},
        {"https://.shop.example", nullptr},
        {"https://shop.example\t", nullptr},
        {"https://shop .example", nullptr},
        {"https://магазин.example", nullptr},
        {"https://xn--80aal0a.example", "https://xn--80aal0a.example"},
        {"https://shop_1.example", "https://shop_1.example"},
        {"https://sh%6fp.example", nullptr},
        {"http://127.0.0.1:3000", "http://127.0.0.1:3000"},
        {"http://127.1:3000", nullptr},
        {"http://127.000.0.1:3000", nullptr},
        {"http://0x7f.0.0.1:3000", nullptr},
        {"http://256.0.0.1", nullptr},
        {"http://[0:0:0:0:0:0:0:1]:3000", nullptr},
        {"http://[::FFFF:7F00:1]", "http://[::ffff:7f00:1]"},
        {"http://[::ffff:127.0.0.1]", nullptr},
        {"http://[fe80::1:0:0:0]", "http://[fe80::1:0:0:0]"},  // the first of equal runs
        {"http://[fe80:0:0:0:1::]", nullptr},
        {"http://[fe80:0:0:1::]", "http://[fe80:0:0:1::]"},
        {"http://[2001:db8::1:0:0:1]", "http://[2001:db8::1:0:0:1]"},
        {"http://[2001:db8:0:0:1:0:0:1]", nullptr},
        {"http://[1::2::3]", nullptr},
        {"http://[::1", nullptr},
    };
    for (const auto& c : cases) {
        std::string problem;
        // problem is an out-parameter and is checked only for refused inputs, where it must name
        // the expected form.
        const auto origin = cli::ParseOrigin(c.given, problem);
        if (c.origin) {
            EXPECT_EQ(origin, std::optional<std::string>(c.origin)) << c.given;
        } else {
            EXPECT_EQ(origin, std::nullopt) << c.given;
            EXPECT_THAT(problem, ::testing::HasSubstr("scheme://host[:port]")) << c.given;
        }
    }
}

TEST(RequestGuard, CookieValuesAndEventId) {
    const std::string name = "pdt_session_8642";
    // All values of the exact cookie name come back in header order, and other cookies are
    // skipped.
    EXPECT_THAT(cli::CookieValues("a=1; pdt_session_8642=key; b=2", name), ElementsAre("key"));
    // A cookie of another port's page with Path=/api comes first.
    EXPECT_THAT(cli::CookieValues("pdt_session_8642=planted; pdt_session_8642=key", name),
                ElementsAre("planted", "key"));
    // The name must match whole, so neither a longer name nor a prefixed one counts.
    EXPECT_THAT(cli::CookieValues("pdt_session_86420=key", name), ElementsAre());
    EXPECT_THAT(cli::CookieValues("xpdt_session_8642=key", name), ElementsAre());
    EXPECT_THAT(cli::CookieValues("", name), ElementsAre());
    // An empty value is still a value, giving one empty string rather than no entries.
    EXPECT_THAT(cli::CookieValues("pdt_session_8642=", name), ElementsAre(""));
    EXPECT_EQ(cli::ParseEventId("0"), 0u);
    // The full 64-bit range is accepted, and 2^64 is already refused as overflow.
    EXPECT_EQ(cli::ParseEventId("18446744073709551615"), UINT64_MAX);
    // Only plain decimal digits are accepted: no sign, no spaces, no hex, and nothing after the
    // number.
    for (const char* bad : {"", "-1", "3abc", "+3", " 3", "18446744073709551616",
                            "99999999999999999999", "0x10"}) {
        EXPECT_EQ(cli::ParseEventId(bad), std::nullopt) << bad;
    }
}

// The table of open connections: full, it makes room by ending the oldest
// connection still without its request; with none such it refuses.
TEST(ConnectionTable, FullTableEndsTheOldestWaitingConnectionOrRefuses) {
    std::vector<cli::NativeSocket> ended;
    // The table holds three connections and calls back with each socket it ends itself.
    cli::ConnectionTable table(3, [&](cli::NativeSocket s) { ended.push_back(s); });
    EXPECT_TRUE(table.Admit(1));
    EXPECT_TRUE(table.Admit(2));
    EXPECT_TRUE(table.Admit(3));
    // RequestRead marks connection 1 as having sent its request, which protects it from being
    // ended to make room.
    table.RequestRead(1);  // 1 is being served: not the one to go
    // With the table full, the oldest connection still waiting is 2, so 2 is ended and 4 takes its
    // place.
    EXPECT_TRUE(table.Admit(4));
    EXPECT_THAT(ended, ElementsAre(2));
    // Ending 2 already removed it, so the open count is 3, covering 1, 3 and 4.
    EXPECT_EQ(table.Open(), 3u);
    table.Leave(2);  // its worker saw the end
    // Leave for a socket the table already ended changes nothing.
    EXPECT_EQ(table.Open(), 3u);
    table.RequestRead(3);
    table.RequestRead(4);
    // With every open connection marked as served, there is nothing to end, so the new connection
    // is refused.
    EXPECT_FALSE(table.Admit(5));  // all three served
    table.Leave(4);
    // Leaving 4 frees a slot, so 5 is admitted without ending anything.
    EXPECT_TRUE(table.Admit(5));
    table.CloseAll();
    // CloseAll ends the rest in admission order, 1, 3 and 5, after the earlier 2.
    EXPECT_THAT(ended, ElementsAre(2, 1, 3, 5));
    // After CloseAll the table admits nothing more.
    EXPECT_FALSE(table.Admit(6));  // stopping
}

}  // namespace
}  // namespace pdt::testing
