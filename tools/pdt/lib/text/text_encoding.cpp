/*
 * Parses encoding names and decodes terminal text to UTF-8: kAuto passes valid UTF-8 through,
 * kUtf8 escapes each stray byte, and the code pages go to DecodeCodePage.
 */
#include "lib/text/text_encoding.h"

#include <cstdint>

#include "lib/text/utf8.h"

namespace pdt::cli {

std::optional<TextEncoding> ParseEncoding(std::string_view name) {
    if (name == "auto") return TextEncoding::kAuto;
    if (name == "utf-8" || name == "utf8") return TextEncoding::kUtf8;
    if (name == "cp1251") return TextEncoding::kCp1251;
    if (name == "cp866") return TextEncoding::kCp866;
    if (name == "latin1") return TextEncoding::kLatin1;
    return std::nullopt;
}

void AppendCharOrEscape(std::string& out, std::string_view utf8, uint8_t byte) {
    // A two-byte result from C2 80 to C2 9F is a C1 control, U+0080 to U+009F, and is escaped like
    // an undefined byte.
    const bool c1 = utf8.size() == 2 && static_cast<uint8_t>(utf8[0]) == 0xC2 &&
                    static_cast<uint8_t>(utf8[1]) <= 0x9F;
    if (utf8.empty() || c1) {
        out += ByteEscape(byte);
    } else {
        out.append(utf8);
    }
}

std::string DecodeText(std::string_view bytes, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::kAuto:
            // The test covers the whole text: one invalid byte sends all of it, valid parts
            // included, through cp1251.
            if (IsValidUtf8(bytes)) return std::string(bytes);
            return DecodeCodePage(bytes, TextEncoding::kCp1251);
        case TextEncoding::kUtf8: {
            std::string out;
            for (size_t pos = 0; pos < bytes.size();) {
                const size_t length = Utf8SequenceLength(bytes, pos);
                // Each byte outside a valid sequence is escaped on its own, and decoding resumes
                // at the very next byte.
                if (length == 0) {
                    out += ByteEscape(static_cast<uint8_t>(bytes[pos++]));
                } else {
                    out.append(bytes.substr(pos, length));
                    pos += length;
                }
            }
            return out;
        }
        default:
            return DecodeCodePage(bytes, encoding);
    }
}

}  // namespace pdt::cli
