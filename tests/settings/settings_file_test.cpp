// The settings file through this platform's store: our codec natively, the
// system's profile service under Windows (Wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/log/log.h"
#include "core/settings/ini_text.h"
#include "core/settings/settings_file.h"
#include "platform/log_file.h"
#include "platform/settings_file.h"
#include "settings_test_support.h"

namespace pdt::testing {
namespace {

namespace fs = std::filesystem;
using testing::DistinctSettings;
using testing::ExpectSameSettings;

// Binary mode keeps CR LF as written rather than translating them on Windows.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the file is complete before the next
// line reads it.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Points the settings file into a scratch directory and puts the global
// settings back as they were.
class SettingsFileTest : public ::testing::Test {
  protected:
    // The test name plus a random number keeps each test's directory apart. Settings go back to
    // the defaults so every test starts from DriverSettings{}.
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("pdt-settings-" + std::string(test->name()) + "-" +
                                           std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        file = dir / "Driver_.ini";
        SetSettingsFilePath(file.string());
        Settings = DriverSettings{};
    }
    // The removal error is ignored so a leftover file cannot fail a test that passed.
    void TearDown() override {
        Settings = saved;
        SetSettingsFilePath("");
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Member initialisers run before SetUp, so this holds the global settings as they were before
    // the test touched them.
    const DriverSettings saved = Settings;
    fs::path dir;
    fs::path file;
};

// Keys absent from the file leave their fields at the defaults set in SetUp.
TEST_F(SettingsFileTest, FileWithOnlyTheSpeedChangesOnlyTheSpeed) {
    WriteFile(file, "[PDT]\r\niBaud=19200\r\n");
    ReadSettingsFile();
    DriverSettings expected;
    expected.baud = 19200;
    ExpectSameSettings(Settings, expected);
}

// "COM3", "0x1" and an empty value are not read as integers, so their fields keep the distinct
// values; hex is refused too. Only iBaud=1200 lands.
TEST_F(SettingsFileTest, ValueThatIsNotAnIntegerKeepsTheCurrentOne) {
    WriteFile(file, "[PDT]\r\niComNum=COM3\r\niBaud=1200\r\niParity=0x1\r\nc_TimeOut=\r\n");
    Settings = DistinctSettings();
    ReadSettingsFile();
    DriverSettings expected = DistinctSettings();
    expected.baud = 1200;
    ExpectSameSettings(Settings, expected);
}

// No range is checked on reading. The braced values follow the order of the keys written above,
// INT32_MIN included.
TEST_F(SettingsFileTest, ValuesOutsideTheDialogsRangesAreLoadedUnchanged) {
    WriteFile(file,
              "[PDT]\r\niComNum=0\r\niBaud=600\r\niParity=-1\r\niDataBit=6\r\niStopBit=3\r\n"
              "c_CodeFldNum=-2147483648\r\nc_CountFldNum=99\r\nc_TimeOut=-1\r\nc_FormNum=12\r\n");
    ReadSettingsFile();
    ExpectSameSettings(Settings, {0, 600, -1, 6, 3, INT32_MIN, 99, -1, 12});
}

TEST_F(SettingsFileTest, WriteThenReadLeavesEverySettingAndTheFileHoldsAllNineKeys) {
    Settings = DistinctSettings();
    WriteSettingsFile();
    ReadSettingsFile();
    ExpectSameSettings(Settings, DistinctSettings());

    // Resetting to defaults before the second read shows the values come from the file and not
    // from memory.
    Settings = DriverSettings{};
    ReadSettingsFile();
    ExpectSameSettings(Settings, DistinctSettings());

    // Each key is checked through its pointer to member against the decimal text of the field it
    // names.
    const IniText written(ReadFile(file));
    for (const SettingKey& key : kSettingKeys) {
        EXPECT_EQ(written.Get("PDT", key.name), std::to_string(DistinctSettings().*key.field))
            << key.name;
    }
}

// The write must merge: the hand comment, the [Other] section with its own iBaud=300, and the PDT
// key "extra" stay, while only PDT's iBaud becomes 19200, the distinct baud, and the section order
// is kept.
TEST_F(SettingsFileTest, WriteKeepsOtherSectionsKeysAndComments) {
    WriteFile(file,
              "; written by hand\r\n"
              "[Other]\r\n"
              "name=value\r\n"
              "iBaud=300\r\n"
              "[PDT]\r\n"
              "extra=keep me\r\n"
              "iBaud=300\r\n");
    Settings = DistinctSettings();
    WriteSettingsFile();

    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("; written by hand"), std::string::npos) << text;
    const std::unique_ptr<IniStore> store = OpenIniStore(file.string());
    EXPECT_EQ(store->ReadString("Other", "name"), "value");
    EXPECT_EQ(store->ReadString("Other", "iBaud"), "300");
    EXPECT_EQ(store->ReadString("PDT", "extra"), "keep me");
    EXPECT_EQ(store->ReadString("PDT", "iBaud"), "19200");
    EXPECT_LT(text.find("[Other]"), text.find("[PDT]"));
}

TEST_F(SettingsFileTest, RefusedWriteRaises) {
    // The directory does not exist, so the write cannot succeed.
    SetSettingsFilePath((dir / "no such directory" / "Driver_.ini").string());
    Settings = DistinctSettings();
    EXPECT_THROW(WriteSettingsFile(), SettingsFileError);
    try {
        WriteSettingsFile();
    } catch (const std::runtime_error& error) {
        // The message names iComNum.
        EXPECT_NE(std::string(error.what()).find("iComNum"), std::string::npos) << error.what();
    }
}

// LoadSettings writes to this test program's own log file.
class LoadSettingsTest : public SettingsFileTest {
  protected:
    // The log file is removed first, so any log found afterwards was written by this test.
    void SetUp() override {
        SettingsFileTest::SetUp();
        InitLog();
        logFile = ModuleLog().FileName();
        ASSERT_FALSE(logFile.empty());
        fs::remove(logFile);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove(logFile, ignored);
        SettingsFileTest::TearDown();
    }

