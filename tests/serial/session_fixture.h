// Helpers for TerminalSession tests: a progress listener that keeps the lines
// the dialog would show, and a wait for the records of an exchange.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/records/record_list.h"
#include "session/terminal_session.h"

namespace pdt::testing {

class KeptProgress : public ProgressListener {
  public:
    void OnProgress(const ProgressEvent& event) override {
        std::lock_guard guard(mutex_);
        ForEachProgressLine(event, [this](std::string_view label, std::string_view payload) {
            lines_.push_back(std::string(label) + std::string(payload));
        });
    }
    std::vector<std::string> Lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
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

}  // namespace pdt::testing
