// pdtbridge's pieces that decide what runs at logon and what the Start menu's
// "Web bridge" opens: the port rule (the port becomes part of a command line
// in the Run key), the command lines, and the search of the token files.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "login_address.h"
#include "logon_entry.h"

namespace {

using namespace pdtbridge;
namespace fs = std::filesystem;

TEST(BridgePort, TakesComPortsOnly) {
    const struct {
        const wchar_t* text;
        const wchar_t* port;  // nullptr: refused
    } cases[] = {
        {L"COM3", L"COM3"},       {L"com3", L"COM3"},     {L"Com10", L"COM10"},
        {L"COM1", L"COM1"},       {L"COM256", L"COM256"}, {L"COM257", nullptr},
        {L"COM0", nullptr},       {L"COM03", nullptr},    {L"COM", nullptr},
        {L"COM3 ", nullptr},      {L"COM3\"", nullptr},   {L"COM3 --listen", nullptr},
        {L"\\\\.\\COM3", nullptr}, {L"LPT1", nullptr},     {L"", nullptr},
        {L"COM1000", nullptr},
    };
    for (const auto& c : cases) {
        const auto port = NormalisePort(c.text);
        if (c.port) {
            ASSERT_TRUE(port.has_value()) << "refused: '" << fs::path(c.text).string() << "'";
            EXPECT_EQ(*port, c.port);
        } else {
            EXPECT_FALSE(port.has_value()) << "taken: '" << fs::path(c.text).string() << "'";
        }
    }
}

TEST(BridgeCommand, QuotesTheProgramAndNamesThePort) {
    EXPECT_EQ(ServeCommandLine(L"C:\\Program Files\\Zebex PDT\\pdt.exe", L"COM3"),
              L"\"C:\\Program Files\\Zebex PDT\\pdt.exe\" serve COM3");
    EXPECT_EQ(LogonCommandLine(L"C:\\Program Files\\Zebex PDT\\pdtbridge.exe", L"COM7"),
              L"\"C:\\Program Files\\Zebex PDT\\pdtbridge.exe\" start COM7");
}

// The bridge's options come back to pdt.exe as the very arguments they were,
// whatever they hold: each quoted, then read back by the system's own rule.
TEST(BridgeCommand, EachOptionStaysOneArgument) {
    const std::vector<std::wstring> options = {
        L"--quantity-field=3",
        L"--ini=C:\\Shop Files\\Driver_.ini",
        L"--ini=C:\\trailing\\",
        L"--x=a \"quoted\" \\\"word\\",
        L"--empty=",
        L"--tab=a\tb",
    };
    const std::wstring command = ServeCommandLine(L"C:\\P\\pdt.exe", L"COM3", options);
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(command.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::wstring> read(argv, argv + count);
    LocalFree(argv);
    std::vector<std::wstring> expected = {L"C:\\P\\pdt.exe", L"serve", L"COM3"};
    expected.insert(expected.end(), options.begin(), options.end());
    EXPECT_EQ(read, expected);
    EXPECT_EQ(QuoteArgument(L"--plain=1"), L"--plain=1");
    EXPECT_EQ(QuoteArgument(L""), L"\"\"");
}

// pdt serve --install keeps the options beside the port; pdtbridge install
// leaves them as they are; uninstall removes them with the choice.
TEST(BridgeChoice, TheOptionsAreKeptBesideThePort) {
    std::wstring problem;
    const std::wstring launcher = L"C:\\P\\pdtbridge.exe";
    ASSERT_TRUE(InstallLogonEntry(launcher, L"COM4",
                                  std::vector<std::wstring>{L"--quantity-field=3", L"--ini=C:\\a b.ini"},
                                  problem))
        << fs::path(problem).string();
    EXPECT_EQ(ChosenPort(), L"COM4");
    EXPECT_EQ(ChosenOptions(), (std::vector<std::wstring>{L"--quantity-field=3", L"--ini=C:\\a b.ini"}));
    ASSERT_TRUE(InstallLogonEntry(launcher, L"COM5", std::nullopt, problem));
    EXPECT_EQ(ChosenPort(), L"COM5");
    EXPECT_EQ(ChosenOptions().size(), 2u);
    ASSERT_TRUE(InstallLogonEntry(launcher, L"COM5", std::vector<std::wstring>{}, problem));
    EXPECT_TRUE(ChosenOptions().empty());
    ASSERT_TRUE(RemoveLogonEntry(problem));
    EXPECT_FALSE(ChosenPort().has_value());
}

class LoginAddress : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("pdtbridge-test-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A file with TEXT, written AGE seconds ago.
    void Write(const std::string& name, const std::string& text, int age) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << text;
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    }

    fs::path folder_;
};

TEST_F(LoginAddress, TheNewestTokenFileWins) {
    Write("8642.token", "http://127.0.0.1:8642/?token=old\n", 100);
    Write("8643.token", "abc123\r\nhttp://127.0.0.1:8643/?token=new\r\n", 10);
    Write("8644.log", "http://127.0.0.1:8644/?token=notatoken\n", 1);
    EXPECT_EQ(FindLoginAddress(folder_), "http://127.0.0.1:8643/?token=new");
}

TEST_F(LoginAddress, OpensOnlyAnAddressOnThisPc) {
    const struct {
        const char* line;
        bool opened;
    } cases[] = {
        {"http://127.0.0.1:8642/?token=ab", true},
        {"http://localhost:8642/?token=ab", true},
        {"http://[::1]:8642/?token=ab", true},
        {"http://shop.example/?token=ab", false},
        {"http://127.0.0.1.shop.example/", false},
        {"https://127.0.0.1:8642/", false},
        {"file:///C:/Windows/system32/calc.exe", false},
        {"http://127.0.0.1:8642/ --app=evil", false},
        {"http://127.0.0.1:8642/\"x", false},
        {"0123456789abcdef", false},
    };
    for (const auto& c : cases) {
        Write("pdt-serve.token", std::string(c.line) + "\n", 0);
        const auto address = FindLoginAddress(folder_);
        EXPECT_EQ(address.has_value(), c.opened) << c.line;
    }
}

TEST_F(LoginAddress, NoneWithoutAFileOrAFolder) {
    EXPECT_FALSE(FindLoginAddress(folder_).has_value());
    EXPECT_FALSE(FindLoginAddress(folder_ / "missing").has_value());
    EXPECT_FALSE(FindLoginPage(folder_).has_value());
}

// What the browser is given: the page beside the newest token file with an
// address on this PC, never the address itself.
TEST_F(LoginAddress, ThePageBesideTheNewestTokenFileIsOpened) {
    Write("pdt-serve-8642.token", "old\r\nhttp://127.0.0.1:8642/?token=old\r\n", 100);
    Write("pdt-serve-8642.html", "<meta http-equiv=refresh>", 100);
    Write("pdt-serve-8643.token", "new\r\nhttp://127.0.0.1:8643/?token=new\r\n", 10);
    // Its page not (yet) written: the older one, whose page is there.
    EXPECT_EQ(FindLoginPage(folder_), folder_ / "pdt-serve-8642.html");
    Write("pdt-serve-8643.html", "<meta http-equiv=refresh>", 10);
    EXPECT_EQ(FindLoginPage(folder_), folder_ / "pdt-serve-8643.html");
    // A token file whose address is elsewhere has no page worth opening.
    Write("pdt-serve-9000.token", "x\nhttp://shop.example/?token=x\n", 0);
    Write("pdt-serve-9000.html", "<meta http-equiv=refresh>", 0);
    EXPECT_EQ(FindLoginPage(folder_), folder_ / "pdt-serve-8643.html");
}

}  // namespace
