/*
 * Turns the body of an API request, a flat JSON object, into `pdt receive` arguments, and builds
 * JSON error documents. FlatObjectReader parses one object whose members are strings, numbers,
 * true, false or null, and throws BodyError naming the byte where parsing stopped.
 * DownloadArguments checks each key's form and, through ReceiveOptionTable, whether the option may
 * be given in a request. It then maps strings and numbers to --key=value and true to --key, and
 * drops false and null. A body of only whitespace gives no arguments.
 */
#include "serve/api_json.h"

#include <algorithm>
#include <cctype>

#include "lib/options/download_options.h"
#include "lib/output/json_writer.h"

namespace pdt::cli {
namespace {

// A JSON value of the flat object the API reads.
struct Value {
    // A number keeps its text exactly as written in the body.
    enum class Kind { kString, kNumber, kTrue, kFalse, kNull } kind = Kind::kNull;
    std::string text;  // the string's text, or the number as written
};

class FlatObjectReader {
  public:
    explicit FlatObjectReader(std::string_view text) : text_(text) {}

    // Members come back in body order. A duplicated key gives two members, and each later becomes
    // its own argument.
    std::vector<std::pair<std::string, Value>> Read() {
        std::vector<std::pair<std::string, Value>> members;
        SkipSpace();
        Expect('{');
        SkipSpace();
        // An empty object {} gives no members.
        if (Peek() == '}') {
            ++pos_;
        } else {
            for (;;) {
                SkipSpace();
                std::string key = ReadString();
                SkipSpace();
                Expect(':');
                SkipSpace();
                Value value = ReadValue(key);
                members.emplace_back(std::move(key), std::move(value));
                SkipSpace();
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                Expect('}');
                break;
            }
        }
        SkipSpace();
        // Anything other than whitespace after the closing brace is rejected.
        if (pos_ != text_.size()) Fail("text after the object");
        return members;
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const {
        // pos_ + 1 gives a one-based byte position, counted at the point of failure.
        throw BodyError("the body is not a JSON object of options: " + what + " at byte " +
                        std::to_string(pos_ + 1));
    }
    // Returns NUL at the end of the text, so Expect and the value checks fail instead of reading
    // past it.
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void Expect(char c) {
        if (Peek() != c) Fail(std::string("'") + c + "' expected");
        ++pos_;
    }
    void SkipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }
    bool Literal(std::string_view word) {
        // substr stops at the end of the text, so a body that ends early just fails to match.
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    Value ReadValue(const std::string& key) {
        const char c = Peek();
        if (c == '"') return {Value::Kind::kString, ReadString()};
        if (c == '-' || (c >= '0' && c <= '9')) return {Value::Kind::kNumber, ReadNumber()};
        if (Literal("true")) return {Value::Kind::kTrue, {}};
        if (Literal("false")) return {Value::Kind::kFalse, {}};
        if (Literal("null")) return {Value::Kind::kNull, {}};
        // Nested objects and arrays get a message naming the key. Any other start character falls
        // through to the general failure.
        if (c == '{' || c == '[') {
            throw BodyError("\"" + key + "\": the value must be a string, a number or true");
        }
        Fail("a value expected");
    }

    std::string ReadNumber() {
        const size_t start = pos_;
        if (Peek() == '-') ++pos_;
        // Takes an optional sign, then any run of digits, '.', 'e', 'E', '+' and '-' without
        // checking the JSON number grammar. For example, "1.5e3" is kept as "1.5e3".
        while (pos_ < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' ||
                text_[pos_] == 'e' || text_[pos_] == 'E' || text_[pos_] == '+' ||
                text_[pos_] == '-')) {
            ++pos_;
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    // Reads exactly four hex digits of either case: "00E9" gives E9h.
    unsigned ReadHex4() {
        if (pos_ + 4 > text_.size()) Fail("a short \\u escape");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                Fail("a bad \\u escape");
        }
        return value;
    }

    // Encodes a code point as one to four UTF-8 bytes. For example, E9h gives C3 A9.
    static void AppendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string ReadString() {
        Expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) Fail("an unterminated string");
            const char c = text_[pos_++];
            if (c == '"') return out;
            // Raw bytes from 20h up are copied without any UTF-8 check. Only unescaped control
            // characters are refused.
            if (static_cast<unsigned char>(c) < 0x20) Fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash at the very end reads NUL here, which reaches the default case and fails
            // as a bad escape.
            const char e = Peek();
            ++pos_;
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp = ReadHex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && Literal("\\u")) {
                        const unsigned low = ReadHex4();
                        if (low < 0xDC00 || low > 0xDFFF) Fail("a lone surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        Fail("a lone surrogate");
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default:
                    Fail("a bad escape");
            }
        }
    }

    // A view into the caller's body, which must outlive the reader.
    std::string_view text_;
    size_t pos_ = 0;
};

bool IsOptionName(std::string_view key) {
    // Only non-empty lowercase letters, digits and dashes, not starting with a dash:
    // "quantity-field" passes, while "Baud" and "--baud" fail.
    return !key.empty() && key.front() != '-' && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

std::string ErrorDocument(std::string_view kind, std::string_view detail) {
    return JsonObject().String("error", kind).String("detail", detail).Text();
}

std::vector<std::string> DownloadArguments(std::string_view body) {
    std::vector<std::string> args;
    // An empty or all-whitespace body gives no arguments without being parsed.
    if (std::all_of(body.begin(), body.end(),
                    [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; })) {
        return args;
    }
    for (const auto& [key, value] : FlatObjectReader(body).Read()) {
        if (!IsOptionName(key)) {
            throw BodyError("\"" + key +
                            "\" is not an option of pdt receive (a long option "
                            "without its dashes, as \"quantity-field\")");
        }
        // A key the table does not know is not rejected here and still becomes an argument. Only
        // known options marked as not allowed in requests are refused.
        const OptionEntry* entry = ReceiveOptionTable().Find("--" + key);
        if (entry && !entry->inRequest) {
            throw BodyError("\"" + key +
                            "\" is an option of the command line only; pdt serve "
                            "has its own device and settings and gives the records "
                            "and progress through its API");
        }
        switch (value.kind) {
            case Value::Kind::kString:
            case Value::Kind::kNumber:
                // For example, {"quantity-field": "2"} gives "--quantity-field=2".
                args.push_back("--" + key + "=" + value.text);
                break;
            case Value::Kind::kTrue:
                args.push_back("--" + key);
                break;
            case Value::Kind::kFalse:
            // false and null add no argument at all.
            case Value::Kind::kNull:
                break;
        }
    }
    return args;
}

}  // namespace pdt::cli
