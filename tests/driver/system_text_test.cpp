// The system's words for a failure reach the error box and the log through
// the wide API, whatever the ANSI code page. This program runs twice
// (CMakeLists.txt): under the Russian locale (code page 1251) and under a
// western one (1252), where the C++ runtime's own wording, in the ANSI code
// page, is not UTF-8 either.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "driver/ui/error_box.h"
#include "driver/ui/text_convert.h"
#include "platform/system_text.h"
#include "platform/win32/windows_error.h"

namespace pdt::testing {
namespace {

// The system's words for `code` in this locale, as FormatMessageW has them.
std::wstring WideWords(DWORD code) {
    wchar_t words[512] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, words, 512, nullptr);
    while (length > 0 && wcschr(L"\r\n .", words[length - 1])) --length;
    return std::wstring(words, length);
}

// An error code whose words in this locale hold a letter beyond ASCII, so
// that a text in the wrong code page shows.
DWORD CodeWithNonAsciiWords() {
    for (DWORD code : {ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_FILE_NOT_FOUND,
                       ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY, ERROR_GEN_FAILURE}) {
        for (wchar_t c : WideWords(code))
            if (c > 0x7F) return code;
    }
    return 0;
}

TEST(SystemText, TheBenchGaveTheExpectedCodePage) {
    const char* expected = std::getenv("PDT_EXPECTED_ACP");
    ASSERT_NE(expected, nullptr) << "CMakeLists.txt names the code page of each run";
    EXPECT_EQ(GetACP(), static_cast<UINT>(std::atoi(expected)));
}

// The C++ runtime's std::system_error, as a failed Win32 call inside a dialog
// handler raises it: shown (and logged) in the system's words, in UTF-8.
TEST(SystemText, ARuntimeSystemErrorIsWordedThroughTheWideApi) {
    const DWORD code = CodeWithNonAsciiWords();
    ASSERT_NE(code, 0u) << "no system message of this locale goes beyond ASCII";
    const std::string words = ui::WideToUtf8(WideWords(code));
    const std::string expected = "CreateWindowExW: error " + std::to_string(code) + ": " + words;

    const std::system_error error(static_cast<int>(code), std::system_category(),
                                  "CreateWindowExW");
    EXPECT_EQ(ExceptionText(error), expected);
    EXPECT_EQ(ui::CurrentExceptionText(std::make_exception_ptr(error)), expected);
    // What the error box shows: the system's own words.
    EXPECT_EQ(ui::Utf8ToWide(ui::CurrentExceptionText(std::make_exception_ptr(error))),
              L"CreateWindowExW: error " + std::to_wstring(code) + L": " + WideWords(code));
}

TEST(SystemText, WindowsErrorCarriesTheCallAndTheWords) {
    const DWORD code = CodeWithNonAsciiWords();
    ASSERT_NE(code, 0u);
    const WindowsError error("DialogBoxIndirectParamW", code);
    EXPECT_EQ(error.Code(), code);
    EXPECT_EQ(std::string(error.what()), "DialogBoxIndirectParamW failed: error " +
                                             std::to_string(code) + ": " +
                                             ui::WideToUtf8(WideWords(code)));
    // Other exceptions keep their own text.
    EXPECT_EQ(ExceptionText(std::runtime_error("Can't open COM3")), "Can't open COM3");
    EXPECT_EQ(ExceptionText(std::system_error(std::make_error_code(std::errc::invalid_argument),
                                              "ctx")),
              std::system_error(std::make_error_code(std::errc::invalid_argument), "ctx").what());
}

}  // namespace
}  // namespace pdt::testing
