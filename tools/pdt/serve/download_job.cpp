#include "download_job.h"

#include <utility>

#include "api_json.h"
#include "core/records/result_builder.h"
#include "line_detect.h"
#include "record_format.h"
#include "serial/port_info.h"

namespace pdt::cli {
namespace {

// How long an event stream lets events gather while a download runs.
constexpr auto kGatherEvents = std::chrono::milliseconds(20);

// The dialog's Russian lines for an event, one per line.
std::string DialogText(const ProgressEvent& event) {
    std::string text;
    ForEachProgressLine(event, [&text](std::string_view label, std::string_view payload) {
        if (!text.empty()) text += "\n";
        text += label;
        text += payload;
    });
    return text;
}

DownloadSetup MakeSetup(const ReceiveOptions& options, serial::LineFactory lineFactory) {
    DownloadSetup setup;
    setup.port = options.device.empty() ? serial::ComPortName(options.settings.portNumber & 0xFFFF)
                                        : options.device;
    setup.settings = options.settings;
    setup.wait = options.wait;
    if (options.timeoutGiven && options.settings.timeoutSeconds > 0) {
        setup.waitLimit = std::chrono::seconds(options.settings.timeoutSeconds);
    }
    setup.lineFactory = std::move(lineFactory);
    return setup;
}

}  // namespace

DownloadJob::DownloadJob(std::string id, ReceiveOptions options, Log log,
                         serial::LineFactory lineFactory)
    : id_(std::move(id)),
      options_(std::move(options)),
      log_(std::move(log)),
      download_(MakeSetup(options_, std::move(lineFactory))) {}

DownloadJob::~DownloadJob() {
    Interrupt();
    CloseStreams();
    Join();
}

void DownloadJob::Start() {
    startedAt_ = Clock::now();
    thread_ = std::thread([this] { Execute(); });
}

bool DownloadJob::Cancel() {
    {
        std::lock_guard lock(mutex_);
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

std::string DownloadJob::State() const {
    std::lock_guard lock(mutex_);
    return ended_ ? "ended" : answered_ ? "receiving" : "waiting";
}

std::string DownloadJob::Json() const {
    std::lock_guard lock(mutex_);
    const auto now = endedAt_ ? *endedAt_ : Clock::now();
    const double elapsed = std::chrono::duration<double>(now - startedAt_).count();
    double rate = 0;
    if (firstRecordAt_ && received_ > 1) {
        // As the progress bar counts: from the first record, the handshake apart.
        const double seconds = std::chrono::duration<double>(now - *firstRecordAt_).count();
        if (seconds > 0) rate = static_cast<double>(received_ - 1) / seconds;
    }
    return JsonObject()
        .String("id", id_)
        .String("state", ended_      ? "ended"
                         : answered_ ? "receiving"
                                     : "waiting")
        .OptionalString("file", fileName_)
        .Number("table", options_.settings.table)
        .OptionalNumber("announced", announced_)
        .Number("received", received_)
        .OptionalString("ending", ending_)
        .OptionalString("message", message_)
        .Number("bad_quantities", badQuantities_)
        .Decimal("records_per_second", rate)
        .Decimal("elapsed_seconds", elapsed)
        .Text();
}

std::string DownloadJob::RecordsText(OutputFormat format) const {
    std::vector<Record> records = download_.Records();
    if (!options_.rawQuantity) CheckQuantities(records, options_.settings, 0);
    return FormatRecords(records, format, FormattingFor(options_));
}

bool DownloadJob::NextEvents(uint64_t afterId, std::vector<StreamEvent>& events,
                             std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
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
    return !(ended_ && afterId + events.size() >= events_.size());
}

void DownloadJob::Append(std::string kind, std::string data) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({events_.size() + 1, std::move(kind), std::move(data)});
    }
    changed_.notify_all();
}

// On the download's thread, in the order the exchange reported the events.
void DownloadJob::Show(const ProgressEvent& event) {
    const std::string text = DialogText(event);
    const Clock::time_point now = Clock::now();
    switch (event.kind) {
        case ProgressEvent::Kind::kFileNamed: {
            {
                std::lock_guard lock(mutex_);
                answered_ = true;
                fileName_ = event.text;
            }
            Append("file", JsonObject().String("name", event.text).String("text", text).Text());
            break;
        }
        case ProgressEvent::Kind::kTableAnnounced: {
            {
                std::lock_guard lock(mutex_);
                answered_ = true;
                announced_ = event.records;
            }
            Append("table", JsonObject()
                                .Number("table", options_.settings.table)
                                .Number("announced", event.records)
                                .Number("fields", event.fields)
                                .Bool("present", event.tablePresent)
                                .String("text", text)
                                .Text());
            break;
        }
        case ProgressEvent::Kind::kRecordReceived: {
            const auto number = options_.rawQuantity ? std::nullopt : ParseQuantity(event.quantity);
            {
                std::lock_guard lock(mutex_);
                answered_ = true;
                ++received_;
                if (!firstRecordAt_) firstRecordAt_ = now;
                if (!options_.rawQuantity && !number) ++badQuantities_;
            }
            JsonObject data;
            data.Number("index", event.index).String("barcode", event.text);
            if (options_.encoding) {
                data.String("barcode_text", DecodeText(event.text, *options_.encoding));
            }
            if (number) {
                data.Number("quantity", *number);
            } else {
                data.String("quantity", event.quantity);
            }
            Append("record", data.String("text", text).Text());
            break;
        }
        case ProgressEvent::Kind::kExchangeEnded: {
            std::lock_guard lock(mutex_);
            endText_ = text;  // told with the end event
            break;
        }
    }
}

std::optional<Outcome> DownloadJob::Detect(DriverSettings& settings) {
#ifdef _WIN32
    (void)settings;
    return Outcome{Ending::kNoTerminal, "--detect needs a POSIX system"};
#else
    const auto found = DetectLine(options_.device, std::chrono::milliseconds(500));
    if (!found) {
        return Outcome{Ending::kNoTerminal,
                       "--detect: no answer at any speed and format; is the terminal in its "
                       "cradle, switched on and in its transfer mode?"};
    }
    settings.baud = found->baud;
    settings.parity = found->parity;
    settings.dataBits = found->dataBits;
    settings.stopBits = found->stopBits;
    log_("download " + id_ + ": the terminal answers at " + FormatName(*found));
    return std::nullopt;
#endif
}

void DownloadJob::Execute() {
    log_("download " + id_ + ": start on " + download_.Setup().port);
    DownloadResult result;
    try {
        if (options_.detect) {
            if (auto failed = Detect(download_.Setup().settings)) {
                return EndWith(result, EndingName(failed->ending), failed->detail);
            }
        }
        if (!options_.device.empty()) AskForLowLatency(options_.device);
        result = download_.Run(*this);
    } catch (const DetectError& error) {
        return EndWith(result, "port failed", error.what());
    } catch (const std::exception& error) {
        return EndWith(result, "port failed", error.what());
    }
    if (!result.exchanged) return EndWith(result, "port failed", result.portFailure);
    const Outcome& outcome = result.outcome;
    const DriverSettings& settings = download_.Setup().settings;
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
            message = "table " + std::to_string(settings.table) + " is empty";
            break;
        case Ending::kAbsentTable:
            message = AbsentTableMessage(settings, result.tally.presentTables);
            break;
        case Ending::kInterrupted:
            if (cancelled) {
                ending = "cancelled";
                message = "cancelled by a client (POST /api/downloads/" + id_ + "/cancel)";
                break;
            }
            [[fallthrough]];
        default:
            message = EndingMessage(outcome, settings);
    }
    // A failure to stop the exchange leaves the ending, and is told with it.
    if (result.portFailure) message = (message ? *message + "; " : "") + *result.portFailure;
    EndWith(result, ending, message);
}

void DownloadJob::EndWith(const DownloadResult& result, const std::string& ending,
                          const std::optional<std::string>& message) {
    // The records kept are the count, whether or not an exchange started
    // again (--wait) told of some that were dropped.
    std::optional<int64_t> bad;
    if (result.exchanged && !options_.rawQuantity) {
        std::vector<Record> records = result.records;
        bad = static_cast<int64_t>(CheckQuantities(records, options_.settings, 0).bad);
    }
    std::string text;
    int64_t received = 0;
    {
        std::lock_guard lock(mutex_);
        ending_ = ending;
        message_ = message;
        endedAt_ = Clock::now();
        if (result.exchanged) received_ = static_cast<int64_t>(result.records.size());
        if (bad) badQuantities_ = *bad;
        received = received_;
        text = endText_;
    }
    log_("download " + id_ + ": end, " + ending + ", " + std::to_string(received) + " records" +
         (message ? " (" + *message + ")" : ""));
    Append("end", JsonObject()
                      .String("ending", ending)
                      .OptionalString("message", message)
                      .Number("received", received)
                      .String("text", text)
                      .Text());
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

}  // namespace pdt::cli
