// The code page of the log file on every Windows system.
//
// The log has always held the driver's own (Russian) texts as code page 1251
// bytes, and the terminal's bytes as they came; it stays so whatever the
// system's ANSI code page is, so that one reader fits every log. Text of the
// system is converted to it from UTF-16; what it lacks becomes "?".
#pragma once

#include <windows.h>

namespace pdt {

inline constexpr UINT kLogCodePage = 1251;

}  // namespace pdt
