// The terminal's texts as bytes: whether they are UTF-8, how they are shown
// on a terminal without letting a byte act as a control sequence, and as hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pdt::cli {

// Overlong forms, surrogates and values above U+10FFFF are not valid.
bool IsValidUtf8(std::string_view text);
// `bytes` with every byte outside a valid UTF-8 sequence replaced by U+FFFD.
std::string RepairUtf8(std::string_view bytes);
// Length of the valid UTF-8 sequence at `pos`, 0 when the byte there does not
// start one.
size_t Utf8SequenceLength(std::string_view text, size_t pos);

// A terminal's bytes made safe to show on a terminal: C0 control bytes and DEL
// become "\xNN" (as in the progress lines), and so do the C1 controls, which
// some terminals obey like ESC sequences: in valid UTF-8 the code points
// U+0080-U+009F (both bytes, "\xC2\x9B"), in other text the bytes 80h-9Fh.
// An already escaped text stays as it is.
std::string TerminalSafe(std::string_view text);
// Columns a text takes on a terminal: code points when valid UTF-8, else bytes.
size_t DisplayWidth(std::string_view text);

// "\x98" for the byte 98h: how a byte that is no character is shown.
std::string ByteEscape(uint8_t byte);

// "c7e0" for the bytes C7h E0h; SpacedHex gives "c7 e0".
std::string Hex(std::string_view bytes);
std::string SpacedHex(std::string_view bytes);

}  // namespace pdt::cli
