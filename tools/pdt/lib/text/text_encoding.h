// Terminal texts in an 8-bit code page turned into UTF-8 for the output
// (--encoding): glibc's iconv on Linux, the system's code pages on Windows
// (posix/, win32/).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pdt::cli {

enum class TextEncoding { kUtf8, kCp1251, kCp866, kLatin1 };

// "utf-8", "cp1251", "cp866" or "latin1"; nothing for any other name.
std::optional<TextEncoding> ParseEncoding(std::string_view name);

// `bytes` in `encoding` as UTF-8. A byte the code page does not define (and
// for UTF-8, a byte that is not part of a valid sequence) becomes U+FFFD.
std::string DecodeText(std::string_view bytes, TextEncoding encoding);

}  // namespace pdt::cli