    std::string logFile;
};

// LoadSettings without a file neither creates one nor logs.
TEST_F(LoadSettingsTest, NoFileKeepsTheDefaultsAndLogsNothing) {
    LoadSettings();
    ExpectSameSettings(Settings, DriverSettings{});
    EXPECT_FALSE(fs::exists(logFile));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(LoadSettingsTest, ReadsTheFile) {
    WriteFile(file, "[PDT]\r\niComNum=4\r\n");
    LoadSettings();
    EXPECT_EQ(Settings.portNumber, 4);
    EXPECT_FALSE(fs::exists(logFile));
}

TEST_F(LoadSettingsTest, UnreadableFileWritesOneLevelTwoLine) {
#ifdef _WIN32
    GTEST_SKIP() << "the profile service reads an unreadable file as an empty one";
#endif
    // Outside Windows the read then fails, which is what triggers the logged entry.
    fs::create_directory(file);  // a directory where the file should be
    LoadSettings();
    ExpectSameSettings(Settings, DriverSettings{});
    const std::string log = ReadFile(logFile);
    // The session's empty line and its version heading, then the entry.
    const std::string heading = "# dd.mm hh:mm:ss.zzz " + LogSessionHeading() + "\r\n";
    const std::string line =
        "? dd.mm hh:mm:ss.zzz " + std::string(kSettingsNotFoundMessage) + "\r\n";
    // The log is the session's empty line, two bytes of CR LF, then the heading, then the entry.
    ASSERT_EQ(log.size(), 2 + heading.size() + line.size()) << log;
    EXPECT_EQ(log.substr(0, 4), "\r\n# ");
    // Offset 21 skips "# ", the 18-character time and one blank (2 + 18 + 1), so the real time,
    // which differs on each run, is never compared.
    EXPECT_EQ(log.substr(2 + 21, heading.size() - 21), LogSessionHeading() + "\r\n");
    const std::string entry = log.substr(2 + heading.size());
    EXPECT_EQ(entry.substr(0, 2), "? ");
    EXPECT_EQ(entry.substr(21), std::string(kSettingsNotFoundMessage) + "\r\n");
}

#ifdef _WIN32
// This test writes the system's real settings file, so it keeps the file's bytes and the global
// settings and restores both, or removes the file if it did not exist before.
TEST(WindowsSettingsPathTest, FileLiesInTheWindowsDirectory) {
    char directory[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryA(directory, MAX_PATH), 0u);
    const std::string expected = std::string(directory) + "\\Driver_.ini";
    ASSERT_EQ(SettingsFilePath(), expected);

    // Write and read the real file, then put back whatever was there.
    const bool existed = fs::exists(expected);
    const std::string before = existed ? ReadFile(expected) : "";
    const DriverSettings saved = Settings;
    Settings = DistinctSettings();
    WriteSettingsFile();
    Settings = DriverSettings{};
    ReadSettingsFile();
    ExpectSameSettings(Settings, DistinctSettings());
    Settings = saved;
    if (existed) {
        WriteFile(expected, before);
    } else {
        fs::remove(expected);
    }
}
#endif

}  // namespace
}  // namespace pdt::testing
