// One download of `pdt serve`: the set-up and record rules a client asked
// for, the download on a thread of its own, its events kept in order for
// every stream that wants them (from the first, or after the last one a
// client saw), and its state as the API shows it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/download/download.h"
#include "lib/output/record_format.h"
#include "lib/output/record_view.h"

namespace pdt::cli {

// One event of a download's stream: `id` numbers them from 1.
struct StreamEvent {
    uint64_t id = 0;
    std::string kind;  // "file", "table", "record", "end"
    std::string data;  // a JSON object
};

// The start of a saved copy's name: the terminal's file name (decoded) less
// its extension, with only ASCII letters and digits, Cyrillic letters, '.',
// '-' and '_' ("DATA.TXT" -> "DATA"); "records" without a name.
std::string SaveFileStem(const std::optional<std::string>& terminalFileName,
                         TextEncoding encoding);

class DownloadJob : private ProgressView {
  public:
    using Log = std::function<void(const std::string& line)>;

    // `setup` and `rules` as the request's options made them.
    DownloadJob(std::string id, DownloadSetup setup, RecordRules rules, Log log);
    ~DownloadJob() override;
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    const std::string& Id() const { return id_; }
    void Start();
    // A client's cancel: ends as "cancelled"; false when it had ended already.
    bool Cancel();
    // The service is ending: ends as "interrupted".
    void Interrupt();
    // Wakes every stream waiting for events; they end.
    void CloseStreams();
    void Join();

    bool Ended() const;
    // "waiting", "receiving" or "ended".
    std::string State() const;
    // The download object of the API.
    std::string Json() const;
    // The records so far as `pdt receive` writes them (CSV in `dialect`,
    // JSON or XLSX, which throws XlsxError when it cannot be made).
    std::string RecordsText(OutputFormat format, const CsvDialect& dialect = {}) const;
    // The name a saved copy gets, without extension: SaveFileStem, then the
    // download's start, local time: "DATA-20261213-071204".
    std::string SaveName() const;

    // Waits up to `limit` for events after `afterId`; false once the stream
    // should end: every event sent (the end among them) or the streams closed.
    bool NextEvents(uint64_t afterId, std::vector<StreamEvent>& events,
                    std::chrono::milliseconds limit) const;

  private:
    using Clock = std::chrono::steady_clock;

    void Execute();
    void EndWith(const DownloadResult& result, const std::string& ending,
                 const std::optional<std::string>& message);
    void Append(std::string kind, std::string data);
    void Show(const ProgressEvent& event, const DownloadProgress& progress) override;
    // Keeps when the wait for the terminal gives up, for the time left.
    void Tick(const DownloadProgress& progress) override;
    std::string StateLocked() const;
    std::string SaveNameLocked() const;

    const std::string id_;
    const int32_t table_;
    const RecordRules rules_;
    const Log log_;
    Download download_;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<StreamEvent> events_;
    bool streamsClosed_ = false;
    bool cancelled_ = false;
    bool ended_ = false;
    DownloadProgress progress_;  // as the events told it
    int64_t badQuantities_ = 0;
    std::optional<int64_t> suggestedQuantityField_;
    std::string endText_;  // the dialog's line for an end the PC decided
    std::optional<std::string> ending_;
    std::optional<std::string> message_;
    Clock::time_point startedAt_ = Clock::now();
    std::time_t startedWall_ = std::time(nullptr);
    std::optional<Clock::time_point> endedAt_;
};

}  // namespace pdt::cli
