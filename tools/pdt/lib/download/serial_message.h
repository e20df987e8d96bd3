// A port failure as the tool tells it: the serial library's message, the
// system's reason, and for the usual reasons what to do about them.
#pragma once

#include <string>

#include "serial/serial_error.h"

namespace pdt::cli {

std::string SerialMessage(const serial::SerialError& error);

// The fix for a system reason the user can act on (" (add yourself to the
// dialout group ...)"), with its leading space; empty for any other reason.
// Per system: posix/, win32/.
std::string FixForSystemReason(const std::string& reason);

}  // namespace pdt::cli
