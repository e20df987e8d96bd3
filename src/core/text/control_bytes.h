// Terminal bytes made safe to show: control bytes become visible escapes.
//
// Barcodes and file names come from the terminal as raw bytes. Shown as they
// are, a NUL cuts a line short, a CR LF starts a forged line in the log, and
// an ESC sequence can recolour or retitle a console. Where such text is shown
// (the dialog's memo, the log, progress lines), C0 control bytes (00h-1Fh)
// and DEL (7Fh) are written as "\xNN"; every other byte stays as it is, so
// letters of the 8-bit code page and UTF-8 pass unchanged. The records handed
// to the host or saved keep the exact bytes.
#pragma once

#include <string>
#include <string_view>

namespace pdt {

bool IsControlByte(unsigned char byte);
std::string EscapeControlBytes(std::string_view bytes);

}  // namespace pdt
