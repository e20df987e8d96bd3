// The logger's algorithm over an in-memory file system with a fixed clock.
// The size limit and the rotation are in log_rotation_test.cpp, run over this
// file system and the platform's own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/log/log.h"
#include "fake_log_environment.h"

namespace pdt::testing {
namespace {

using testing::FakeLogEnvironment;

// The one file every LoggerTest reads: the logger's Init names it from the fake environment's
// executable path, and each expected text below is that file's whole content.
constexpr char kLogPath[] = "/opt/host/host.LOG";

class LoggerTest : public ::testing::Test {
  protected:
    // Each test starts from an initialised logger. Without Init, Write stores nothing and FileName
    // stays empty, as NothingIsWrittenBeforeInit shows.
    void SetUp() override { logger.Init(fs); }

    // Declared before logger, so the fake file system is built before the logger and destroyed
    // after it.
    FakeLogEnvironment fs;
    Logger logger;
};

// Fields are day, month, hour, minute, second, millisecond. Each is zero-padded, so {7, 3, 9, 5,
// 2, 41} gives "07.03 09:05:02.041": 2+1+2+1+8+1+3 = 18 characters even at the single-digit and
// maximum values.
TEST(LogLineTest, TimestampIsAlwaysEighteenCharacters) {
    struct Case {
        LocalTime time;
        const char* expected;
    };
    const Case cases[] = {
        {{1, 1, 0, 0, 0, 0}, "01.01 00:00:00.000"},
        {{7, 3, 9, 5, 2, 41}, "07.03 09:05:02.041"},
        {{31, 12, 23, 59, 59, 999}, "31.12 23:59:59.999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatTimestamp(c.time), c.expected);
    }
}

// Level 200 shares level 4's "#", so every level from 4 up gets that mark. The expected text
// starts with the CR LF that comes before a load's first entry, and the fake's fixed clock gives
// the same timestamp to every entry.
TEST_F(LoggerTest, WritesMarkTimestampAndTextPerLevel) {
    const std::pair<uint8_t, const char*> cases[] = {{0, "-"}, {1, "+"}, {2, "?"},
                                                     {3, "!"}, {4, "#"}, {200, "#"}};
    std::string expected = "\r\n";
    for (const auto& [level, mark] : cases) {
        logger.Write(level, "текст " + std::to_string(level));
        expected +=
            std::string(mark) + " 07.03 09:05:02.041 текст " + std::to_string(level) + "\r\n";
    }
    EXPECT_EQ(fs.File(kLogPath), expected);
}

TEST_F(LoggerTest, EmptyTextLeavesTheTrailingSpace) {
    logger.Write(1, "");
    EXPECT_EQ(fs.File(kLogPath), "\r\n+ 07.03 09:05:02.041 \r\n");
}

// A second Logger initialised on the same files counts as a new load, so its first entry gets a
// fresh blank line.
TEST_F(LoggerTest, BlankLineOnlyBeforeTheFirstEntryOfEachLoad) {
    logger.Write(0, "a");
    logger.Write(0, "b");
    Logger nextLoad;
    nextLoad.Init(fs);
    nextLoad.Write(0, "c");
    EXPECT_EQ(fs.File(kLogPath),
              "\r\n- 07.03 09:05:02.041 a\r\n- 07.03 09:05:02.041 b\r\n"
              "\r\n- 07.03 09:05:02.041 c\r\n");
}

TEST_F(LoggerTest, NothingIsWrittenBeforeInit) {
    Logger notInitialised;
    notInitialised.Write(2, "lost");
    EXPECT_EQ(fs.files.size(), 0u);
    EXPECT_EQ(notInitialised.FileName(), "");
}

// The one failing write is the blank line, so "dropped" is lost with it. The blank line is still
// owed and goes out before "kept".
TEST_F(LoggerTest, FailedBlankLineIsTriedAgainWithTheNextEntry) {
    fs.files[kLogPath] = "old\r\n";
    fs.failWritesLeft = 1;
    logger.Write(0, "dropped");
    logger.Write(0, "kept");
    EXPECT_EQ(fs.File(kLogPath), "old\r\n\r\n- 07.03 09:05:02.041 kept\r\n");
}

// When append is refused, the file is created empty: the old content is lost, and the new file
// opens with the load's blank line.
TEST_F(LoggerTest, FileThatCannotBeAppendedToIsCreatedAnew) {
    fs.files[kLogPath] = "locked content\r\n";
    fs.refuseAppend.insert(kLogPath);
    logger.Write(0, "x");
    EXPECT_EQ(fs.File(kLogPath), "\r\n- 07.03 09:05:02.041 x\r\n");
}

// With appending and creating both failing, file logging stays off even after the refusal is
// lifted. The unchanged appendOpens count shows that Write tries no more opens.
TEST_F(LoggerTest, FileThatCanBeNeitherAppendedToNorCreatedSwitchesFileLoggingOff) {
    fs.refuseCreate.insert(kLogPath);
    logger.Write(0, "first");
    EXPECT_EQ(logger.FileName(), "");
    fs.refuseCreate.clear();
    const int opensBefore = fs.appendOpens;
    logger.Write(0, "second");
    EXPECT_EQ(fs.appendOpens, opensBefore);
    EXPECT_EQ(fs.files.count(kLogPath), 0u);
}

// Only a dot after the last separator starts an extension, so dots in folder names are ignored. A
// leading dot, as in ".hidden", gets ".LOG" appended. Only the last extension of "archive.tar.gz"
// is replaced.
TEST(LogPathTest, ExtensionBecomesLogOrIsAppended) {
    struct Case {
        const char* executable;
        const char* separators;
        const char* expected;
    };
    const Case cases[] = {
        {"/opt/host/host", "/", "/opt/host/host.LOG"},
        {"/opt/host/host.bin", "/", "/opt/host/host.LOG"},
        {"/opt/ho.st/host", "/", "/opt/ho.st/host.LOG"},
        {"/opt/host/archive.tar.gz", "/", "/opt/host/archive.tar.LOG"},
        {"/opt/host/.hidden", "/", "/opt/host/.hidden.LOG"},
        {"C:\\Shop\\HOST.EXE", "\\/:", "C:\\Shop\\HOST.LOG"},
        {"C:\\Sh.op\\host", "\\/:", "C:\\Sh.op\\host.LOG"},
        {"host", "/", "host.LOG"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithLogExtension(c.executable, c.separators), c.expected) << c.executable;
    }
}

TEST_F(LoggerTest, TwoThreadsWriteWholeEntriesOneAfterAnother) {
    constexpr int kEntries = 300;
    auto writer = [&](char tag) {
        for (int i = 0; i < kEntries; ++i) logger.Write(1, std::string(20, tag));
    };
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    first.join();
    second.join();

    // A maximum of 1 means the two threads never held the file open together. Each line is 21+20+2
    // = 43 bytes, so the file holds 2 + 600×43 bytes.
    EXPECT_EQ(fs.maxOpenAtOnce, 1);
    const std::string content = fs.File(kLogPath);
    const std::string lineA = "+ 07.03 09:05:02.041 " + std::string(20, 'a') + "\r\n";
    const std::string lineB = "+ 07.03 09:05:02.041 " + std::string(20, 'b') + "\r\n";
    ASSERT_EQ(content.size(), 2 + 2 * kEntries * lineA.size());
    EXPECT_EQ(content.substr(0, 2), "\r\n");
    for (size_t at = 2; at < content.size(); at += lineA.size()) {
        const std::string line = content.substr(at, lineA.size());
        ASSERT_TRUE(line == lineA || line == lineB) << "at " << at;
    }
}

}  // namespace
}  // namespace pdt::testing
