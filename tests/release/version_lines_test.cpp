// The version where a support case sees it: the first lines of a transcript
// of `pdt receive` and the log's first line of a session.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "core/log/log.h"
#include "log/fake_log_environment.h"
#include "lib/download/transcript.h"

namespace pdt::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(VersionLines, TranscriptBeginsWithTheProgramAndItsVersion) {
    const fs::path path = fs::temp_directory_path() /
                          ("pdt-version-transcript-" + std::to_string(::getpid()) + ".txt");
    {
        cli::Transcript transcript(path.string(), "pdt receive /dev/null 9600 8N1");
    }
    const std::string text = ReadFile(path);
    fs::remove(path);
    // "hh:mm:ss.zzz # pdt 1.0.0" then the heading.
    const size_t firstEnd = text.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << text;
    EXPECT_EQ(text.substr(12, firstEnd - 12), " # pdt " PDT_EXPECTED_VERSION) << text;
    EXPECT_EQ(text.substr(firstEnd + 1 + 12), " # pdt receive /dev/null 9600 8N1\n") << text;
}

TEST(VersionLines, LibraryLogOpensEachSessionWithItsVersion) {
    EXPECT_EQ(LogSessionHeading(), "PDT " PDT_EXPECTED_VERSION);

    FakeLogEnvironment fs;
    Logger logger(LogSessionHeading());
    logger.Init(fs);
    logger.Write(2, "first");
    logger.Write(1, "second");
    EXPECT_EQ(fs.File("/opt/host/host.LOG"), "\r\n# 07.03 09:05:02.041 PDT " PDT_EXPECTED_VERSION
                                 "\r\n? 07.03 09:05:02.041 first\r\n+ 07.03 09:05:02.041 second\r\n");
}

}  // namespace
}  // namespace pdt::testing
