// The checks every request to `pdt serve` passes before a handler sees it:
// the Host header names this service (a page of another site that resolves
// its own name to 127.0.0.1 is refused: DNS rebinding), an Origin, when there
// is one, is this service's own or one the user allowed (it only ever
// refuses: any local program can write it), the request carries the token or
// the session cookie that the login address set, the body is small, and a
// path never climbs out of the page's files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdt::cli {

// Why a request is refused: the HTTP status and the error document's texts.
struct Refusal {
    int status = 403;  // 401: not logged in
    std::string error;   // "forbidden", "too large", ...
    std::string detail;  // what was wrong, for the client's developer
};

// What the guard looks at in a request.
struct RequestFacts {
    std::string method;
    std::string path;  // as it came, before any decoding
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> token;  // X-PDT-Token, or the Bearer of Authorization
    std::optional<std::string> cookie;      // the value of the service's session cookie
    std::optional<std::string> loginToken;  // ?token= of GET / (the login address)
    size_t bodySize = 0;
};

class RequestGuard {
  public:
    // `listenHost` as given to --listen; `allowedOrigins` the --allow-origin
    // values (checked by ParseOrigin); `token` the login token, `session` the
    // session cookie's value; `tokenFile` is named to whoever is refused.
    RequestGuard(std::string listenHost, int port, std::vector<std::string> allowedOrigins,
                 std::string token, std::string session, std::string tokenFile);

    // Nothing when the request may go on.
    std::optional<Refusal> Check(const RequestFacts& request) const;

    // The origins of the service itself: http://127.0.0.1:PORT, http://localhost:PORT ...
    bool IsOwnOrigin(std::string_view origin) const;
    // An --allow-origin origin: CORS headers are sent to it.
    bool IsAllowedOrigin(std::string_view origin) const;
    bool HostMatches(std::string_view host) const;
    bool TokenMatches(std::string_view token) const;
    bool SessionMatches(std::string_view session) const;
    // The session cookie's name: one per port, since cookies ignore the port
    // and another service on 127.0.0.1 must not overwrite it.
    const std::string& CookieName() const { return cookieName_; }
    void SetTokenFile(std::string path) { tokenFile_ = std::move(path); }
    // The Set-Cookie value that logs a browser in.
    std::string SessionCookie() const;

    static constexpr size_t kMaxBody = 64 * 1024;

  private:
    std::vector<std::string> hosts_;  // Host header values naming this service
    std::vector<std::string> allowedOrigins_;
    std::string token_;
    std::string session_;
    std::string cookieName_;
    std::string tokenFile_;
    int port_;
};

// The login address that `pdt serve` prints and writes into its token file.
std::string LoginAddress(const std::string& pageHost, int port, const std::string& token);

// An --allow-origin value as a browser writes an origin: scheme://host[:port]
// in lower case, http or https, no path, no slash at the end. Nothing when it
// is none; `problem` says why.
std::optional<std::string> ParseOrigin(std::string_view text, std::string& problem);

// The value of the cookie `name` in a Cookie header ("a=1; b=2").
std::optional<std::string> CookieValue(std::string_view header, std::string_view name);

// Last-Event-ID: digits only, within 64 bits; nothing otherwise.
std::optional<uint64_t> ParseEventId(std::string_view text);

// A path that could reach outside the page's files: "..", its encodings,
// backslashes, NUL bytes.
bool PathClimbs(std::string_view path);

// The token of "Authorization: Bearer TOKEN"; nothing for another scheme.
std::optional<std::string> BearerToken(std::string_view authorization);

}  // namespace pdt::cli
