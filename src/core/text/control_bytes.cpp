/*
 * Writes each C0 control byte and DEL as a four-character "\xNN" escape in uppercase hex, and
 * passes every other byte through unchanged.
 */
#include "core/text/control_bytes.h"

namespace pdt {

bool IsControlByte(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

std::string EscapeControlBytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (!IsControlByte(byte)) {
            text.push_back(c);
            continue;
        }
        text += "\\x";
        // High nibble first, then the low one, so 0Ah becomes "\x0A".
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
    }
    return text;
}

}  // namespace pdt
