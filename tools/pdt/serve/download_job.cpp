/*
 * Runs one download on a thread of its own and exposes it to the HTTP side. Start records the
 * start times and runs Execute on the new thread. Show and Tick take in the download's progress,
 * and Show appends numbered events. EndWith sets the final fields, appends an "end" event and only
 * then marks the job ended. Json, RecordsText, SaveName and NextEvents read the shared state under
 * mutex_, and event streams wait on changed_.
 */
#include "serve/download_job.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "lib/download/line_detect.h"
#include "lib/output/json_writer.h"
#include "lib/text/local_time.h"
#include "lib/text/utf8.h"

namespace pdt::cli {
namespace {

// How long an event stream lets events gather while a download runs.
constexpr auto kGatherEvents = std::chrono::milliseconds(20);

// The dialog's Russian lines for an event, one per line.
std::string DialogText(const ProgressEvent& event) {
    std::string text;
    // Each line is label followed by payload, with '\n' between lines and none after the last.
    ForEachProgressLine(event, [&text](std::string_view label, std::string_view payload) {
        if (!text.empty()) text += "\n";
        text += label;
        text += payload;
    });
    return text;
}

}  // namespace

std::string SaveFileStem(const std::optional<std::string>& terminalFileName,
                         TextEncoding encoding) {
    if (!terminalFileName) return "records";
    const std::string name = DecodeText(*terminalFileName, encoding);
    const std::string_view text(name);
    std::string stem;
    for (size_t pos = 0; pos < text.size();) {
        // Each step takes at least one byte, even if the sequence length comes back 0. A byte that
        // gets length 1 but is 0x80 or above is not kept and becomes '_'.
        const size_t length = std::max<size_t>(Utf8SequenceLength(text, pos), 1);
        const auto c = static_cast<unsigned char>(text[pos]);
        // Cyrillic (U+0400-U+04FF) stays readable; of ASCII only what every
        // file system takes. Nothing else: no separators, no controls, no
        // direction marks that could make a name show another extension.
        const bool cyrillic = length == 2 && c >= 0xD0 && c <= 0xD3;
        const bool keep = cyrillic || (length == 1 && c < 0x80 &&
                                       (std::isalnum(c) || c == '-' || c == '_' || c == '.'));
        // Each dropped character becomes a single '_', whatever its byte length.
        stem += keep ? std::string(text.substr(pos, length)) : "_";
        pos += length;
    }
    // The terminal's extension (".TXT") gives way to the saved format's.
    const size_t dot = stem.rfind('.');
    // A last dot after the first character, followed by 1 to 4 letters or digits, is cut:
    // "STOCK.TXT" becomes "STOCK" and "A.B.C" becomes "A.B". ".TXT" keeps its dot here, then loses
    // it below and becomes "TXT".
    if (dot != std::string::npos && dot > 0 && stem.size() - dot - 1 <= 4 &&
        std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(dot) + 1, stem.end(),
                    [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); })) {
        stem.resize(dot);
    }
    while (!stem.empty() && stem.front() == '.') stem.erase(0, 1);  // no hidden file
    // A name made only of dots ends empty and falls back to "records".
    return stem.empty() ? "records" : stem;
}

DownloadJob::DownloadJob(std::string id, DownloadSetup setup, RecordRules rules, Log log)
    : id_(std::move(id)),
      table_(setup.settings.table),
      rules_(std::move(rules)),
      log_(std::move(log)),
      download_(std::move(setup)) {
    // The callback captures this, so the job must outlive the download that calls it.
    download_.Setup().onDetected = [this](const LineFormat& format) {
        log_("download " + id_ + ": the terminal answers at " + FormatName(format));
    };
}

DownloadJob::~DownloadJob() {
    // Interrupt cancels without setting cancelled_, and CloseStreams wakes every waiting stream.
    // Join then waits for the thread, which uses the members, before they are destroyed.
    Interrupt();
    CloseStreams();
    Join();
}

void DownloadJob::Start() {
    startedAt_ = Clock::now();
    startedWall_ = std::time(nullptr);
    thread_ = std::thread([this] { Execute(); });
}

bool DownloadJob::Cancel() {
    {
        std::lock_guard lock(mutex_);
        // Once the job has ended, a cancel does nothing and returns false. cancelled_ lets Execute
        // tell an API cancel apart from Interrupt.
        if (ended_) return false;
        cancelled_ = true;
    }
    download_.Cancel();
    return true;
}

void DownloadJob::Interrupt() {
    download_.Cancel();
}

void DownloadJob::CloseStreams() {
    {
        std::lock_guard lock(mutex_);
        streamsClosed_ = true;
    }
    changed_.notify_all();
}

