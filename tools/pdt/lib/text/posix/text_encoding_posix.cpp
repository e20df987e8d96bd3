/*
 * Decodes the 8-bit code pages through iconv, converting one byte per call and handing each result
 * to AppendCharOrEscape, which keeps the character or writes the byte's escape.
 */
#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "lib/text/text_encoding.h"
#include "lib/text/utf8.h"

namespace pdt::cli {

std::string DecodeCodePage(std::string_view bytes, TextEncoding encoding) {
    const char* from = "CP1251";
    switch (encoding) {
        case TextEncoding::kAuto:
        case TextEncoding::kUtf8:
        case TextEncoding::kCp1251:
            from = "CP1251";
            break;
        case TextEncoding::kCp866:
            from = "CP866";
            break;
        case TextEncoding::kLatin1:
            from = "ISO-8859-1";
            break;
    }
    iconv_t converter = iconv_open("UTF-8", from);
    // Without a converter, the text is decoded as UTF-8 instead, with bytes outside valid
    // sequences escaped.
    if (converter == reinterpret_cast<iconv_t>(-1)) return DecodeText(bytes, TextEncoding::kUtf8);
    std::string out;
    // The 256-byte buffer is far more than the output for one code page byte needs.
    char buffer[256];
    // One byte at a time: each is one character of the code page, so a byte
    // it does not define is replaced alone.
    for (char c : bytes) {
        char* in = &c;
        size_t inLeft = 1;
        char* next = buffer;
        size_t outLeft = sizeof buffer;
        if (iconv(converter, &in, &inLeft, &next, &outLeft) == static_cast<size_t>(-1)) {
            AppendCharOrEscape(out, {}, static_cast<uint8_t>(c));
            // A failed conversion can leave the converter in a shift state; this call resets it
            // before the next byte.
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        AppendCharOrEscape(out, std::string_view(buffer, static_cast<size_t>(next - buffer)),
                           static_cast<uint8_t>(c));
    }
    iconv_close(converter);
    return out;
}

}  // namespace pdt::cli
