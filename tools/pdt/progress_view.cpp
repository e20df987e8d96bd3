/*
 * Turns the exchange's ProgressEvents into output in one of four views chosen by MakeProgressView:
 * every line, lines with record lines throttled, a one-line bar, or nothing. The bar view feeds
 * each event to DownloadProgress::Take and draws only on Tick, from the state RenderBar reads. The
 * line views print as events arrive. Finish comes last, so a held line is printed and the bar's
 * line is ended.
 */
#include "progress_view.h"

#include <algorithm>

#include "record_format.h"

namespace pdt::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds to whole seconds and prints m:ss, or h:mm:ss from an hour on: 65.4 gives "1:05", 3725
// gives "1:02:05".
std::string Duration(double seconds) {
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
    void Show(const ProgressEvent& event) override {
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
    void Show(const ProgressEvent& event) override {
        if (event.kind != ProgressEvent::Kind::kRecordReceived) {
            // Other events first flush a held record, keeping the lines in the order they
            // happened.
            ShowHeld();
            return lines_.Show(event);
        }
        const auto now = Clock::now();
        // A record within a second of the last one shown replaces any held one, so only the newest
        // is kept.
        if (lastShown_ && now - *lastShown_ < std::chrono::seconds(1)) {
            held_ = event;
            return;
        }
        held_.reset();
        lastShown_ = now;
        lines_.Show(event);
    }
    void Finish() override { ShowHeld(); }

  private:
    void ShowHeld() {
        if (!held_) return;
        lines_.Show(*held_);
        held_.reset();
        // The flush counts as a shown line, so a record arriving just after it is held again.
        lastShown_ = Clock::now();
    }
    LinesView lines_;
    std::optional<Clock::time_point> lastShown_;
    std::optional<ProgressEvent> held_;
};

class SilentView : public ProgressView {
  public:
    void Show(const ProgressEvent&) override {}
};

class BarView : public ProgressView {
  public:
    BarView(std::FILE* out, int columns) : out_(out), columns_(columns) {}

    void Show(const ProgressEvent& event) override { progress_.Take(event, Clock::now()); }

    void Tick() override {
        std::string bar = RenderBar(progress_, Clock::now(), columns_);
        // Redraws only when the text changed, so frequent ticks produce no extra output.
        if (bar == shown_) return;
        // \r and the erase-to-end keep the bar on one line.
        std::fprintf(out_, "\r%s\033[K", bar.c_str());
        std::fflush(out_);
        shown_ = bar;
    }

    void Finish() override {
        Tick();
        // A newline only when a bar was drawn, so a run that drew nothing leaves no empty line.
        if (!shown_.empty()) std::fputc('\n', out_);
        std::fflush(out_);
        shown_.clear();
    }

  private:
    std::FILE* out_;
    int columns_;
    DownloadProgress progress_;
    std::string shown_;
};

}  // namespace

void DownloadProgress::Take(const ProgressEvent& event, Clock::time_point now) {
    switch (event.kind) {
        case ProgressEvent::Kind::kFileNamed:
            fileName = event.text;
            break;
        case ProgressEvent::Kind::kTableAnnounced:
            announced = event.records;
            break;
        case ProgressEvent::Kind::kRecordReceived:
            // Set on the first record only; the rate and the time left count from it.
            if (!firstRecordAt) firstRecordAt = now;
            ++received;
            break;
        case ProgressEvent::Kind::kExchangeEnded:
            break;
    }
}

std::string RenderBar(const DownloadProgress& progress, Clock::time_point now, int columns) {
    std::string name = progress.fileName.empty() ? "" : TerminalSafe(progress.fileName) + " ";
    // Until the header has announced a count there is nothing to measure.
    if (!progress.announced) return name + "waiting for the terminal...";

    // A negative announcement counts as 0, which leaves the bar empty and shows no time left.
    int64_t total = std::max<int64_t>(*progress.announced, 0);
    std::string counts = std::to_string(progress.received) + "/" + std::to_string(total);
    std::string tail;
    if (progress.firstRecordAt && progress.received > 1) {
        // The rate counts from the first record: the handshake and header are
        // not part of the per-record pace.
        double seconds = std::chrono::duration<double>(now - *progress.firstRecordAt).count();
        // received-1 records arrived since the first one. For example, 50 records over 24.5 s give
        // 2.0 rec/s, and 150 of 200 still to come give "1:15 left".
        double rate = seconds > 0 ? static_cast<double>(progress.received - 1) / seconds : 0;
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f rec/s", rate);
        tail = buffer;
        if (rate > 0 && total > progress.received) {
            tail +=
                "  " + Duration(static_cast<double>(total - progress.received) / rate) + " left";
        }
    }
    std::string text = counts + (tail.empty() ? "" : "  " + tail);

    // Room for the bar: the columns less one spare, the name's width, the text, and the 3
    // characters of "[" and "] ". With 80 columns, the name "A.DAT " (6) and the text "50/200  2.0
    // rec/s  1:15 left" (28), room is 42. That gives a 40-wide bar with 10 '#' for 50 of 200.
    int room = columns - 1 - static_cast<int>(DisplayWidth(name) + text.size()) - 3;
    // Below 10 columns of room the bar is dropped, and only the name and the counts remain.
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
    return name + text;
}

std::unique_ptr<ProgressView> MakeProgressView(ProgressMode mode, std::FILE* out,
                                               bool outIsTerminal, int columns) {
    // kAuto picks the throttled lines off a terminal and the bar on one; kNone and any other mode
    // get SilentView.
    if (mode == ProgressMode::kAuto) {
        if (!outIsTerminal) return std::make_unique<ThrottledLinesView>(out);
        mode = ProgressMode::kBar;
    }
    switch (mode) {
        case ProgressMode::kBar:
            return std::make_unique<BarView>(out, columns);
        case ProgressMode::kLines:
            return std::make_unique<LinesView>(out);
        default:
            return std::make_unique<SilentView>();
    }
}

}  // namespace pdt::cli
