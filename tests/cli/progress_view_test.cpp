/*
 * Tests the download progress model and how it is shown. DownloadProgress takes each exchange
 * event with its time and keeps the counts, the file name and a rate. RenderBar turns that state
 * into one status line of a given width. A view from MakeProgressView, with the arguments used
 * here, prints the dialog's lines into a file. The helpers build events that fill only the fields
 * their kind uses.
 */
#include "lib/output/progress_view.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace pdt::cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;
using Kind = ProgressEvent::Kind;

ProgressEvent Announced(int32_t records, int32_t fields) {
    ProgressEvent event;
    event.kind = Kind::kTableAnnounced;
    event.records = records;
    event.fields = fields;
    return event;
}

ProgressEvent File(std::string name) {
    ProgressEvent event;
    event.kind = Kind::kFileNamed;
    event.text = std::move(name);
    return event;
}

ProgressEvent Record(int32_t index, std::string barcode, std::string quantity) {
    ProgressEvent event;
    event.kind = Kind::kRecordReceived;
    event.index = index;
    event.text = std::move(barcode);
    event.quantity = std::move(quantity);
    return event;
}

TEST(DownloadProgress, CountsTheExchangesEvents) {
    DownloadProgress progress;
    auto t0 = Clock::now();
    progress.Take(Announced(125, 3), t0);
    progress.Take(File("DATA.TXT"), t0);
    progress.Take(Record(1, "A1", "5"), t0);
    progress.Take(Record(2, "B2", "7"), t0 + seconds(1));
    // No kTerminalAnswered event was taken, so answered stays false even though records came.
    EXPECT_FALSE(progress.answered);
    EXPECT_EQ(progress.announced, 125);
    EXPECT_EQ(progress.fields, 3);
    // The rate counts the records after the first over the time since the first: the second
    // record, over the 2 s from t0, gives 0.5.
    EXPECT_EQ(progress.RecordsPerSecond(t0 + seconds(2)), 0.5);
    EXPECT_EQ(progress.fileName, "DATA.TXT");
    EXPECT_EQ(progress.received, 2);
}

TEST(RenderBar, ShowsCountRateAndTimeLeft) {
    DownloadProgress progress;
    auto t0 = Clock::now();
    EXPECT_EQ(RenderBar(progress, t0, 80), "waiting for the terminal...");
    // While no terminal has answered: the seconds until the wait gives up.
    progress.givesUpAt = t0 + std::chrono::milliseconds(56'200);
    // 56.2 s left is shown as 57, so the seconds are rounded up.
    EXPECT_EQ(RenderBar(progress, t0, 80), "waiting for the terminal... 57 s left");
    progress.givesUpAt.reset();
    progress.Take(Announced(100, 2), t0);
    progress.Take(File("DATA.TXT"), t0);
    for (int i = 0; i < 11; ++i) progress.Take(Record(i + 1, "x", "1"), t0 + seconds(i));
    // 10 records in the 10 s after the first: 1 record/s, 89 left.
    std::string bar = RenderBar(progress, t0 + seconds(10), 80);
    EXPECT_EQ(bar.rfind("DATA.TXT [####", 0), 0u) << bar;
    // 89 records left at 1.0 rec/s is 89 s, shown as 1:29. The whole line stays shorter than the
    // width of 80.
    EXPECT_NE(bar.find("] 11/100  1.0 rec/s  1:29 left"), std::string::npos) << bar;
    EXPECT_LE(bar.size(), 79u);
    // Too narrow for the bar: the numbers alone.
    EXPECT_EQ(RenderBar(progress, t0 + seconds(10), 30).find('['), std::string::npos);
}

TEST(ProgressView, LinesModePrintsTheDialogsLines) {
    // A temporary file stands in for the progress stream, so the view's output can be read back
    // after rewinding.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    auto view = MakeProgressView(ProgressMode::kAuto, out, false, 80);
    DownloadProgress progress;
    ProgressEvent answered;
    answered.kind = Kind::kTerminalAnswered;
    ProgressEvent ended;
    ended.kind = Kind::kExchangeEnded;
    for (const ProgressEvent& event :
         {answered, Announced(2, 3), File("DATA.TXT"), Record(1, "A1", "5"), ended}) {
        progress.Take(event, Clock::now());
        view->Show(event, progress);
    }
    view->Finish(progress);
    std::rewind(out);
    char buffer[256] = {};
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    // The answered and ended events print no line of their own. Only the announcement, the file
    // and the record appear, in the dialog's wording.
    EXPECT_EQ(std::string(buffer, n),
              "Записей: 2\nПолей в записи: 3\nФайл: DATA.TXT\nЗапись: A1; 5\n");
}

}  // namespace
}  // namespace pdt::cli
