// Helpers for the session's tests: the session driven as the reception
// dialog drives it (notifications and a timer, on one thread), the records
// as pairs, and the module log kept in memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "core/records/record_list.h"
#include "session/port_exchange.h"

namespace pdt::testing {

// A session with the dialog's rules, driven as the reception dialog drives
// it: the session's wake-up (on a port thread) stands for the posted message,
// the deadline it names for the dialog's timer. Every call is made on the
// thread that owns the driver, like the dialog's UI thread.
class DialogDriver {
  public:
    DialogDriver(const std::string& port, const DriverSettings& settings, RecordList& records,
                 serial::LineFactory lineFactory) {
        PortExchange::Options options;
        options.onChange = [this] {
            {
                std::lock_guard guard(mutex_);
                woken_ = true;
                ++wakes_;
            }
            changed_.notify_all();
        };
        options.writeLog = true;
        session_.emplace(port, settings, records, std::move(lineFactory), std::move(options));
    }

    PortExchange& Session() { return *session_; }

    // "Запрос": a new exchange (the dialog arms its timer after it).
    void Start() { session_->Start(ExchangeRules::Dialog()); }
    // The dialog closing: the ESC, then the port closed.
    void Close() {
        session_->Stop();
        session_.reset();
    }

    // The dialog's message loop until `done` holds or `limit` has passed:
    // waits for a wake-up or the deadline the session names, then runs the
    // session's clock and shows its progress. True when `done` held. `done`
    // is looked at after each wake-up: what the session does without news
    // for the dialog (a reply) is waited for on the line instead.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            session_->Advance();
            Show(session_->TakeProgress());
            if (done()) return true;
            const auto due = session_->NextDeadline();
            std::unique_lock lock(mutex_);
            changed_.wait_until(lock, due ? std::min(*due, end) : end, [&] { return woken_; });
            woken_ = false;
            // Past the limit: the session's news never came.
            if (std::chrono::steady_clock::now() >= end) return false;
        }
    }
    // Runs the loop until the exchange has ended.
    std::optional<Outcome> RunToEnd(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        RunUntil([&] { return session_->Ended().has_value(); }, limit);
        Show(session_->TakeProgress());  // what came with the end
        return session_->Ended();
    }

    // The memo's lines so far, and the machine's ends as its events said.
    const std::vector<std::string>& Lines() const { return lines_; }
    const std::vector<ExchangeEnd>& Ends() const { return ends_; }
    size_t RecordEvents() const { return recordEvents_; }
    size_t Wakes() const {
        std::lock_guard guard(mutex_);
        return wakes_;
    }

  private:
    void Show(const std::vector<ProgressEvent>& events) {
        for (const ProgressEvent& event : events) {
            ForEachProgressLine(event, [this](std::string_view label, std::string_view payload) {
                lines_.push_back(std::string(label) + std::string(payload));
            });
            if (event.kind == ProgressEvent::Kind::kRecordReceived) ++recordEvents_;
            if (event.kind == ProgressEvent::Kind::kExchangeEnded) ends_.push_back(event.end);
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    size_t wakes_ = 0;
    std::vector<std::string> lines_;
    std::vector<ExchangeEnd> ends_;
    size_t recordEvents_ = 0;
    std::optional<PortExchange> session_;
};

inline std::vector<std::vector<std::string>> AsRecords(const std::vector<Record>& results) {
    std::vector<std::vector<std::string>> records;
    for (const Record& r : results) records.push_back({r.barcode, r.quantity});
    return records;
}

inline std::vector<std::vector<std::string>> AsRecords(const RecordList& results) {
    return AsRecords(results.Snapshot());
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
