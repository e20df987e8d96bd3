// Helpers for TerminalSession tests: a progress listener that keeps the lines
// the dialog would show (and can run out of memory on a chosen record), a
// wait for the records of an exchange, and the module log kept in memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "core/records/record_list.h"
#include "session/terminal_session.h"

namespace pdt::testing {

class KeptProgress : public ProgressListener {
  public:
    // The report of the record with this index (from 1) throws std::bad_alloc.
    explicit KeptProgress(int32_t failRecord = 0) : failRecord_(failRecord) {}

    void OnProgress(const ProgressEvent& event) override {
        if (event.kind == ProgressEvent::Kind::kRecordReceived && event.index == failRecord_) {
            failRecord_ = 0;
            throw std::bad_alloc();
        }
        {
            std::lock_guard guard(mutex_);
            ForEachProgressLine(event, [this](std::string_view label, std::string_view payload) {
                lines_.push_back(std::string(label) + std::string(payload));
            });
            if (event.kind == ProgressEvent::Kind::kRecordReceived) ++records_;
            if (event.kind == ProgressEvent::Kind::kExchangeEnded) ends_.push_back(event.end);
        }
        changed_.notify_all();
    }
    std::vector<std::string> Lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    std::vector<ExchangeEnd> Ends() const {
        std::lock_guard guard(mutex_);
        return ends_;
    }
    // True once `count` records have been reported in all.
    bool WaitForRecords(size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return records_ >= count; });
    }
    // True once `count` exchanges have ended in all.
    bool WaitForEnds(size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ends_.size() >= count; });
    }

  private:
    int32_t failRecord_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    size_t records_ = 0;
    std::vector<ExchangeEnd> ends_;
};

// True once `session` has finished the transfer (state 17) within the time.
inline bool WaitForTransferDone(const TerminalSession& session, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (session.State() != 17) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::vector<std::vector<std::string>> AsRecords(const RecordList& results) {
    std::vector<std::vector<std::string>> records;
    for (const Record& r : results.Snapshot()) records.push_back({r.barcode, r.quantity});
    return records;
}

// The barcode (field 1) and quantity (field 3) of the simulator's records.
inline std::vector<std::vector<std::string>> Expected(
    const std::vector<std::vector<std::string>>& all) {
    std::vector<std::vector<std::string>> records;
    for (const auto& r : all) records.push_back({r.at(0), r.at(2)});
    return records;
}

// The module log in memory. It is the log's environment for the rest of the
// program (the log keeps a pointer to it), so there is one, made on first use.
class MemoryLog : public LogEnvironment {
  public:
    static MemoryLog& Instance() {
        static MemoryLog* log = [] {
            auto* made = new MemoryLog;
            InitLog(*made);
            return made;
        }();
        return *log;
    }

    // The entries written since the last call, each as its level mark, a
    // space and its text (the time stamp left out); the log's own headings
    // (level 4) are left out.
    std::vector<std::string> TakeEntries() {
        std::lock_guard guard(mutex_);
        std::vector<std::string> entries;
        for (size_t start = 0, end; (end = text_.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            const std::string line = text_.substr(start, end - start);
            if (line.size() <= kTextOffset || line[0] == '#') continue;
            entries.push_back(line.substr(0, 2) + line.substr(kTextOffset));
        }
        text_.clear();
        return entries;
    }

    std::string ExecutablePath() override { return "/memory/session_test"; }
    std::string_view PathSeparators() override { return "/"; }
    LocalTime Now() override { return {}; }
    std::string ToFileText(std::string_view utf8) override { return std::string(utf8); }
    std::optional<uint64_t> FindFileSize(const std::string&) override {
        std::lock_guard guard(mutex_);
        return text_.size();
    }
    bool FileExists(const std::string&) override { return true; }
    bool RemoveFile(const std::string&) override { return false; }
    bool RenameNoReplace(const std::string&, const std::string&) override { return false; }
    std::unique_ptr<LogFile> OpenForAppend(const std::string&) override {
        return std::make_unique<File>(*this);
    }
    std::unique_ptr<LogFile> CreateEmpty(const std::string&) override {
        return std::make_unique<File>(*this);
    }

  private:
    static constexpr size_t kTextOffset = 2 + 18 + 1;  // mark, space, time stamp, space

    class File : public LogFile {
      public:
        explicit File(MemoryLog& log) : log_(log) {}
        bool Write(std::string_view bytes) override {
            std::lock_guard guard(log_.mutex_);
            log_.text_.append(bytes);
            return true;
        }
        bool Close() override { return true; }

      private:
        MemoryLog& log_;
    };

    MemoryLog() = default;
    std::mutex mutex_;
    std::string text_;
};

}  // namespace pdt::testing
