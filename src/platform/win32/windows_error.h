// Failures of Win32 calls as texts and exceptions, in UTF-8.
//
// The one place where the system's words for an error code are fetched: by
// FormatMessageW, in the user's language, converted to UTF-8. Nothing of the
// library uses FormatMessageA or std::system_category().message(), whose
// words are in the ANSI code page.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace pdt {

// "error 5: Access is denied" (the system's words without the final period
// and line end), or "error 5" when the system has no words for the code.
std::string WindowsErrorText(DWORD code);

// A failed Win32 call: what() is "CALL failed: error N: words".
class WindowsError : public std::runtime_error {
  public:
    WindowsError(const std::string& call, DWORD code);
    DWORD Code() const { return code_; }

  private:
    DWORD code_;
};

}  // namespace pdt