void DownloadJob::Join() {
    if (thread_.joinable()) thread_.join();
}

bool DownloadJob::Ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::string DownloadJob::StateLocked() const {
    return ended_ ? "ended" : progress_.answered ? "receiving" : "waiting";
}

std::string DownloadJob::State() const {
    std::lock_guard lock(mutex_);
    return StateLocked();
}

void DownloadJob::Tick(const DownloadProgress& progress) {
    std::lock_guard lock(mutex_);
    // Only the give-up time comes from Tick. The rest of progress_ is replaced in Show.
    progress_.givesUpAt = progress.givesUpAt;
}

std::string DownloadJob::Json() const {
    std::lock_guard lock(mutex_);
    // Elapsed time and seconds left are frozen at the moment the job ended.
    const auto now = endedAt_ ? *endedAt_ : Clock::now();
    const double elapsed = std::chrono::duration<double>(now - startedAt_).count();
    // While no terminal has answered: the seconds until the wait gives up.
    std::optional<int64_t> secondsLeft;
    if (!ended_ && !progress_.answered && progress_.givesUpAt) {
        // ceil rounds up, so 2.1 seconds left reports 3. A time already passed reports 0.
        secondsLeft = std::max<int64_t>(
            std::chrono::ceil<std::chrono::seconds>(*progress_.givesUpAt - now).count(), 0);
    }
    return JsonObject()
        .String("id", id_)
        .String("state", StateLocked())
        .Bool("answered", progress_.answered)
        .OptionalNumber("seconds_left", secondsLeft)
        .OptionalString("file", progress_.fileName)
        .Number("table", table_)
        .OptionalNumber("announced", progress_.announced)
        .Number("received", progress_.received)
        .OptionalString("ending", ending_)
        .OptionalString("message", message_)
        .Number("bad_quantities", badQuantities_)
        .OptionalNumber("suggested_quantity_field", suggestedQuantityField_)
        .String("save_name", SaveNameLocked())
        .Decimal("records_per_second", progress_.RecordsPerSecond(now))
        .Decimal("elapsed_seconds", elapsed)
        .Text();
}

std::string DownloadJob::RecordsText(OutputFormat format, const CsvDialect& dialect) const {
    std::optional<std::string> fileName;
    {
        std::lock_guard lock(mutex_);
        fileName = progress_.fileName;
    }
    // The records are taken from download_ outside mutex_; only the file name is read under the
    // lock.
    return FormatRecords(download_.Records(), format, rules_, dialect, {fileName, startedWall_});
}

std::string DownloadJob::SaveName() const {
    std::lock_guard lock(mutex_);
    return SaveNameLocked();
}

std::string DownloadJob::SaveNameLocked() const {
    const std::tm local = LocalTime(startedWall_);
    char stamp[32];
    // The stamp is the start's local time to the second, so two downloads of the same file get
    // different names unless they start in the same second.
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &local);
    return SaveFileStem(progress_.fileName, rules_.Encoding()) + stamp;
}

bool DownloadJob::NextEvents(uint64_t afterId, std::vector<StreamEvent>& events,
                             std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Event ids start at 1, so afterId is also the count already seen, and 0 asks for all. The
    // wait ends early on a new event, on the end, or when streams close.
    changed_.wait_for(lock, limit,
                      [&] { return streamsClosed_ || ended_ || events_.size() > afterId; });
    if (!streamsClosed_ && !ended_ && events_.size() > afterId) {
        // Records come in bursts: a short pause gathers a burst into one
        // write, instead of a wake-up and a write per record, which would
        // take the download's own time on a small machine.
        lock.unlock();
        std::this_thread::sleep_for(kGatherEvents);
        lock.lock();
    }
    for (size_t i = afterId; i < events_.size(); ++i) events.push_back(events_[i]);
    if (streamsClosed_) return false;
    // It returns true while more events may come. With 5 events, an ended job and afterId 3, the 2
    // returned make 3+2 >= 5, so the result is false and the stream ends.
    return !(ended_ && afterId + events.size() >= events_.size());
}

void DownloadJob::Append(std::string kind, std::string data) {
    {
        std::lock_guard lock(mutex_);
        // Each id is its index plus 1, which keeps an id equal to the count of events up to it.
        events_.push_back({events_.size() + 1, std::move(kind), std::move(data)});
    }
    changed_.notify_all();
}

