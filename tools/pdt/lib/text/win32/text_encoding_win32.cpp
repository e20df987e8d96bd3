/*
 * Windows form of DecodeCodePage. Each byte is decoded on its own from the chosen code page to
 * UTF-16: 1251, 866, or 28591 for Latin-1. The result is then re-encoded as UTF-8, and
 * AppendCharOrEscape gets that character together with the raw byte.
 */
#include <windows.h>

#include <cstdint>

#include "lib/text/text_encoding.h"
#include "lib/text/utf8.h"

namespace pdt::cli {

std::string DecodeCodePage(std::string_view bytes, TextEncoding encoding) {
    UINT codePage = 1251;
    switch (encoding) {
        case TextEncoding::kAuto:
        case TextEncoding::kUtf8:
        case TextEncoding::kCp1251:
            codePage = 1251;
            break;
        case TextEncoding::kCp866:
            codePage = 866;
            break;
        case TextEncoding::kLatin1:
            codePage = 28591;
            break;
    }
    std::string out;
    for (char c : bytes) {
        wchar_t wide = 0;
        char utf8[8];
        int length = 0;
        // MB_ERR_INVALID_CHARS makes an unmapped byte fail, which leaves length 0 and an empty
        // character; one UTF-16 unit never needs more than three of the eight bytes.
        if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &c, 1, &wide, 1) == 1) {
            length = WideCharToMultiByte(CP_UTF8, 0, &wide, 1, utf8, sizeof utf8, nullptr, nullptr);
        }
        AppendCharOrEscape(out, std::string_view(utf8, static_cast<size_t>(length > 0 ? length : 0)),
                           static_cast<uint8_t>(c));
    }
    return out;
}

}  // namespace pdt::cli
