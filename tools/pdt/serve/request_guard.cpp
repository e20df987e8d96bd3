/*
 * Decides whether a request to `pdt serve` may reach a handler. ReadFacts copies the Host, Origin,
 * token, cookies, login token, form markers and declared body size of an HttpRequest into a
 * RequestFacts. RequestGuard::Check then tests those facts in a fixed order and returns the first
 * Refusal. The same code holds the parsers that the guard relies on: PathClimbs, BearerToken and
 * CookieValues for parts of a request, and ParseOrigin with CanonicalIpv6 for --allow-origin
 * values. ParseEventId reads a Last-Event-ID, and LoginAddress and LoginOpenerPage build the login
 * address and its opener page.
 */
#include "serve/request_guard.h"

#include <algorithm>
#include <cctype>

namespace pdt::cli {
namespace {

// Lower-cases ASCII letters only; the unsigned char cast keeps std::tolower defined for bytes
// above 127.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

Refusal Forbidden(std::string detail) {
    return {403, "forbidden", std::move(detail)};
}

// Compares in time that depends on the length only, not on where they differ.
bool SameSecret(std::string_view a, std::string_view b) {
    // Unequal lengths return at once, so only the length shows in the timing; the XOR of every
    // byte pair is ORed in, and the result is 0 only if all pairs match.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// Any method not named here counts as changing, unknown ones included.
bool IsChangingMethod(std::string_view method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// The media type of a Content-Type, without its parameters, in lower case.
std::string MediaType(std::string_view contentType) {
    // For example, "Application/JSON ; charset=utf-8" gives "application/json": cut at ';',
    // trailing spaces and tabs dropped, then lower-cased; leading spaces stay.
    const size_t semicolon = contentType.find(';');
    std::string_view type = contentType.substr(0, semicolon);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return Lower(type);
}

}  // namespace

RequestFacts ReadFacts(const HttpRequest& request, std::string_view cookieName) {
    RequestFacts facts;
    facts.method = request.method;
    facts.path = request.target;
    facts.host = request.Header("Host");
    facts.origin = request.Header("Origin");
    // X-PDT-Token wins; Authorization is read only when that header is absent, and a scheme other
    // than Bearer leaves the token unset.
    facts.token = request.Header("X-PDT-Token");
    if (!facts.token) {
        if (const auto authorization = request.Header("Authorization")) {
            facts.token = BearerToken(*authorization);
        }
    }
    // The named cookie is gathered from every Cookie header, in order, so a duplicate planted by
    // another page cannot hide the real one.
    for (const std::string& header : request.Headers("Cookie")) {
        for (std::string& value : CookieValues(header, cookieName)) {
            facts.cookies.push_back(std::move(value));
        }
    }
    // ?token= is read only for GET or HEAD of /; on any other request the parameter is ignored.
    if (request.path == "/" && (request.method == "GET" || request.method == "HEAD")) {
        facts.loginToken = request.Param("token");
    }
    const auto contentType = request.Header("Content-Type");
    // Either sign sets notAForm; a Content-Type counts only when its media type is exactly
    // application/json.
    facts.notAForm = request.Header("X-Requested-With").has_value() ||
                     (contentType && MediaType(*contentType) == "application/json");
    const auto length = request.Header("Content-Length");
    // With no Content-Length the size stays 0.
    if (length) {
        try {
            // stoull stops at the first non-digit, so "12x" gives 12, while "abc" or a number
            // beyond 64 bits throws and becomes SIZE_MAX.
            facts.bodySize = static_cast<size_t>(std::stoull(*length));
        } catch (...) {
            facts.bodySize = SIZE_MAX;  // an unreadable length is as good as too long
        }
    }
    return facts;
}

RequestGuard::RequestGuard(std::string listenHost, int port,
                           std::vector<std::string> allowedOrigins, std::string token,
                           std::string session, std::string tokenFile)
    : allowedOrigins_(std::move(allowedOrigins)),
      token_(std::move(token)),
      session_(std::move(session)),
      cookieName_("pdt_session_" + std::to_string(port)),
      tokenFile_(std::move(tokenFile)),
      port_(port) {
    const std::string suffix = ":" + std::to_string(port);
    hosts_ = {"127.0.0.1" + suffix, "[::1]" + suffix, "localhost" + suffix};
    if (listenHost.find(':') != std::string::npos && listenHost.front() != '[') {
        listenHost = "[" + listenHost + "]";  // an IPv6 address, as a Host header writes it
    }
    // The listen host is lower-cased, so HostMatches, which lowers the header, can compare
    // exactly.
    const std::string own = Lower(listenHost) + suffix;
    if (std::find(hosts_.begin(), hosts_.end(), own) == hosts_.end()) hosts_.push_back(own);
}

// The match is exact after lower-casing: a Host without the port, such as "localhost", or with
// another port is refused.
bool RequestGuard::HostMatches(std::string_view host) const {
    const std::string wanted = Lower(host);
    return std::find(hosts_.begin(), hosts_.end(), wanted) != hosts_.end();
}

bool RequestGuard::IsOwnOrigin(std::string_view origin) const {
    const std::string lower = Lower(origin);
    return std::any_of(hosts_.begin(), hosts_.end(),
                       [&](const std::string& host) { return lower == "http://" + host; });
}

// The lower-cased origin is compared with the stored values as they are, so a stored value matches
// only if it is lower-case, as ParseOrigin returns it.
bool RequestGuard::IsAllowedOrigin(std::string_view origin) const {
    return std::find(allowedOrigins_.begin(), allowedOrigins_.end(), Lower(origin)) !=
           allowedOrigins_.end();
}

// An empty stored token matches nothing, not even an empty one sent.
bool RequestGuard::TokenMatches(std::string_view token) const {
    return !token_.empty() && SameSecret(token, token_);
}

bool RequestGuard::SessionMatches(std::string_view session) const {
    return !session_.empty() && SameSecret(session, session_);
}

// There is no Expires or Max-Age, so the browser keeps the cookie only for its session.
std::string RequestGuard::SessionCookie() const {
    return cookieName_ + "=" + session_ + "; HttpOnly; SameSite=Strict; Path=/";
}

// Tests run in this order, and the first failure is returned: Host (403), path (400), Origin
// (403), credentials (401), form check (403), body size (413); an unauthenticated oversized
// request therefore gets 401.
std::optional<Refusal> RequestGuard::Check(const RequestFacts& request) const {
    if (!request.host || !HostMatches(*request.host)) {
        return Forbidden(
            "the Host header must name this service (127.0.0.1, localhost or [::1] "
            "with its port)");
    }
    // Runs on the raw target before any decoding, hence the encoded forms that PathClimbs looks
    // for.
    if (PathClimbs(request.path)) {
        return Refusal{400, "bad request", "the path may not hold \"..\", backslashes or NUL"};
    }
    // An origin only ever refuses: any program on this PC can write one.
    if (request.origin && !IsOwnOrigin(*request.origin) && !IsAllowedOrigin(*request.origin)) {
        return Forbidden("the origin " + *request.origin +
                         " is not allowed (pdt serve --allow-origin)");
    }
    // A browser sends a preflight without credentials; it starts nothing.
    const bool byToken = (request.token && TokenMatches(*request.token)) ||
                         (request.loginToken && TokenMatches(*request.loginToken));
    // Any cookie of the name: one planted by a page of another port comes
    // first and must not lock the user out.
    const bool byCookie =
        std::any_of(request.cookies.begin(), request.cookies.end(),
                    [this](const std::string& value) { return SessionMatches(value); });
    // OPTIONS needs no credentials but has already passed the Host, path and Origin tests; any
    // other method with a wrong or missing token and no matching cookie gets 401.
    if (request.method != "OPTIONS" && !byToken && !byCookie) {
        return Refusal{401, "unauthorized",
                       "open the address that pdt serve printed (http://127.0.0.1:" +
                           std::to_string(port_) +
                           "/?token=...) or send its token as X-PDT-Token or "
                           "Authorization: Bearer; both are in its token file " +
                           tokenFile_};
    }
    // A form of a page on another port of 127.0.0.1 carries the cookie too;
    // the Origin check refuses it, and so does this, should an Origin be
    // missing.
    if (!byToken && IsChangingMethod(request.method) && !request.notAForm) {
        // Reached only when the cookie is the only credential on a changing method: a POST with
        // Content-Type text/plain is refused here, while the same POST with X-Requested-With
        // passes.
        return Forbidden(
            "a request that changes something with the session cookie must send "
            "Content-Type: application/json or X-Requested-With (a form cannot)");
    }
    // Uses only the declared Content-Length: 65536 bytes pass, while 65537 or an unreadable length
    // (SIZE_MAX) gets 413.
    if (request.bodySize > kMaxBody) {
        return Refusal{413, "too large",
                       "the body may have at most " + std::to_string(kMaxBody) + " bytes"};
    }
    return std::nullopt;
}

// The path is lower-cased first so that %2E%2E and mixed forms like %2e. match; any ".." counts,
// even inside a name such as a..b, as does a backslash, %5c or %00.
bool PathClimbs(std::string_view path) {
    const std::string lower = Lower(path);
    for (const char* bad : {"..", "%2e%2e", "%2e.", ".%2e", "\\", "%5c", "%00"}) {
        if (lower.find(bad) != std::string::npos) return true;
    }
    return lower.find('\0') != std::string::npos;
}

// "Bearer abc" and "bearer   abc" both give "abc"; "Bearer " alone, anything shorter, or another
// scheme gives nothing, and trailing spaces stay in the token.
std::optional<std::string> BearerToken(std::string_view authorization) {
    constexpr std::string_view kScheme = "bearer ";
    if (authorization.size() <= kScheme.size() ||
        Lower(authorization.substr(0, kScheme.size())) != kScheme) {
        return std::nullopt;
    }
    std::string_view token = authorization.substr(kScheme.size());
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    return std::string(token);
}

}  // namespace pdt::cli

namespace pdt::cli {

std::string LoginAddress(const std::string& pageHost, int port, const std::string& token) {
    return "http://" + pageHost + ":" + std::to_string(port) + "/?token=" + token;
}

std::string LoginOpenerPage(const std::string& loginAddress) {
    // The address is ASCII without quotes or angle brackets (LoginAddress).
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           loginAddress +
           "\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<title>Zebex PDT</title></head>\n<body><p><a href=\"" +
           loginAddress + "\">Zebex PDT web bridge</a></p></body></html>\n";
}

namespace {

// False for an empty string, so an empty port or label is never a number.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number as browsers write one: no leading zero, at most `max`.
bool PlainNumber(std::string_view text, int max) {
    // More than five digits is refused before stoi runs, which keeps stoi far from overflow; "080"
    // fails, "0" passes, and "256" fails when max is 255.
    if (!AllDigits(text) || text.size() > 5 || (text.size() > 1 && text.front() == '0')) {
        return false;
    }
    return std::stoi(std::string(text)) <= max;
}

// An IPv6 address as a browser writes it in an origin (RFC 5952: lower-case
// hex without leading zeros, the longest run of two or more zero groups as
// "::"); nothing when `text` is no IPv6 address of hex groups.
std::optional<std::string> CanonicalIpv6(std::string_view text) {
    std::vector<int> head, tail;
    bool gap = false;
    std::vector<int>* groups = &head;
    size_t pos = 0;
    // Groups before a "::" go into head and groups after it into tail; a leading "::" starts
    // straight in tail.
    if (text.substr(0, 2) == "::") {
        gap = true;
        groups = &tail;
        pos = 2;
    }
    while (pos < text.size()) {
        size_t end = text.find(':', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view group = text.substr(pos, end - pos);
        if (group.empty() || group.size() > 4 ||
            group.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
            return std::nullopt;
        }
        groups->push_back(std::stoi(std::string(group), nullptr, 16));
        if (end == text.size()) break;
        // A second "::" is refused, and a "::" at the very end finishes with an empty tail.
        if (text.substr(end, 2) == "::") {
            if (gap) return std::nullopt;
            gap = true;
            groups = &tail;
            pos = end + 2;
            if (pos == text.size()) break;
        } else {
            pos = end + 1;
            if (pos == text.size()) return std::nullopt;  // a lone ':' at the end
        }
    }
    const size_t given = head.size() + tail.size();
    // With a gap, at least one zero group must be left to fill, so "::" with eight groups is
    // refused; without a gap, all eight groups are needed.
    if (gap ? given > 7 : given != 8) return std::nullopt;
    // For example, 2001:db8::1 gives head {0x2001, 0xdb8} and tail {1}, with five zero groups
    // inserted between them.
    std::vector<int> all = head;
    all.insert(all.end(), 8 - given, 0);
    all.insert(all.end(), tail.begin(), tail.end());
    // The longest run of zero groups, the first of equal ones; two at least.
    size_t bestStart = 8, bestLength = 0;
    // A zero run only as long as the best one does not replace it, so the first run wins; i jumps
    // past each zero run, or moves one step past a non-zero group.
    for (size_t i = 0; i < 8;) {
        size_t j = i;
        while (j < 8 && all[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    // A single zero group is written as 0, not ::, so 1::2:3:4:5:6:7 comes out as 1:0:2:3:4:5:6:7
    // and ParseOrigin refuses that input.
    if (bestLength < 2) bestStart = 8;
    std::string out;
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < 8; ++i) {
        // Writes "::" in place of the run and skips the run's other groups; the out.back() check
        // stops a colon being added right after it.
        if (i == bestStart) {
            out += "::";
            i += bestLength - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        std::string group;
        // Digits are built most significant first, without leading zeros, so 0db8 in the input
        // comes out as db8 and no longer matches the input.
        for (int value = all[i]; value > 0; value /= 16) group.insert(group.begin(), kHex[value % 16]);
        out += group.empty() ? "0" : group;
    }
    return out;
}

}  // namespace

std::optional<std::string> ParseOrigin(std::string_view text, std::string& problem) {
    const std::string origin = Lower(text);
    const std::string fix = "write scheme://host[:port] with no path and no slash at the end, as "
                            "https://shop.example or http://localhost:3000";
    const std::string quoted = "\"" + std::string(text) + "\"";
    auto refuse = [&](const std::string& why) -> std::optional<std::string> {
        problem = quoted + why + "; " + fix;
        return std::nullopt;
    };
    if (!std::all_of(origin.begin(), origin.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
        return refuse(" holds a space, a tab or a byte that is no visible ASCII (a name in other "
                      "letters is sent in its xn-- form)");
    }
    const size_t scheme = origin.find("://");
    if (scheme == std::string::npos) return refuse(" has no scheme");
    const std::string name = origin.substr(0, scheme);
    if (name != "http" && name != "https") return refuse(": the scheme must be http or https");
    const std::string authority = origin.substr(scheme + 3);
    // Any path, query, fragment, user part or backslash after the scheme is refused, a lone
    // trailing slash included.
    if (authority.empty() || authority.find_first_of("/?#@\\") != std::string::npos) {
        return refuse(" is not an origin");
    }
    if (authority.find('*') != std::string::npos) {
        return refuse(" holds a wildcard, which no browser sends: give each origin");
    }
    // host, [v6], host:port, [v6]:port
    std::string host = authority, port;
    // A colon after the last ']', or any colon when there is no bracket, starts the port; in [::1]
    // every colon is inside the brackets, so there is no port.
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (!PlainNumber(port, 65535) || port == "0") return refuse(" has no valid port");
        if ((name == "http" && port == "80") || (name == "https" && port == "443")) {
            return refuse(" names the scheme's own port, which browsers leave out");
        }
    }
    if (host.empty()) return refuse(" has no host");
    if (host.front() == '[') {
        const auto canonical =
            host.back() == ']' ? CanonicalIpv6(std::string_view(host).substr(1, host.size() - 2))
                               : std::nullopt;
        if (!canonical) return refuse(" has no valid IPv6 address");
        // The address must already be in canonical form: [0:0:0:0:0:0:0:1] is refused with the
        // hint [::1].
        if ("[" + *canonical + "]" != host) {
            return refuse(": browsers write that address [" + *canonical + "]");
        }
        return origin;
    }
    // Labels of letters, digits, '-' and '_'; none empty (no trailing dot).
    std::vector<std::string_view> labels;
    // Splits at every dot, so a trailing dot leaves an empty last label.
    for (size_t pos = 0;;) {
        const size_t dot = host.find('.', pos);
        labels.push_back(std::string_view(host).substr(pos, dot == std::string::npos ? dot : dot - pos));
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    for (const std::string_view label : labels) {
        if (label.empty()) return refuse(" has an empty part in its host (a dot too many)");
        if (label.size() > 63 || label.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") !=
                                     std::string_view::npos) {
            return refuse(" has no valid host");
        }
    }
    // A host ending in a number is an IPv4 address to a browser, which writes
    // it as four decimal numbers.
    if (AllDigits(labels.back()) || labels.back().substr(0, 2) == "0x") {
        if (labels.size() != 4 || !std::all_of(labels.begin(), labels.end(), [](std::string_view l) {
                return PlainNumber(l, 255);
            })) {
            return refuse(": browsers write an IPv4 address as four numbers, as 127.0.0.1");
        }
    }
    return origin;
}

// Names compare exactly, case included, after leading spaces and tabs are dropped; trailing blanks
// are cut from values only. "a=1; pdt_session_8080=x ; pdt_session_8080=y" gives x, then y, and a
// part without '=' is skipped.
std::vector<std::string> CookieValues(std::string_view header, std::string_view name) {
    std::vector<std::string> values;
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string_view::npos) end = header.size();
        std::string_view pair = header.substr(pos, end - pos);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            std::string_view value = pair.substr(equals + 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            values.emplace_back(value);
        }
        pos = end + 1;
    }
    return values;
}

// Leading zeros are allowed ("007" is 7); twenty digits is the longest a 64-bit value can be, and
// the loop still refuses any value above 18446744073709551615.
std::optional<uint64_t> ParseEventId(std::string_view text) {
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // value*10 + digit fits in 64 bits exactly when value is at most (UINT64_MAX - digit) /
        // 10, rounded down, so this test comes before the multiplication.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace pdt::cli
