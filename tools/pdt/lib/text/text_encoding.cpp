#include "lib/text/text_encoding.h"

namespace pdt::cli {

std::optional<TextEncoding> ParseEncoding(std::string_view name) {
    if (name == "utf-8" || name == "utf8") return TextEncoding::kUtf8;
    if (name == "cp1251") return TextEncoding::kCp1251;
    if (name == "cp866") return TextEncoding::kCp866;
    if (name == "latin1") return TextEncoding::kLatin1;
    return std::nullopt;
}

}  // namespace pdt::cli
