// The log's size limit and its rotation, the same cases on two file systems:
// the in-memory one with a fixed clock, and this platform's own in a scratch
// folder. The limit is written out here as the number it must be: 2 MiB.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "core/log/log.h"
#include "fake_log_environment.h"
#include "scratch_log_environment.h"

namespace pdt::testing {
namespace {

namespace fs = std::filesystem;

// 2 × 1024 × 1024: a file of this size stays, one byte more is rotated.
constexpr size_t kTwoMiB = 2'097'152;

// Mark, space, timestamp, space, text, CR LF.
size_t EntrySize(std::string_view text) { return 21 + text.size() + 2; }

// The log's files in memory.
class InMemory {
  public:
    LogEnvironment& Environment() { return fs_; }
    std::string Path(const std::string& suffix = "") const { return "/opt/host/host.LOG" + suffix; }
    void Put(const std::string& path, const std::string& bytes) { fs_.files[path] = bytes; }
    std::optional<std::string> Get(const std::string& path) {
        const auto found = fs_.files.find(path);
        if (found == fs_.files.end()) return std::nullopt;
        return found->second;
    }
    size_t FileCount() const { return fs_.files.size(); }

  private:
    FakeLogEnvironment fs_;
};

// The log's files on disk, beside an executable in a scratch folder.
class OnDisk {
  public:
    OnDisk()
        : dir_(fs::temp_directory_path() /
               ("pdt-log-rotation-" + std::to_string(std::random_device{}()))),
          environment_((dir_ / "host.exe").string()) {
        fs::create_directories(dir_);
    }
    ~OnDisk() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    LogEnvironment& Environment() { return environment_; }
    std::string Path(const std::string& suffix = "") const {
        return (dir_ / ("host.LOG" + suffix)).string();
    }
    void Put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::optional<std::string> Get(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        if (!file) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    size_t FileCount() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }

  private:
    fs::path dir_;
    ScratchEnvironment environment_;
};

template <class Files>
class LogRotationTest : public ::testing::Test {
  protected:
    void SetUp() override { logger.Init(files.Environment()); }

    std::string Generation(int n) const { return files.Path("." + std::to_string(n)); }
    size_t SizeOf(const std::string& path) {
        const auto content = files.Get(path);
        return content ? content->size() : 0;
    }

    Files files;
    Logger logger;
};

using FileSystems = ::testing::Types<InMemory, OnDisk>;
TYPED_TEST_SUITE(LogRotationTest, FileSystems);

TYPED_TEST(LogRotationTest, FileOfExactlyTwoMiBIsNotRotated) {
    this->files.Put(this->files.Path(), std::string(kTwoMiB, 'x'));
    this->logger.Write(0, "next");
    EXPECT_FALSE(this->files.Get(this->Generation(0)));
    // The first entry of this load comes after its empty line.
    EXPECT_EQ(this->SizeOf(this->files.Path()), kTwoMiB + 2 + EntrySize("next"));
}

TYPED_TEST(LogRotationTest, FileOneByteOverTwoMiBMovesToGenerationZero) {
    this->logger.Write(0, "first");  // the empty line of this load is behind us
    this->files.Put(this->files.Path(), std::string(kTwoMiB + 1, 'x'));
    this->logger.Write(0, "next");
    EXPECT_EQ(this->SizeOf(this->Generation(0)), kTwoMiB + 1);
    // A file started by a rotation has no empty line at its top.
    const auto current = this->files.Get(this->files.Path());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->size(), EntrySize("next"));
    EXPECT_EQ(current->substr(current->size() - 7), " next\r\n");
    EXPECT_EQ(this->files.FileCount(), 2u);
}

TYPED_TEST(LogRotationTest, RotationShiftsAllTenGenerationsAndDropsTheOldest) {
    this->files.Put(this->files.Path(), "current");
    for (int n = 0; n < LogGenerations; ++n)
        this->files.Put(this->Generation(n), "gen" + std::to_string(n));
    this->logger.Rotate(1);
    EXPECT_FALSE(this->files.Get(this->files.Path()));
    EXPECT_EQ(this->files.Get(this->Generation(0)), "current");
    for (int n = 1; n < LogGenerations; ++n) {
        EXPECT_EQ(this->files.Get(this->Generation(n)), "gen" + std::to_string(n - 1)) << n;
    }
    EXPECT_FALSE(this->files.Get(this->Generation(LogGenerations)));
    EXPECT_EQ(this->files.FileCount(), 10u);
}

TYPED_TEST(LogRotationTest, RotationOfTheCurrentFileAloneMakesGenerationZeroOnly) {
    this->files.Put(this->files.Path(), "current");
    this->logger.Rotate(1);
    EXPECT_EQ(this->files.FileCount(), 1u);
    EXPECT_EQ(this->files.Get(this->Generation(0)), "current");
}

TYPED_TEST(LogRotationTest, RotationDoesNothingWithoutAFile) {
    this->logger.Rotate(0);
    EXPECT_EQ(this->files.FileCount(), 0u);
}

}  // namespace
}  // namespace pdt::testing
