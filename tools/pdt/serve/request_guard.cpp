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

bool ChangesState(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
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
                           std::vector<std::string> allowedOrigins, std::string token)
    : allowedOrigins_(std::move(allowedOrigins)), token_(std::move(token)) {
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
    return std::find(allowedOrigins_.begin(), allowedOrigins_.end(), origin) !=
           allowedOrigins_.end();
}

bool RequestGuard::TokenMatches(std::string_view token) const {
    return !token_.empty() && SameSecret(token, token_);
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
    const bool ownOrigin = request.origin && IsOwnOrigin(*request.origin);
    if (request.origin && !ownOrigin && !IsAllowedOrigin(*request.origin)) {
        return Forbidden("the origin " + *request.origin +
                         " is not allowed (pdt serve --allow-origin)");
    }
    if (ChangesState(request.method) && !ownOrigin &&
        !(request.token && TokenMatches(*request.token))) {
        return Forbidden(
            "a request that changes something needs the page's own origin or the "
            "token (X-PDT-Token or Authorization: Bearer; pdt serve prints it and "
            "writes it to its --token-file)");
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
