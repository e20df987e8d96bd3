// One download from a terminal: the line found first when asked (--detect),
// core's exchange run to its end over the port (session/port_exchange.h),
// and the records received kept whatever ends it. Shared by `pdt receive` (on the main
// thread, cancelled by Ctrl-C), `pdt serve` (on a thread of its own,
// cancelled by a client and read while it runs) and `pdt watch` (Repeat: one
// download per docking, on one open port).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/records/record_list.h"
#include "core/settings/driver_settings.h"
#include "core/exchange/download_exchange.h"
#include "lib/download/ending.h"
#include "lib/download/line_detect.h"
#include "lib/download/observed_line.h"
#include "lib/download/progress.h"
#include "serial/line.h"

namespace pdt {
class PortExchange;
}  // namespace pdt

namespace pdt::cli {

struct DownloadSetup {
    std::string port;  // a device path, or COMn
    DriverSettings settings;
    // Find the line's speed and format first (pdt detect) and use them.
    bool detect = false;
    // Repeat the opening ENQ until a terminal answers, for at most `waitLimit`.
    bool wait = false;
    std::optional<std::chrono::seconds> waitLimit;
    serial::LineFactory lineFactory = serial::SystemLineFactory();
    LineObserver* transcript = nullptr;  // also sees every byte and note, when given
    // Hears of a port failure at the moment it happens (after the view's
    // Finish), on the download's thread.
    std::function<void(const std::string& message)> onPortFailure;
    // Hears of the format --detect found, before the download starts.
    std::function<void(const LineFormat& format)> onDetected;
    // Hears of each format --detect tries, before it is tried.
    std::function<void(const LineFormat& format)> onDetectTry;
};

struct DownloadResult {
    Outcome outcome;
    DownloadProgress progress;
    std::vector<Record> records;  // as the terminal sent them
    // False: no exchange ran (the port failed, or --detect found no answer
    // or was interrupted; the outcome says which).
    bool exchanged = false;
    std::optional<std::string> portFailure;
    DriverSettings settings;  // as used, after --detect
};

// How a repeated download (watch) ended.
enum class RepeatEnd {
    kInterrupted,  // Cancel between downloads: nothing was lost
    kStopped,      // the caller's handler asked to stop, or a download ended the loop
    kPortFailed,   // the port could not be opened (DownloadResult::portFailure)
};

class Download {
  public:
    explicit Download(DownloadSetup setup);
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // The setup, to be completed before the download runs.
    DownloadSetup& Setup() { return setup_; }

    // Runs the download on the calling thread; `view` sees each progress
    // event in order. The records received are kept whatever ends it, a
    // failure to stop the exchange included.
    DownloadResult Run(ProgressView& view);
    // Watch: waits for a terminal, downloads it, hands the result to
    // `onEach`, waits until the terminal has left and come back, and so on,
    // on one open port, until Cancel, `onEach` returns false, or a download
    // ends so that no other can follow (interrupted, device lost: `onEach`
    // still gets it). A port failure goes to `failure`.
    RepeatEnd Repeat(ProgressView& view, const std::function<bool(DownloadResult&)>& onEach,
                     DownloadResult& failure);
    // Ends the download (ESC to the terminal, the port closed), keeping the
    // records; from any thread, and harmless once it has ended.
    void Cancel();
    // The records so far (all of them once it has ended), from any thread.
    std::vector<Record> Records() const;
    bool Ended() const;

  private:
    // The open port, for Cancel from another thread, while the download
    // uses it; a Cancel that came first interrupts it at once.
    class Attached {
      public:
        Attached(Download& download, PortExchange& port);
        ~Attached();
        Attached(const Attached&) = delete;
        Attached& operator=(const Attached&) = delete;

      private:
        Download& download_;
    };

    // One exchange on an open port, run to its end; its records taken.
    DownloadResult Exchange(PortExchange& port, ProgressView& view, const ExchangeRules& rules);
    // --detect: false when no exchange can follow (the result tells why).
    bool DetectLine(DownloadResult& result);
    // The line the port opens: observed by the transcript, when there is one.
    serial::LineFactory Line() const;
    void Note(const std::string& text) const;
    void Fail(const std::string& message, ProgressView& view, DownloadResult& result);
    void End(DownloadResult& result);

    DownloadSetup setup_;
    RecordList results_;
    std::optional<LineDetector> detector_;  // while --detect runs
    mutable std::mutex mutex_;
    bool ended_ = false;
    bool cancelled_ = false;
    PortExchange* port_ = nullptr;  // while the port is open
    bool exchangeEnded_ = false;        // the exchange on port_ has ended: finalRecords_
    std::vector<Record> finalRecords_;  // once an exchange, or the download, has ended
};

// USB-serial adapters hold received bytes for their latency timer; asking
// for low latency makes each frame's ACK go out at once. `note` hears how it went.
void AskForLowLatency(const std::string& device,
                      const std::function<void(const std::string&)>& note = {});

}  // namespace pdt::cli
