#include "serve/request_guard.h"

#include <algorithm>
#include <cctype>

namespace pdt::cli {
namespace {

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
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace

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
    const std::string own = Lower(listenHost) + suffix;
    if (std::find(hosts_.begin(), hosts_.end(), own) == hosts_.end()) hosts_.push_back(own);
}

bool RequestGuard::HostMatches(std::string_view host) const {
    const std::string wanted = Lower(host);
    return std::find(hosts_.begin(), hosts_.end(), wanted) != hosts_.end();
}

bool RequestGuard::IsOwnOrigin(std::string_view origin) const {
    const std::string lower = Lower(origin);
    return std::any_of(hosts_.begin(), hosts_.end(),
                       [&](const std::string& host) { return lower == "http://" + host; });
}

bool RequestGuard::IsAllowedOrigin(std::string_view origin) const {
    return std::find(allowedOrigins_.begin(), allowedOrigins_.end(), Lower(origin)) !=
           allowedOrigins_.end();
}

bool RequestGuard::TokenMatches(std::string_view token) const {
    return !token_.empty() && SameSecret(token, token_);
}

bool RequestGuard::SessionMatches(std::string_view session) const {
    return !session_.empty() && SameSecret(session, session_);
}

std::string RequestGuard::SessionCookie() const {
    return cookieName_ + "=" + session_ + "; HttpOnly; SameSite=Strict; Path=/";
}

std::optional<Refusal> RequestGuard::Check(const RequestFacts& request) const {
    if (!request.host || !HostMatches(*request.host)) {
        return Forbidden(
            "the Host header must name this service (127.0.0.1, localhost or [::1] "
            "with its port)");
    }
    if (PathClimbs(request.path)) {
        return Refusal{400, "bad request", "the path may not hold \"..\", backslashes or NUL"};
    }
    // An origin only ever refuses: any program on this PC can write one.
    if (request.origin && !IsOwnOrigin(*request.origin) && !IsAllowedOrigin(*request.origin)) {
        return Forbidden("the origin " + *request.origin +
                         " is not allowed (pdt serve --allow-origin)");
    }
    // A browser sends a preflight without credentials; it starts nothing.
    const bool authenticated = request.method == "OPTIONS" ||
                               (request.token && TokenMatches(*request.token)) ||
                               (request.cookie && SessionMatches(*request.cookie)) ||
                               (request.loginToken && TokenMatches(*request.loginToken));
    if (!authenticated) {
        return Refusal{401, "unauthorized",
                       "open the address that pdt serve printed (http://127.0.0.1:" +
                           std::to_string(port_) +
                           "/?token=...) or send its token as X-PDT-Token or "
                           "Authorization: Bearer; both are in its token file " +
                           tokenFile_};
    }
    if (request.bodySize > kMaxBody) {
        return Refusal{413, "too large",
                       "the body may have at most " + std::to_string(kMaxBody) + " bytes"};
    }
    return std::nullopt;
}

bool PathClimbs(std::string_view path) {
    const std::string lower = Lower(path);
    for (const char* bad : {"..", "%2e%2e", "%2e.", ".%2e", "\\", "%5c", "%00"}) {
        if (lower.find(bad) != std::string::npos) return true;
    }
    return lower.find('\0') != std::string::npos;
}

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

std::optional<std::string> ParseOrigin(std::string_view text, std::string& problem) {
    const std::string origin = Lower(text);
    const size_t scheme = origin.find("://");
    const std::string fix = "write scheme://host[:port] with no path and no slash at the end, as "
                            "https://shop.example or http://localhost:3000";
    if (scheme == std::string::npos) {
        problem = "\"" + std::string(text) + "\" has no scheme; " + fix;
        return std::nullopt;
    }
    const std::string name = origin.substr(0, scheme);
    if (name != "http" && name != "https") {
        problem = "\"" + std::string(text) + "\": the scheme must be http or https; " + fix;
        return std::nullopt;
    }
    std::string authority = origin.substr(scheme + 3);
    if (authority.empty() || authority.find_first_of("/?#@\\ ") != std::string::npos) {
        problem = "\"" + std::string(text) + "\" is not an origin; " + fix;
        return std::nullopt;
    }
    // host, [v6]:port, host:port
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        const std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535 ||
            colon == 0) {
            problem = "\"" + std::string(text) + "\" has no valid port; " + fix;
            return std::nullopt;
        }
    }
    return origin;
}

std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string_view::npos) end = header.size();
        std::string_view pair = header.substr(pos, end - pos);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return std::string(pair.substr(equals + 1));
        }
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<uint64_t> ParseEventId(std::string_view text) {
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace pdt::cli
