// PDT.dll against a terminal that sends bytes a terminal should not, over a
// port another program left in a strange state, and under the Russian code
// page; end to end under Wine, one wine process per case with only its peer
// (the cases, their ports, peers and locales are in CMakeLists.txt).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "process_figures.h"
#include "support/driver_host.h"

namespace pdt::testing {
namespace {

using namespace pdthost;

// Longer than any step needs; then the autopilot cancels so nothing hangs.
constexpr int kAutopilotMillis = 30000;

std::wstring ThisProgram() {
    wchar_t path[MAX_PATH] = {};
    return std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
}

// The driver's log: beside this program, named after it.
std::string ReadLog() {
    const std::wstring program = ThisProgram();
    std::ifstream in(std::filesystem::path(program.substr(0, program.rfind(L'.')) + L".LOG"),
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of `text` (CR LF ends a line), without the line ends.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        lines.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    return lines;
}

// A log line's text: what follows the level mark and the timestamp.
std::string_view EntryText(std::string_view line) {
    return line.size() > 21 ? line.substr(21) : std::string_view();
}

// UTF-8 text as code page 1251 writes it.
std::string Cp1251(std::string_view utf8) {
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                                        static_cast<int>(utf8.size()), wide.data(),
                                                        static_cast<int>(wide.size()))));
    std::string bytes(wide.size(), '\0');
    bytes.resize(static_cast<size_t>(WideCharToMultiByte(1251, 0, wide.data(),
                                                         static_cast<int>(wide.size()),
                                                         bytes.data(), static_cast<int>(bytes.size()),
                                                         nullptr, nullptr)));
    return bytes;
}

// The lines the memo showed, CR LF being the only line end.
std::vector<std::wstring> MemoLines(const std::wstring& memo) {
    std::vector<std::wstring> lines;
    for (size_t start = 0; start < memo.size();) {
        const size_t end = memo.find(L"\r\n", start);
        lines.push_back(memo.substr(start, end - start));
        if (end == std::wstring::npos) break;
        start = end + 2;
    }
    return lines;
}

bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A program before us left COM6 with XON/XOFF flow control on (Wine passes it
// on to the tty), and the terminal's frames hold 11h and 13h as data, as
// length bytes and as checksums: the driver programs the port for binary data
// and every record arrives whole.
TEST(HostileTerminal, XonXoffLeftOnThePort) {
    constexpr int kPort = 6;
    {
        const HANDLE port = CreateFileW(L"\\\\.\\COM6", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(port, &dcb));
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.XonLim = 64;
        dcb.XoffLim = 64;
        ASSERT_TRUE(SetCommState(port, &dcb));
        DCB left{};
        left.DCBlength = sizeof left;
        ASSERT_TRUE(GetCommState(port, &left));
        ASSERT_TRUE(left.fOutX && left.fInX) << "the port did not keep XON/XOFF";
        CloseHandle(port);
    }
    LoadedDriver driver(TerminalSettings(kPort));
    Outcome outcome;
    Receive(*driver.library, {WaitRecords(3), Press(Button::Ok)}, outcome, kAutopilotMillis);
    EXPECT_EQ(outcome.report.failure, "") << Describe(outcome.report);
    const std::vector<Pair> expected = {{L"\x11" L"A\x13", 1},
                                        {L"12345678901234567", 2},
                                        {L"1234567890123456789", 19}};
    EXPECT_EQ(outcome.Pairs(), expected);
}

// Control bytes in barcodes: the memo shows each record on one line with
// the bytes escaped, and the host gets the exact bytes.
TEST(HostileTerminal, ControlBytesInABarcode) {
    constexpr int kPort = 7;
    LoadedDriver driver(TerminalSettings(kPort));
    Outcome outcome;
    Receive(*driver.library, {WaitRecords(2), Press(Button::Ok)}, outcome, kAutopilotMillis);
    EXPECT_EQ(outcome.report.failure, "") << Describe(outcome.report);
    const std::vector<std::wstring> memo = MemoLines(outcome.report.memo);
    EXPECT_TRUE(Contains(memo, L"Запись: A\\x00B\\x0D\\x0AC; 3")) << Describe(outcome.report);
    EXPECT_TRUE(Contains(memo, L"Запись: D\\x7F; 4")) << Describe(outcome.report);
    EXPECT_EQ(outcome.Pairs(), (std::vector<Pair>{{std::wstring(L"A\0B\r\nC", 6), 3},
                                                   {L"D\x7F", 4}}));
}

// Under the Russian code page, a quantity holding a NUL and a CR LF followed
// by what looks like a log line: the host gets Null, and the log one level-2
// line, its Russian in code page 1251, the quantity escaped, nothing forged.
TEST(HostileTerminal, ControlBytesInAQuantityUnderTheRussianCodePage) {
    constexpr int kPort = 5;
    ASSERT_EQ(GetACP(), 1251u) << "runs with PDT_WINE_LOCALE=ru_RU.UTF-8";
    const size_t logBefore = ReadLog().size();
    LoadedDriver driver(TerminalSettings(kPort));
    Outcome outcome;
    Receive(*driver.library, {WaitRecords(1), Press(Button::Ok)}, outcome, kAutopilotMillis);
    EXPECT_EQ(outcome.report.failure, "") << Describe(outcome.report);
    EXPECT_TRUE(outcome.Null());
    EXPECT_TRUE(Contains(MemoLines(outcome.report.memo),
                         L"Запись: B1; 1\\x0D\\x0A! 01.01 00:00:00.000 forged\\x00"))
        << Describe(outcome.report);

    std::vector<std::string> entries;  // the lines that mention the quantity
    for (const std::string& line : Lines(ReadLog().substr(logBefore)))
        if (line.find("forged") != std::string::npos) entries.push_back(line);
    ASSERT_EQ(entries.size(), 1u) << ReadLog().substr(logBefore);
    EXPECT_EQ(entries[0].substr(0, 2), "? ");
    const std::string expected =
        Cp1251("Запись 1: количество не является целым числом: \"") +
        "1\\x0D\\x0A! 01.01 00:00:00.000 forged\\x00\"";
    EXPECT_EQ(EntryText(entries[0]), expected);
    EXPECT_NE(entries[0].find("\xED\xE5"), std::string::npos) << "\"не\" in code page 1251";
}

// Under the Russian code page, the system's reason for a lost device reaches
// the log in code page 1251, as the system words it (the terminal hangs up
// half-way through COM4's transfer).
TEST(HostileTerminal, SystemMessageUnderTheRussianCodePage) {
    constexpr int kPort = 4;
    ASSERT_EQ(GetACP(), 1251u) << "runs with PDT_WINE_LOCALE=ru_RU.UTF-8";
    const size_t logBefore = ReadLog().size();
    const std::string marker = "COM4: device lost, reception ended: error ";
    LoadedDriver driver(TerminalSettings(kPort));
    Outcome outcome;
    Receive(*driver.library,
            {WaitRecords(10), Inspect([&](HWND) {
                 // The port gives the device up after its waits have failed for a while.
                 for (int i = 0; i < 200 && ReadLog().find(marker, logBefore) == std::string::npos;
                      ++i)
                     Sleep(100);
             }),
             Press(Button::Cancel)},
            outcome, kAutopilotMillis);
    EXPECT_EQ(outcome.report.failure, "") << Describe(outcome.report);

    const std::string log = ReadLog();
    const size_t at = log.find(marker, logBefore);
    ASSERT_NE(at, std::string::npos) << log.substr(logBefore);
    const std::string entry = log.substr(at, log.find("\r\n", at) - at);
    const size_t colon = entry.find(": ", marker.size());
    ASSERT_NE(colon, std::string::npos) << entry;
    const DWORD error = static_cast<DWORD>(std::stoul(entry.substr(marker.size())));
    wchar_t text[512] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, 512, nullptr);
    while (length > 0 && wcschr(L"\r\n .", text[length - 1])) --length;
    ASSERT_GT(length, 0u);
    std::string reason(length * 2, '\0');
    reason.resize(static_cast<size_t>(WideCharToMultiByte(1251, 0, text, static_cast<int>(length),
                                                          reason.data(),
                                                          static_cast<int>(reason.size()),
                                                          nullptr, nullptr)));
    EXPECT_EQ(entry.substr(colon + 2), reason);
    EXPECT_GE(static_cast<unsigned char>(reason[0]), 0xC0u) << "a Russian text: " << reason;
}

// A header that sets no end, then empty frames without end: each one is a
// record of two empty fields. The driver takes 99,999 of them, the most a
// header can announce, then ends the exchange with ESC: the memo and the log
// say why, the host's memory stays bounded, and Cancel leaves the variant.
TEST(HostileTerminal, EndlessEmptyFramesEndAtTheRecordCap) {
    constexpr int kPort = 3;
    constexpr int kCap = 99999;
    const std::string capText = "Обмен прерван: терминал прислал больше 99999 записей";
    LoadedDriver driver(TerminalSettings(kPort));
    Outcome outcome;
    Receive(*driver.library, {WaitRecords(kCap), WaitQuiet(2000), Press(Button::Cancel)}, outcome,
            240000);
    EXPECT_EQ(outcome.report.failure, "") << Describe(outcome.report);
    const std::vector<std::wstring> memo = MemoLines(outcome.report.memo);
    const auto records = std::count_if(memo.begin(), memo.end(), [](const std::wstring& line) {
        return line.rfind(L"Запись: ", 0) == 0;
    });
    EXPECT_EQ(records, kCap);
    ASSERT_FALSE(memo.empty());
    EXPECT_EQ(memo.back(), L"Обмен прерван: терминал прислал больше 99999 записей");
    EXPECT_TRUE(outcome.Untouched()) << Describe(outcome.report);
    bool logged = false;
    for (const std::string& line : Lines(ReadLog())) {
        if (line.rfind("?", 0) == 0 && EntryText(line) == Cp1251(capText)) logged = true;
    }
    EXPECT_TRUE(logged) << ReadLog();
    // 99,999 records and their memo lines, long gone, left the heap small.
    EXPECT_LT(pdthost::CrtHeapInUse(), size_t{64} << 20);
}

}  // namespace
}  // namespace pdt::testing
