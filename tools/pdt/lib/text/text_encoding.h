// Terminal texts in an 8-bit code page turned into UTF-8 for the output
// (--encoding), by the pages' own tables: the same on every system and in
// the web module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pdt::cli {

// kAuto takes a text that is valid UTF-8 as UTF-8 and any other as cp1251,
// the code page of Russian Windows and of the terminals set up on it: a
// Cyrillic word in cp1251 is never valid UTF-8 (its letters are bytes
// C0h-FFh, which UTF-8 never puts side by side), so the two cannot be
// mistaken for each other.
enum class TextEncoding { kAuto, kUtf8, kCp1251, kCp866, kLatin1 };

// "auto", "utf-8", "cp1251", "cp866" or "latin1"; nothing for any other name.
std::optional<TextEncoding> ParseEncoding(std::string_view name);

// `bytes` in `encoding` as UTF-8. A byte that stands for no character (one
// the code page does not define; for UTF-8, one outside a valid sequence)
// becomes the four characters "\xNN", visible and reversible (the exact
// bytes are also in the JSON's "_hex" members).
std::string DecodeText(std::string_view bytes, TextEncoding encoding);

// The 8-bit code pages (not kAuto, not kUtf8; kAuto and kUtf8 read as cp1251).
std::string DecodeCodePage(std::string_view bytes, TextEncoding encoding);

// Appends `utf8`, one code page byte's character, or "\xNN" of `byte` when
// it is none: empty (the code page does not define the byte, as cp1251 its
// 98h) or a C1 control (U+0080-U+009F), which shows nothing.
void AppendCharOrEscape(std::string& out, std::string_view utf8, uint8_t byte);

}  // namespace pdt::cli
