// This platform's log services with the executable moved into a scratch
// folder, so that the log's files land where a test can look.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/log/log_environment.h"
#include "platform/log_file.h"

namespace pdt::testing {

// Forwards every service to the platform's own environment except ExecutablePath. That one returns
// the path given at construction, so Logger::Init names its file beside that path (host.exe gives
// host.LOG) while real files are read and written.
class ScratchEnvironment : public LogEnvironment {
  public:
    // The path need not name an existing file, or even a folder that can exist. The tests pass a
    // host.exe that is never written.
    explicit ScratchEnvironment(std::string executable) : executable_(std::move(executable)) {}

    std::string ExecutablePath() override { return executable_; }
    std::string_view PathSeparators() override { return base_.PathSeparators(); }
    LocalTime Now() override { return base_.Now(); }
    std::string ToFileText(std::string_view utf8) override { return base_.ToFileText(utf8); }
    std::optional<uint64_t> FindFileSize(const std::string& path) override {
        return base_.FindFileSize(path);
    }
    bool FileExists(const std::string& path) override { return base_.FileExists(path); }
    bool RemoveFile(const std::string& path) override { return base_.RemoveFile(path); }
    bool RenameNoReplace(const std::string& from, const std::string& to) override {
        return base_.RenameNoReplace(from, to);
    }
    std::unique_ptr<LogFile> OpenForAppend(const std::string& path) override {
        return base_.OpenForAppend(path);
    }
    std::unique_ptr<LogFile> CreateEmpty(const std::string& path) override {
        return base_.CreateEmpty(path);
    }

  private:
    // Bound when the object is constructed to the environment PlatformLogEnvironment returns,
    // which every forwarding member uses.
    LogEnvironment& base_ = PlatformLogEnvironment();
    std::string executable_;
};

}  // namespace pdt::testing
