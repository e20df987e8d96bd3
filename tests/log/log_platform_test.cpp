// The log over this platform's real file services, in a scratch directory.
// The size limit and the rotation are in log_rotation_test.cpp, run over these
// services and the in-memory ones.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "core/log/log.h"
#include "platform/log_file.h"
#include "scratch_log_environment.h"

namespace pdt::testing {
namespace {

namespace fs = std::filesystem;

// Mark, space, timestamp, space, text, CR LF.
size_t EntrySize(std::string_view text) { return 21 + text.size() + 2; }

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class LogPlatformTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("pdt-log-" + std::string(test->name()) + "-" +
                                           std::to_string(std::random_device{}()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::string At(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

TEST_F(LogPlatformTest, RenameNeverReplacesAnExistingFile) {
    LogEnvironment& os = PlatformLogEnvironment();
    WriteFile(At("a"), "A");
    WriteFile(At("b"), "B");
    EXPECT_FALSE(os.RenameNoReplace(At("a"), At("b")));
    EXPECT_EQ(ReadFile(At("a")), "A");
    EXPECT_EQ(ReadFile(At("b")), "B");
    EXPECT_TRUE(os.RenameNoReplace(At("a"), At("c")));
    EXPECT_FALSE(os.FileExists(At("a")));
    EXPECT_EQ(ReadFile(At("c")), "A");
    EXPECT_FALSE(os.RenameNoReplace(At("missing"), At("d")));
}

TEST_F(LogPlatformTest, FileServicesAppendCreateAndMeasure) {
    LogEnvironment& os = PlatformLogEnvironment();
    EXPECT_EQ(os.OpenForAppend(At("log")), nullptr);
    EXPECT_EQ(os.FindFileSize(At("log")), std::nullopt);

    WriteFile(At("log"), "old");
    auto file = os.OpenForAppend(At("log"));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->Write("+new"));
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(ReadFile(At("log")), "old+new");
    EXPECT_EQ(os.FindFileSize(At("log")), 7u);

    file = os.CreateEmpty(At("log"));
    ASSERT_NE(file, nullptr);
    file->Close();
    EXPECT_EQ(os.FindFileSize(At("log")), 0u);
    EXPECT_TRUE(os.RemoveFile(At("log")));
    EXPECT_FALSE(os.FileExists(At("log")));
}

#ifdef _WIN32
// The Windows runs of this program have the Russian locale (code page 1251)
// and a western one (1252); tests/log/CMakeLists.txt names the one expected.
TEST(LogCodePage, TheBenchGaveTheExpectedCodePage) {
    const char* expected = std::getenv("PDT_EXPECTED_ACP");
    ASSERT_NE(expected, nullptr) << "CMakeLists.txt names the code page of each run";
    EXPECT_EQ(GetACP(), static_cast<UINT>(std::atoi(expected)));
}
#endif

// Windows: code page 1251, one byte per letter, whatever the system's ANSI
// code page: the driver's Russian texts come out exact on every system.
TEST_F(LogPlatformTest, TextIsStoredInCodePage1251OnWindows) {
    const std::string text = "Не найден конфигурационный файл.";
    const std::string stored = PlatformLogEnvironment().ToFileText(text);
#ifdef _WIN32
    EXPECT_EQ(stored.substr(0, 9), "\xCD\xE5 \xED\xE0\xE9\xE4\xE5\xED");  // "Не найден"
    EXPECT_EQ(stored.size(), 32u);
    // A letter code page 1251 lacks becomes "?", never a look-alike; the rest
    // of a system's text (say a German one) stays as it is.
    EXPECT_EQ(PlatformLogEnvironment().ToFileText("Ωx"), "?x");
    EXPECT_EQ(PlatformLogEnvironment().ToFileText("Das Handle ist ungültig"),
              "Das Handle ist ung?ltig");
#else
    EXPECT_EQ(stored, text);  // UTF-8 as is
#endif
    EXPECT_EQ(PlatformLogEnvironment().ToFileText("plain ASCII"), "plain ASCII");
}

// A folder name that code page 1251 cannot spell (Greek, Japanese).
std::string UnspellableFolderName() {
    return "pdt-log-\u03A9\u03BC\u03AD\u03B3\u03B1-\u65E5\u672C-" +
           std::to_string(std::random_device{}());
}

// The environment's paths are UTF-8 on every platform.
std::string Utf8Path(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path PathFromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

TEST_F(LogPlatformTest, FolderNamesTheCodePageCannotSpellWork) {
    const fs::path folder = dir / PathFromUtf8(UnspellableFolderName());
    fs::create_directories(folder);
    ScratchEnvironment os(Utf8Path(folder / "host.exe"));
    Logger logger;
    logger.Init(os);
    logger.Write(2, "entry");
    ASSERT_EQ(logger.FileName(), Utf8Path(folder / "host.LOG"));
    EXPECT_TRUE(ReadFile(folder / "host.LOG").ends_with(" entry\r\n"));
    WriteFile(folder / "host.LOG", std::string(LogSizeLimit + 1, 'x'));
    logger.Write(2, "rotated");
    EXPECT_EQ(fs::file_size(folder / "host.LOG.0"), static_cast<uintmax_t>(LogSizeLimit + 1));
    EXPECT_EQ(fs::file_size(folder / "host.LOG"), EntrySize("rotated"));
}

TEST_F(LogPlatformTest, EntriesLandBesideTheExecutable) {
    ScratchEnvironment os(At("host.exe"));
    Logger logger;
    logger.Init(os);
    ASSERT_EQ(logger.FileName(), At("host.LOG"));
    logger.Write(2, "first");
    const std::string first = ReadFile(At("host.LOG"));
    ASSERT_EQ(first.size(), 2 + EntrySize("first"));
    EXPECT_EQ(first.substr(0, 4), "\r\n? ");
    EXPECT_EQ(first.substr(first.size() - 8), " first\r\n");
}

TEST_F(LogPlatformTest, UnwritableDirectorySwitchesFileLoggingOff) {
    WriteFile(At("plain-file"), "");
    // A directory that cannot exist: its parent is a regular file.
    ScratchEnvironment os((dir / "plain-file" / "host.exe").string());
    Logger logger;
    logger.Init(os);
    logger.Write(3, "nowhere to go");
    EXPECT_EQ(logger.FileName(), "");
    logger.Write(3, "still nowhere");
    EXPECT_EQ(ReadFile(At("plain-file")), "");
}

TEST_F(LogPlatformTest, TwoThreadsLoggingAtOnceLoseNoLine) {
    ScratchEnvironment os(At("host.exe"));
    Logger logger;
    logger.Init(os);
    constexpr int kEntries = 200;
    auto writer = [&](char tag) {
        for (int i = 0; i < kEntries; ++i) logger.Write(3, std::string(30, tag));
    };
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    first.join();
    second.join();

    const std::string content = ReadFile(At("host.LOG"));
    const size_t lineSize = EntrySize(std::string(30, 'a'));
    ASSERT_EQ(content.size(), 2 + 2 * kEntries * lineSize);
    for (size_t at = 2; at < content.size(); at += lineSize) {
        const std::string line = content.substr(at, lineSize);
        ASSERT_EQ(line.substr(0, 2), "! ") << at;
        ASSERT_TRUE(line.substr(21, 30) == std::string(30, 'a') ||
                    line.substr(21, 30) == std::string(30, 'b'))
            << at;
        ASSERT_EQ(line.substr(51), "\r\n") << at;
    }
}

TEST(LogModuleTest, InitLogNamesTheFileAfterThisExecutable) {
    InitLog();
    LogEnvironment& os = PlatformLogEnvironment();
    const std::string executable = os.ExecutablePath();
    ASSERT_FALSE(executable.empty());
    EXPECT_NE(executable.find("log_test"), std::string::npos);
    EXPECT_EQ(ModuleLog().FileName(), WithLogExtension(executable, os.PathSeparators()));
    EXPECT_TRUE(ModuleLog().FileName().ends_with("log_test.LOG"));
}

// Also run by the next test, as a copy of this program in another folder.
TEST(LogModuleTest, EntriesGoBesideThisExecutable) {
    InitLog();
    const std::string entry = "entry " + std::to_string(std::random_device{}());
    WriteLog(2, entry);
    ASSERT_FALSE(ModuleLog().FileName().empty()) << "file logging is off";
    EXPECT_NE(ReadFile(PathFromUtf8(ModuleLog().FileName())).find(" " + entry + "\r\n"),
              std::string::npos);
}

#ifdef _WIN32
// A host whose folder the ANSI code page cannot spell still gets its log.
TEST(LogModuleTest, HostInAFolderTheCodePageCannotSpellGetsItsLog) {
    const fs::path folder = fs::temp_directory_path() / PathFromUtf8(UnspellableFolderName());
    fs::create_directories(folder);
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const fs::path copy = folder / "log_test.exe";
    ASSERT_TRUE(CopyFileW(self, copy.c_str(), FALSE));

    std::wstring command = L"\"" + copy.wstring() +
                           L"\" --gtest_filter=LogModuleTest.EntriesGoBesideThisExecutable";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child));
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(fs::exists(folder / "log_test.LOG"));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
#endif

}  // namespace
}  // namespace pdt::testing
