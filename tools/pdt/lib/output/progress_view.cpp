/*
 * Shows download progress in one of four ways chosen by MakeProgressView. Each view gets Show for
 * every ProgressEvent, Tick with the current DownloadProgress, and Finish at the end. LinesView
 * prints each event's lines at once; ThrottledLinesView wraps one and holds record lines back to
 * one a second; BarView ignores events and redraws a single line from RenderBar on each Tick;
 * SilentView prints nothing. RenderBar works out the waiting text, counts, rate, time left and a
 * bar sized to the terminal width.
 */
#include "lib/output/progress_view.h"

#include <algorithm>
#include <optional>

#include "lib/text/utf8.h"

namespace pdt::cli {
namespace {

using Clock = std::chrono::steady_clock;

std::string Duration(double seconds) {
    // Rounds to the nearest second: 3725.4 gives "1:02:05", 75 gives "1:15".
    auto total = static_cast<long>(seconds + 0.5);
    char buffer[32];
    if (total >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
    }
    return buffer;
}

class LinesView : public ProgressView {
  public:
    explicit LinesView(std::FILE* out) : out_(out) {}
    void Show(const ProgressEvent& event, const DownloadProgress&) override { Print(event); }
    void Print(const ProgressEvent& event) {
        ForEachProgressLine(event, [this](std::string_view label, std::string_view payload) {
            // The payload has its C0 bytes escaped already; C1 too, for a terminal.
            const std::string shown = TerminalSafe(payload);
            std::fprintf(out_, "%.*s%s\n", static_cast<int>(label.size()), label.data(),
                         shown.c_str());
        });
        std::fflush(out_);
    }

  private:
    std::FILE* out_;
};

// The lines in a pipe (cron mail, a log): the record lines at most one a
// second, and the last one at the end if it was held back; every other line
// as it comes.
class ThrottledLinesView : public ProgressView {
  public:
    explicit ThrottledLinesView(std::FILE* out) : lines_(out) {}
    void Show(const ProgressEvent& event, const DownloadProgress&) override {
        // A held record line is printed before any other event, so lines keep their order.
        if (event.kind != ProgressEvent::Kind::kRecordReceived) {
            ShowHeld();
            return lines_.Print(event);
        }
        const auto now = Clock::now();
        if (lastShown_ && now - *lastShown_ < std::chrono::seconds(1)) {
            // Within a second a newer record replaces the held one; only the latest is printed
            // later.
            held_ = event;
            return;
        }
        held_.reset();
        lastShown_ = now;
        lines_.Print(event);
    }
    void Finish(const DownloadProgress&) override { ShowHeld(); }

  private:
    void ShowHeld() {
        if (!held_) return;
        lines_.Print(*held_);
        held_.reset();
        // Printing a held line restarts the one-second wait.
        lastShown_ = Clock::now();
    }
    LinesView lines_;
    std::optional<Clock::time_point> lastShown_;
    std::optional<ProgressEvent> held_;
};

class SilentView : public ProgressView {
  public:
    void Show(const ProgressEvent&, const DownloadProgress&) override {}
};

class BarView : public ProgressView {
  public:
    BarView(std::FILE* out, int columns) : out_(out), columns_(columns) {}

    void Show(const ProgressEvent&, const DownloadProgress&) override {}

    void Tick(const DownloadProgress& progress) override {
        std::string bar = RenderBar(progress, Clock::now(), columns_);
        // Skipping an unchanged bar avoids rewriting the line on every Tick.
        if (bar == shown_) return;
        // \r and the erase-to-end keep the bar on one line.
        std::fprintf(out_, "\r%s\033[K", bar.c_str());
        std::fflush(out_);
        shown_ = bar;
    }

    void Finish(const DownloadProgress& progress) override {
        // A last Tick draws the final counts before the newline.
        Tick(progress);
        // The newline is written only if a bar was drawn.
        if (!shown_.empty()) std::fputc('\n', out_);
        std::fflush(out_);
        // Cleared so a later Tick draws again.
        shown_.clear();
    }

  private:
    std::FILE* out_;
    int columns_;
    std::string shown_;
};

}  // namespace

std::string RenderBar(const DownloadProgress& progress, Clock::time_point now, int columns) {
    std::string name = progress.fileName && !progress.fileName->empty()
                           ? TerminalSafe(*progress.fileName) + " "
                           : "";
    if (!progress.announced) {
        std::string waiting = name + "waiting for the terminal...";
        if (!progress.answered && progress.givesUpAt) {
            // Seconds left rounded up and shown as 0 once the deadline has passed.
            const auto left = std::chrono::ceil<std::chrono::seconds>(*progress.givesUpAt - now);
            waiting += " " + std::to_string(std::max<int64_t>(left.count(), 0)) + " s left";
        }
        return waiting;
    }

    // A negative announced count is shown as 0.
    int64_t total = std::max<int64_t>(*progress.announced, 0);
    std::string counts = std::to_string(progress.received) + "/" + std::to_string(total);
    std::string tail;
    // A rate needs more than one record.
    if (progress.firstRecordAt && progress.received > 1) {
        const double rate = progress.RecordsPerSecond(now);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f rec/s", rate);
        tail = buffer;
        // Time left only while the rate is positive and records remain.
        if (rate > 0 && total > progress.received) {
            tail +=
                "  " + Duration(static_cast<double>(total - progress.received) / rate) + " left";
        }
    }
    std::string text = counts + (tail.empty() ? "" : "  " + tail);

    // Leaves one column spare and 3 for "[", "] ". Example: 80 columns, no name, text "5/10  2.0
    // rec/s  0:03 left" (26): room 50, width 40, filled 20.
    int room = columns - 1 - static_cast<int>(DisplayWidth(name) + text.size()) - 3;
    if (room >= 10) {
        int width = std::min(room, 40);
        double share =
            total > 0
                ? std::min(1.0, static_cast<double>(progress.received) / static_cast<double>(total))
                : 0.0;
        int filled = static_cast<int>(share * width);
        return name + "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] " +
               text;
    }
    // Under 10 columns of room the bar is left out.
    return name + text;
}

std::unique_ptr<ProgressView> MakeProgressView(ProgressMode mode, std::FILE* out,
                                               bool outIsTerminal, int columns) {
    if (mode == ProgressMode::kAuto) {
        // Lines go to a pipe, where a bar redrawn with \r would clutter the output.
        if (!outIsTerminal) return std::make_unique<ThrottledLinesView>(out);
        mode = ProgressMode::kBar;
    }
    switch (mode) {
        case ProgressMode::kBar:
            return std::make_unique<BarView>(out, columns);
        case ProgressMode::kLines:
            return std::make_unique<LinesView>(out);
        // Any other mode gets SilentView.
        default:
            return std::make_unique<SilentView>();
    }
}

}  // namespace pdt::cli