// On the download's thread, in the order the exchange reported the events.
void DownloadJob::Show(const ProgressEvent& event, const DownloadProgress& progress) {
    const std::string text = DialogText(event);
    bool badQuantity = false;
    JsonObject record;
    if (event.kind == ProgressEvent::Kind::kRecordReceived) {
        const Record received{event.text, event.quantity};
        const RecordView view = ViewOf(received, rules_);
        // This live count is replaced in EndWith by FindBadQuantities' count over all the records.
        badQuantity = !rules_.rawQuantity && !view.quantityNumber;
        record.Number("index", event.index);
        AddRecordMembers(record, view);
        record.String("text", text);
    }
    {
        std::lock_guard lock(mutex_);
        // The whole progress is replaced, including the give-up time that Tick sets.
        progress_ = progress;
        if (badQuantity) ++badQuantities_;
        // The closing dialog text is kept, not appended; EndWith puts it into the "end" event.
        if (event.kind == ProgressEvent::Kind::kExchangeEnded) endText_ = text;  // told at the end
    }
    switch (event.kind) {
        case ProgressEvent::Kind::kFileNamed:
            Append("file", JsonObject().String("name", event.text).String("text", text).Text());
            break;
        case ProgressEvent::Kind::kTableAnnounced:
            Append("table", JsonObject()
                                .Number("table", table_)
                                .Number("announced", event.records)
                                .Number("fields", event.fields)
                                .Bool("present", event.tablePresent)
                                .String("text", text)
                                .Text());
            break;
        case ProgressEvent::Kind::kRecordReceived:
            Append("record", record.Text());
            break;
        case ProgressEvent::Kind::kTerminalAnswered:
        // These kinds add no event; what they change shows in progress_ through Json.
        case ProgressEvent::Kind::kExchangeEnded:
            break;
    }
}

void DownloadJob::Execute() {
    log_("download " + id_ + ": start on " + download_.Setup().port);
    DownloadResult result;
    try {
        result = download_.Run(*this);
    } catch (const std::exception& error) {
        // A thrown error ends the job as "port failed" with the records the partial result holds.
        return EndWith(result, "port failed", error.what());
    }
    // A port failure before any exchange is the ending itself. After an exchange, the outcome
    // stands and the failure is added to its message.
    if (result.portFailure && !result.exchanged) {
        return EndWith(result, "port failed", result.portFailure);
    }
    const Outcome& outcome = result.outcome;
    bool cancelled = false;
    {
        std::lock_guard lock(mutex_);
        cancelled = cancelled_;
    }
    std::optional<std::string> message;
    std::string ending = EndingName(outcome.ending);
    switch (outcome.ending) {
        case Ending::kComplete:
            break;
        case Ending::kEmptyTable:
            message = EmptyTableMessage(result.settings);
            break;
        case Ending::kAbsentTable:
            message = AbsentTableMessage(result.settings, result.progress.presentTables);
            break;
        case Ending::kInterrupted:
            // Only a cancel through Cancel sets cancelled_. An Interrupt from the destructor falls
            // through to the ordinary interrupted message.
            if (cancelled) {
                ending = "cancelled";
                message = "cancelled from the page or by a client of the API";
                break;
            }
            [[fallthrough]];
        default:
            message = EndingMessage(outcome, result.settings);
    }
    // A failure to stop the exchange leaves the ending, and is told with it.
    if (result.portFailure) message = (message ? *message + "; " : "") + *result.portFailure;
    EndWith(result, ending, message);
}

void DownloadJob::EndWith(const DownloadResult& result, const std::string& ending,
                          const std::optional<std::string>& message) {
    // The records kept are the count, whether or not an exchange started
    // again (--wait) told of some that were dropped.
    const QuantityFindings findings =
        FindBadQuantities(result.records, rules_, result.settings, result.progress.fields,
                          result.progress.wholeNumberFields);
    std::string text;
    int64_t received = 0;
    {
        std::lock_guard lock(mutex_);
        ending_ = ending;
        message_ = message;
        endedAt_ = Clock::now();
        // received becomes the number of records kept, in place of the last live count.
        progress_.received = static_cast<int64_t>(result.records.size());
        badQuantities_ = static_cast<int64_t>(findings.bad);
        suggestedQuantityField_ = findings.suggestedQuantityField;
        received = progress_.received;
        text = endText_;
    }
    log_("download " + id_ + ": end, " + ending + ", " + std::to_string(received) + " records" +
         (message ? " (" + *message + ")" : ""));
    // The "end" event is appended before ended_ is set, so a stream that sees ended_ already has
    // the end event in events_ and can stop after it.
    Append("end", JsonObject()
                      .String("ending", ending)
                      .Bool("answered", result.progress.answered)
                      .OptionalString("message", message)
                      .Number("received", received)
                      .String("text", text)
                      .Text());
    {
        std::lock_guard lock(mutex_);
        // From here on Cancel returns false, and the state reads "ended".
        ended_ = true;
    }
    changed_.notify_all();
}

}  // namespace pdt::cli
