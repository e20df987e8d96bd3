// The checks every request to `pdt serve` passes before a handler sees it:
// the Host header names this service (a page of another site that resolves
// its own name to 127.0.0.1 is refused: DNS rebinding), the Origin is this
// service's own or one the user allowed, a request that changes something
// comes from the page itself or carries the token, the body is small, and a
// path never climbs out of the page's files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdt::cli {

// Why a request is refused: the HTTP status and the error document's texts.
struct Refusal {
    int status = 403;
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
    size_t bodySize = 0;
};

class RequestGuard {
  public:
    // `listenHost` as given to --listen; `allowedOrigins` the --allow-origin
    // values, compared exactly.
    RequestGuard(std::string listenHost, int port, std::vector<std::string> allowedOrigins,
                 std::string token);

    // Nothing when the request may go on.
    std::optional<Refusal> Check(const RequestFacts& request) const;

    // The origins of the service itself: http://127.0.0.1:PORT, http://localhost:PORT ...
    bool IsOwnOrigin(std::string_view origin) const;
    // An --allow-origin origin: CORS headers are sent to it.
    bool IsAllowedOrigin(std::string_view origin) const;
    bool HostMatches(std::string_view host) const;
    bool TokenMatches(std::string_view token) const;

    static constexpr size_t kMaxBody = 64 * 1024;

  private:
    std::vector<std::string> hosts_;  // Host header values naming this service
    std::vector<std::string> allowedOrigins_;
    std::string token_;
};

// A path that could reach outside the page's files: "..", its encodings,
// backslashes, NUL bytes.
bool PathClimbs(std::string_view path);

// The token of "Authorization: Bearer TOKEN"; nothing for another scheme.
std::optional<std::string> BearerToken(std::string_view authorization);

}  // namespace pdt::cli
