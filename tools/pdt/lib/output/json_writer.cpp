/*
 * Builds JSON text by string concatenation. JsonString escapes one string, checking UTF-8 sequence
 * lengths so valid multibyte text passes through and stray bytes are escaped. JsonObject appends
 * members to body_ in call order, every typed setter formatting its value and going through Raw,
 * which adds the separator and key in the object's style. Text wraps the body in braces, and
 * JsonLines puts finished objects one per line into a top-level array.
 */
#include "lib/output/json_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "lib/text/utf8.h"

namespace pdt::cli {
namespace {

void AppendUnicodeEscape(std::string& out, unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
    out += buffer;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t pos = 0; pos < text.size();) {
        size_t length = Utf8SequenceLength(text, pos);
        auto b = static_cast<uint8_t>(text[pos]);
        if (length == 0) {
            AppendUnicodeEscape(out, b);
            pos += 1;
            continue;
        }
        if (length == 1) {
            switch (b) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (b < 0x20 || b == 0x7F) {
                        AppendUnicodeEscape(out, b);
                    } else {
                        out += static_cast<char>(b);
                    }
            }
        } else {
            // A valid multibyte sequence is copied unchanged.
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    out += '"';
    return out;
}

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
    const bool spaced = style_ == Style::kSpaced;
    // Separator goes before every member but the first; keys are not checked for duplicates.
    if (!body_.empty()) body_ += spaced ? ", " : ",";
    body_ += JsonString(key);
    body_ += spaced ? ": " : ":";
    body_ += json;
    return *this;
}

JsonObject& JsonObject::String(std::string_view key, std::string_view text) {
    return Raw(key, JsonString(text));
}

JsonObject& JsonObject::Number(std::string_view key, int64_t value) {
    return Raw(key, std::to_string(value));
}

JsonObject& JsonObject::Decimal(std::string_view key, double value) {
    // JSON has no NaN or infinity, so these are written as 0.000.
    if (!std::isfinite(value)) value = 0;
    char buffer[64];
    // Always three decimals: 2.5 becomes 2.500.
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return Raw(key, buffer);
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
    return Raw(key, value ? "true" : "false");
}

JsonObject& JsonObject::Null(std::string_view key) {
    return Raw(key, "null");
}

JsonObject& JsonObject::OptionalString(std::string_view key,
                                       const std::optional<std::string>& text) {
    return text ? String(key, *text) : Null(key);
}

JsonObject& JsonObject::OptionalNumber(std::string_view key, const std::optional<int64_t>& value) {
    return value ? Number(key, *value) : Null(key);
}

JsonObject& JsonObject::Strings(std::string_view key, const std::vector<std::string>& texts) {
    std::string list;
    for (const std::string& text : texts) {
        if (!list.empty()) list += style_ == Style::kSpaced ? ", " : ",";
        list += JsonString(text);
    }
    // An empty vector gives [].
    return Raw(key, "[" + list + "]");
}

std::string JsonLines(const std::vector<std::string>& items) {
    if (items.empty()) return "[]\n";
    std::string out = "[\n";
    for (size_t i = 0; i < items.size(); ++i) {
        // Items are inserted as given, so each must already be valid JSON.
        out += "  " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
    }
    return out + "]\n";
}

}  // namespace pdt::cli
