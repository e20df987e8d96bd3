// A request to `pdt serve` as the service reads it itself, before anything
// else sees it: the request head parsed strictly (one request line, header
// lines, nothing that two parsers could read two ways), the target bounded in
// length before any routing, the body's framing (a length, chunks, or none),
// chunked bodies decoded within a cap, and the query's parameters. Portable:
// no sockets, no threads; the connection gate feeds it the bytes it read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pdt::cli {

struct HttpRequest {
    std::string method;  // as sent: upper-case letters
    std::string target;  // as sent: path and query, at most kMaxTarget bytes
    std::string path;    // the target before '?', not decoded
    std::string query;   // after '?', not decoded; empty without one
    std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
    std::string body;    // decoded (chunks joined), once the gate has read it

    // The first header of that name (case-insensitive), nothing without one.
    std::optional<std::string> Header(std::string_view name) const;
    // Every header of that name, in order.
    std::vector<std::string> Headers(std::string_view name) const;
    // The first query parameter of that name, percent-decoded ('+' a space).
    std::optional<std::string> Param(std::string_view name) const;
};

// The longest request target taken (path and query): more is refused with
// 414 before anything routes it. The API's and the page's addresses are short;
// the login address is about 80 bytes.
inline constexpr size_t kMaxTarget = 1024;

// Why a head is refused: 400 (not a request this service reads) or 414 (the
// target is too long); `detail` says what was wrong.
struct HeadProblem {
    int status = 400;
    std::string detail;
};

// Parses a request head: its request line and header lines up to the blank
// line that ends it (CRLF or a bare LF, as the gate reads it). Refused: a
// request line other than METHOD SP /TARGET SP HTTP/1.x, a target over
// kMaxTarget (414) or with a byte that is no visible ASCII, a header line
// without a name and colon, folded or holding a control character, more than
// one Host.
std::optional<HttpRequest> ParseRequestHead(std::string_view head, HeadProblem& problem);

// How the body comes after the head.
struct BodyFraming {
    enum class Kind { kNone, kLength, kChunked } kind = Kind::kNone;
    size_t length = 0;  // kLength
};

// From Content-Length and Transfer-Encoding. Refused (400): both at once,
// two lengths that differ, a length that is no number, a transfer coding other
// than chunked.
std::optional<BodyFraming> FramingOf(const HttpRequest& request, HeadProblem& problem);

// A chunked body decoded as its bytes come, in pieces of any size: the chunk
// sizes, any extensions and trailers skipped, the decoded bytes appended to a
// string. Bounded: the decoded bytes by `maxBody`, all the bytes taken by
// twice that and a little more, a size or trailer line by a few hundred bytes.
class ChunkedDecoder {
  public:
    enum class State { kMore, kDone, kTooLarge, kMalformed };

    explicit ChunkedDecoder(size_t maxBody) : maxBody_(maxBody) {}

    // Takes `bytes`; `used` says how many belonged to the body (the rest, after
    // its end, is not the body's). The state after them.
    State Feed(std::string_view bytes, std::string& body, size_t& used);
    State Current() const { return state_; }

  private:
    enum class Part { kSize, kData, kDataEnd, kTrailer };
    State Fail(State state) { return state_ = state; }

    size_t maxBody_;
    Part part_ = Part::kSize;
    State state_ = State::kMore;
    std::string line_;   // the size or trailer line so far
    size_t left_ = 0;    // data bytes left in this chunk
    size_t coded_ = 0;   // bytes taken, the coding's own among them
    size_t trailerLines_ = 0;
};

// "%41+b" -> "A b"; a '%' without two hex digits stays as it is.
std::string DecodeQueryText(std::string_view text);

}  // namespace pdt::cli
