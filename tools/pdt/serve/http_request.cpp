/*
 * Parses a request head that has already been read whole into an HttpRequest and refuses anything
 * outside a narrow form, reporting the status and detail through HeadProblem. FramingOf then
 * decides from the parsed headers whether the body has a length, is chunked, or has neither, and
 * it refuses conflicting headers. ChunkedDecoder decodes a chunked body incrementally across calls
 * to Feed, keeping the current part, the partial line and the counts between calls. Header lookups
 * compare names in ASCII without regard to case, and query values are decoded on demand.
 */
#include "serve/http_request.h"

#include <algorithm>

namespace pdt::cli {
namespace {

// A size or trailer line of a chunked body, and the trailer lines taken.
constexpr size_t kMaxChunkLine = 256;
// Trailer lines past this count make the body malformed; their contents are never kept.
constexpr size_t kMaxTrailerLines = 32;

// Only ASCII letters are folded, whatever the locale.
char LowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Used for header names and for the "chunked" coding, so "HOST" and "host" match.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerChar(a[i]) != LowerChar(b[i])) return false;
    }
    return true;
}

// The characters of a header name (RFC 9110's token).
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A header value's bytes: visible ASCII, spaces and tabs, and bytes over 0x7F
// (obs-text); no other control character, CR and NUL among them.
bool IsValueChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    // A tab and "é" in UTF-8 (bytes over 0x7F) pass, while CR, LF, NUL and DEL fail.
    return b == '\t' || (b >= 0x20 && b != 0x7F);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Returns -1 for a non-hex character, which callers use as the stop or reject signal.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fills `problem` and returns nullopt, so that each check can end with a single `return
// Refuse(...)`.
std::optional<HttpRequest> Refuse(HeadProblem& problem, int status, std::string detail) {
    problem = {status, std::move(detail)};
    return std::nullopt;
}

}  // namespace

// Returns the first match in the order the headers were sent.
std::optional<std::string> HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (SameName(key, name)) return value;
    }
    return std::nullopt;
}

// Collects every match in order, which FramingOf and the Host check use to see duplicates.
std::vector<std::string> HttpRequest::Headers(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (SameName(key, name)) values.push_back(value);
    }
    return values;
}

// Both names and values are decoded before they are compared: for "a=1&b&a%3D=2", Param("a") gives
// "1", Param("b") gives "" and Param("c") gives nullopt.
std::optional<std::string> HttpRequest::Param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const size_t equals = pair.find('=');
        if (DecodeQueryText(pair.substr(0, equals)) != name) continue;
        return equals == std::string_view::npos ? std::string()
                                                : DecodeQueryText(pair.substr(equals + 1));
    }
    return std::nullopt;
}

std::string DecodeQueryText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Lines end at '\n' with an optional '\r' before it; the first empty line ends the head, and
// anything after it is ignored.
std::optional<HttpRequest> ParseRequestHead(std::string_view head, HeadProblem& problem) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < head.size()) {
        const size_t end = head.find('\n', pos);
        std::string_view line = head.substr(pos, end == std::string_view::npos ? end : end - pos);
        pos = end == std::string_view::npos ? head.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // the blank line that ends the head
        lines.push_back(line);
    }
    if (lines.empty()) return Refuse(problem, 400, "no request line");

    // METHOD SP TARGET SP VERSION, one space each.
    const std::string_view line = lines.front();
    // Exactly two single spaces are required: in "GET  / HTTP/1.1" the second space sits right
    // after the first, so a third is found and the line is refused.
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        return Refuse(problem, 400, "the request line is not METHOD /PATH HTTP/1.1");
    }
    HttpRequest request;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    // The target's length is checked before the method and the version, so an overlong target gets
    // 414 even if the rest of the line is also wrong.
    if (target.size() > kMaxTarget) {
        return Refuse(problem, 414,
                      "the path and query may have at most " + std::to_string(kMaxTarget) +
                          " bytes");
    }
    // Accepts 1 to 16 uppercase ASCII letters; the method's name is not checked further.
    if (method.empty() || method.size() > 16 ||
        !std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return Refuse(problem, 400, "the method is not one of HTTP's");
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return Refuse(problem, 400, "the version is not HTTP/1.1 or HTTP/1.0");
    }
    // A path of the service's own (no proxy's absolute address, no '*'), in
    // visible ASCII; a fragment never comes in a request.
    if (target.empty() || target.front() != '/' ||
        !std::all_of(target.begin(), target.end(),
                     [](char c) { return c > 0x20 && c < 0x7F && c != '#'; })) {
        return Refuse(problem, 400, "the path is not an absolute path in visible ASCII");
    }
    request.method = std::string(method);
    request.target = std::string(target);
    // Splits at the first '?': "/jobs?a=1?b" gives the path "/jobs" and the query "a=1?b".
    const size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));

    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view header = lines[i];
        // Every line here is non-empty because the split stopped at the first empty one, so
        // front() is always valid.
        if (header.front() == ' ' || header.front() == '\t') {
            return Refuse(problem, 400, "a header line is folded onto the one before");
        }
        const size_t colon = header.find(':');
        // "Host : x" is refused because the space before the colon is not a token character.
        if (colon == std::string_view::npos || colon == 0 ||
            !std::all_of(header.begin(), header.begin() + static_cast<long>(colon), IsTokenChar)) {
            return Refuse(problem, 400, "a header line is not NAME: VALUE");
        }
        const std::string_view value = header.substr(colon + 1);
        if (!std::all_of(value.begin(), value.end(), IsValueChar)) {
            return Refuse(problem, 400, "a header's value holds a control character");
        }
        // Names are kept as sent and values are trimmed of spaces and tabs; repeated headers are
        // all kept in order.
        request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(Trim(value)));
    }
    if (request.Headers("Host").size() > 1) {
        return Refuse(problem, 400, "the request has more than one Host header");
    }
    return request;
}

