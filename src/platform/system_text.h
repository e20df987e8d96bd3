// The text of a failure, as the library shows it in a message box or writes
// it to the log: UTF-8, like every text of the library.
//
// On Windows the C++ runtime words a failure of the system (a
// std::system_error of the system category) with FormatMessageA, in the ANSI
// code page, which is not UTF-8: on a Russian system its words would come out
// as "?". ExceptionText words such a failure anew from its code through the
// wide API (WindowsErrorText), keeping the runtime's context in front.
#pragma once

#include <exception>
#include <string>

namespace pdt {

// The text of `error` for the user and the log (its what() unless worded anew).
std::string ExceptionText(const std::exception& error);

}  // namespace pdt
