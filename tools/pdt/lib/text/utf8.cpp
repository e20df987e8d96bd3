/*
 * Provides the UTF-8 checks and byte-level renderings the outputs use. Utf8SequenceLength is the
 * single validator, and IsValidUtf8 and RepairUtf8 walk text by it. TerminalSafe and DisplayWidth
 * choose their handling by IsValidUtf8, so a change to what the validator accepts changes all of
 * them.
 */
#include "lib/text/utf8.h"

#include <algorithm>
#include <cstdint>

namespace pdt::cli {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

// Returns the length of the valid sequence that starts at pos, which must lie inside text, or 0.
// For C0 80 the code point 0 is below the two-byte minimum of 80h, so this overlong form gives 0,
// as do surrogates and values above 10FFFFh.
size_t Utf8SequenceLength(std::string_view text, size_t pos) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(pos);
    if (lead < 0x80) return 1;
    size_t length;
    uint32_t min;
    uint32_t cp;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text counts as invalid rather than being read past
    // the end.
    if (pos + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

bool IsValidUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        size_t length = Utf8SequenceLength(text, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string RepairUtf8(std::string_view bytes) {
    std::string out;
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t length = Utf8SequenceLength(bytes, pos);
        if (length > 0) {
            out.append(bytes.substr(pos, length));
            pos += length;
        } else {
            // Each byte that begins no valid sequence becomes one fixed three-byte sequence, and
            // the scan moves on by a single byte.
            out += "\xEF\xBF\xBD";
            pos += 1;
        }
    }
    return out;
}

std::string TerminalSafe(std::string_view text) {
    const bool utf8 = IsValidUtf8(text);
    std::string out;
    out.reserve(text.size());
    auto escape = [&](uint8_t b) { out += ByteEscape(b); };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        // Controls below 20h and DEL are always escaped; bytes 80h to 9Fh are escaped only when
        // the text is not UTF-8, since in UTF-8 they are continuation bytes.
        if (b < 0x20 || b == 0x7F || (!utf8 && b >= 0x80 && b <= 0x9F)) {
            escape(b);
        } else if (utf8 && b == 0xC2 && i + 1 < text.size() &&
                   static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
            // In UTF-8 text, a C1 control is C2 followed by 80h to 9Fh; both bytes are escaped and
            // the second is skipped.
            escape(b);
            escape(static_cast<uint8_t>(text[++i]));
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

size_t DisplayWidth(std::string_view text) {
    // Invalid UTF-8 counts one column per byte. Valid text counts code points, one per byte that
    // is not a continuation byte, so any character counts as one column.
    if (!IsValidUtf8(text)) return text.size();
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

std::string ByteEscape(uint8_t byte) {
    // The escape uses upper-case digits, as in \xNN, while Hex and SpacedHex below use lower case.
    return {'\\', 'x', kUpperHex[byte >> 4], kUpperHex[byte & 0x0F]};
}

std::string Hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        out += kLowerHex[b >> 4];
        out += kLowerHex[b & 0x0F];
    }
    return out;
}

std::string SpacedHex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (!out.empty()) out += ' ';
        out += kLowerHex[b >> 4];
        out += kLowerHex[b & 0x0F];
    }
    return out;
}

}  // namespace pdt::cli
