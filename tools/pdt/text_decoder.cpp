/*
 * Maps a user-given encoding name to a TextEncoding, and copies bytes through as UTF-8, swapping
 * each byte that begins no accepted sequence for a replacement character.
 */
#include "text_decoder.h"

#include "record_format.h"

namespace pdt::cli {

// Names match exactly and case-sensitively, so "UTF-8" or "CP1251" give none.
std::optional<TextEncoding> ParseEncoding(std::string_view name) {
    if (name == "utf-8" || name == "utf8") return TextEncoding::kUtf8;
    if (name == "cp1251") return TextEncoding::kCp1251;
    if (name == "cp866") return TextEncoding::kCp866;
    if (name == "latin1") return TextEncoding::kLatin1;
    return std::nullopt;
}

std::string RepairUtf8(std::string_view bytes) {
    std::string out;
    for (size_t pos = 0; pos < bytes.size();) {
        size_t length = 1;
        // Grows the candidate from one byte to four, stopping at the first prefix IsValidUtf8
        // accepts or when it would run past the end.
        while (length <= 4 && pos + length <= bytes.size() &&
               !IsValidUtf8(bytes.substr(pos, length))) {
            ++length;
        }
        if (length <= 4 && pos + length <= bytes.size()) {
            out.append(bytes.substr(pos, length));
            pos += length;
        } else {
            // The UTF-8 form of U+FFFD; only one byte is skipped, so the next byte gets its own
            // try.
            out += "\xEF\xBF\xBD";
            pos += 1;
        }
    }
    return out;
}

}  // namespace pdt::cli
