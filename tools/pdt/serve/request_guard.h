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

#include "serve/http_request.h"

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
    // Every value of the service's session cookie in the request: a site on
    // another port of 127.0.0.1 can plant one of the same name before it.
    std::vector<std::string> cookies;
    std::optional<std::string> loginToken;  // ?token= of GET / (the login address)
    // A header that a form cannot send: Content-Type: application/json, or
    // X-Requested-With (the page sends it).
    bool notAForm = false;
    size_t bodySize = 0;
};

// What the guard looks at, read from a request's head: the token of
// X-PDT-Token or Authorization: Bearer, every value of `cookieName` in every
// Cookie header, the login token of GET /?token=, the declared body size.
RequestFacts ReadFacts(const HttpRequest& request, std::string_view cookieName);

class RequestGuard {
  public:
    // `listenHost` as given to --listen; `allowedOrigins` the --allow-origin
    // values (checked by ParseOrigin); `token` the login token, `session` the
    // session cookie's value; `tokenFile` is named to whoever is refused.
    RequestGuard(std::string listenHost, int port, std::vector<std::string> allowedOrigins,
                 std::string token, std::string session, std::string tokenFile);

    // Nothing when the request may go on. A request that changes something
    // (any method but GET, HEAD and OPTIONS) with the cookie alone must also
    // carry a header that a form cannot send (RequestFacts::notAForm): the
    // cookie goes with every request of a page on any port of 127.0.0.1.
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

// A small page that sends a browser on to `loginAddress`: written beside the
// token file, the user's alone, and opened as a file, so that the token is on
// no command line (a browser's is readable by the PC's other users).
std::string LoginOpenerPage(const std::string& loginAddress);

// An --allow-origin value as a browser writes an origin: scheme://host[:port]
// in lower case, http or https, no path, no slash at the end; a value that no
// browser would ever send is none either: a wildcard, the scheme's own port
// (browsers leave 80 and 443 out), a host with an empty label (a trailing
// dot), an IPv4 or IPv6 address not in the form browsers write it, a space,
// a tab or a byte that is no visible ASCII (browsers send a non-ASCII name in
// its xn-- form). Nothing when it is none; `problem` says why.
std::optional<std::string> ParseOrigin(std::string_view text, std::string& problem);

// Every value of the cookie `name` in a Cookie header ("a=1; b=2"), in order.
std::vector<std::string> CookieValues(std::string_view header, std::string_view name);

// Last-Event-ID: digits only, within 64 bits; nothing otherwise.
std::optional<uint64_t> ParseEventId(std::string_view text);

// A path that could reach outside the page's files: "..", its encodings,
// backslashes, NUL bytes.
bool PathClimbs(std::string_view path);

// The token of "Authorization: Bearer TOKEN"; nothing for another scheme.
std::optional<std::string> BearerToken(std::string_view authorization);

}  // namespace pdt::cli