// With neither header, the framing stays as BodyFraming's default.
std::optional<BodyFraming> FramingOf(const HttpRequest& request, HeadProblem& problem) {
    const std::vector<std::string> codings = request.Headers("Transfer-Encoding");
    const std::vector<std::string> lengths = request.Headers("Content-Length");
    BodyFraming framing;
    if (!codings.empty()) {
        if (!lengths.empty()) {
            problem = {400, "a body may have Content-Length or Transfer-Encoding, not both"};
            return std::nullopt;
        }
        // Exactly one Transfer-Encoding header reading "chunked" in any case is taken, so "gzip,
        // chunked" or two such headers are refused.
        if (codings.size() != 1 || !SameName(codings.front(), "chunked")) {
            problem = {400, "the only transfer coding taken is chunked"};
            return std::nullopt;
        }
        framing.kind = BodyFraming::Kind::kChunked;
        return framing;
    }
    for (const std::string& text : lengths) {
        // At most 18 digits, so the value always fits in stoull's unsigned long long.
        if (text.empty() || text.size() > 18 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            problem = {400, "Content-Length is not a number of bytes"};
            return std::nullopt;
        }
        const size_t length = static_cast<size_t>(std::stoull(text));
        // Repeated Content-Length headers are taken only when equal: "5" and "5" give 5, but "5"
        // and "6" are refused.
        if (framing.kind == BodyFraming::Kind::kLength && framing.length != length) {
            problem = {400, "two Content-Length headers differ"};
            return std::nullopt;
        }
        framing.kind = BodyFraming::Kind::kLength;
        framing.length = length;
    }
    return framing;
}

// Feed may be called with any split of the bytes; the part, the partial line and the counts carry
// over between calls, and `used` tells the caller how many bytes were consumed.
ChunkedDecoder::State ChunkedDecoder::Feed(std::string_view bytes, std::string& body,
                                           size_t& used) {
    used = 0;
    // Stops consuming at the final blank line or a failure, so any bytes after them are left
    // outside `used`.
    while (used < bytes.size() && state_ == State::kMore) {
        if (part_ == Part::kData) {
            const size_t n = std::min(left_, bytes.size() - used);
            body.append(bytes.data() + used, n);
            used += n;
            coded_ += n;
            left_ -= n;
            if (left_ == 0) part_ = Part::kDataEnd;
            continue;
        }
        // Sizes, extensions and line ends around the data count too, so that
        // a flood of one-byte chunks is cut off like a long body.
        if (++coded_ > 2 * maxBody_ + 4096) return Fail(State::kTooLarge);
        // The other parts are lines.
        const char c = bytes[used++];
        if (c != '\n') {
            line_ += c;
            // Size, data-end and trailer lines longer than 256 bytes are malformed, and a line
            // without '\n' grows until then.
            if (line_.size() > kMaxChunkLine) return Fail(State::kMalformed);
            continue;
        }
        std::string_view text = line_;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        switch (part_) {
            case Part::kSize: {
                // HEX[;extension...]
                size_t size = 0, digits = 0;
                while (digits < text.size() && HexValue(text[digits]) >= 0) {
                    // A 16th hex digit is refused as too large, which keeps the value below 16^15,
                    // so it cannot wrap on a 64-bit size_t.
                    if (digits == 15) return Fail(State::kTooLarge);
                    size = size * 16 + static_cast<size_t>(HexValue(text[digits]));
                    ++digits;
                }
                const std::string_view after = text.substr(digits);
                if (digits == 0 || (!after.empty() && after.front() != ';' &&
                                    after.front() != ' ' && after.front() != '\t')) {
                    return Fail(State::kMalformed);
                }
                if (size == 0) {
                    part_ = Part::kTrailer;
                } else if (size > maxBody_ - std::min(maxBody_, body.size())) {
                    return Fail(State::kTooLarge);
                } else {
                    left_ = size;
                    part_ = Part::kData;
                }
                break;
            }
            case Part::kDataEnd:
                // The line after a chunk's data must be empty, that is a bare CRLF or LF.
                if (!text.empty()) return Fail(State::kMalformed);
                part_ = Part::kSize;
                break;
            case Part::kTrailer:
                // The empty line after any trailers ends the body; the trailer lines themselves
                // are only counted.
                if (text.empty()) {
                    state_ = State::kDone;
                } else if (++trailerLines_ > kMaxTrailerLines) {
                    return Fail(State::kMalformed);
                }
                break;
            case Part::kData:
                break;
        }
        line_.clear();
    }
    return state_;
}

}  // namespace pdt::cli
