#include "web/pdt_web.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/exchange/download_exchange.h"
#include "core/protocol/protocol_wire.h"
#include "core/records/record_list.h"
#include "core/settings/driver_settings.h"
#include "lib/download/ending.h"
#include "lib/download/progress.h"
#include "lib/options/setting_ranges.h"
#include "lib/output/json_writer.h"
#include "lib/output/record_format.h"
#include "lib/output/record_view.h"
#include "lib/text/text_encoding.h"

namespace {

using pdt::DownloadExchange;
using Time = DownloadExchange::Time;
using ProgressClock = pdt::cli::DownloadProgress::Clock;

// `pdt`'s ranges; a baud rate is the page's to choose (Web Serial takes
// any), it only sets the character time here.
bool ValidSettings(const pdt::DriverSettings& s) {
    return s.baud > 0 && pdt::cli::SettingsInRange(s);
}

pdt::ExchangeRules RulesFor(int32_t timeoutSeconds, int32_t waitSeconds) {
    pdt::ExchangeRules rules;
    rules.timeoutSeconds = timeoutSeconds;
    rules.wait = waitSeconds >= 0;
    if (waitSeconds > 0) rules.waitLimit = std::chrono::seconds(waitSeconds);
    return rules;
}

// The page's clock (performance.now(): fractional milliseconds) on the
// exchange's; a value that is no number counts as the origin.
Time ToTime(double ms) { return Time(std::isfinite(ms) ? std::llround(ms) : 0); }

// The progress model's clock: the page's, so that no clock is read here.
ProgressClock::time_point ProgressTime(Time now) { return ProgressClock::time_point(now); }

}  // namespace

// One exchange and what the page has yet to take from it. Every entry point
// catches: a throw inside ends the exchange as a failure on this side.
struct PdtWebExchange {
    pdt::DriverSettings settings;
    pdt::RecordList records;
    DownloadExchange exchange;
    pdt::cli::DownloadProgress progress;
    std::optional<pdt::Outcome> failure;  // an exception ended it here
    std::vector<uint8_t> pending;         // output not yet taken
    std::vector<uint8_t> taken;           // what pdt_web_output points at
    std::string progressJson;             // the last progress, "changed" left out
    std::string text;                     // the last text returned

    PdtWebExchange(const pdt::DriverSettings& s, pdt::ExchangeRules rules)
        : settings(s), exchange(settings, rules, records) {}

    const std::optional<pdt::Outcome>& Ended() const {
        return failure ? failure : exchange.Ended();
    }

    // Takes what the exchange has for the page after a call: its bytes and
    // its progress.
    void Collect(Time now) {
        for (const pdt::ProgressEvent& event : exchange.TakeProgress()) {
            progress.Take(event, ProgressTime(now));
        }
        const std::vector<uint8_t> out = exchange.TakeOutput();
        pending.insert(pending.end(), out.begin(), out.end());
    }

    void Fail(const char* what) {
        if (Ended()) return;
        failure = pdt::Outcome{pdt::Ending::kPcFailure, what ? what : ""};
        // Every end but a lost line stops the terminal.
        pending.push_back(pdt::wire::ESC);
    }

    // Runs `step` on the exchange, then collects; a throw ends the exchange.
    template <typename Step>
    void Run(Time now, Step step) {
        if (failure) return;
        try {
            step();
            Collect(now);
        } catch (const std::exception& error) {
            Fail(error.what());
        } catch (...) {
            Fail("unexpected error");
        }
    }
};

namespace {

std::string ProgressJson(PdtWebExchange& e) {
    pdt::cli::JsonObject json;
    json.Bool("answered", e.progress.answered);
    if (e.progress.fileName) {
        json.String("fileName", pdt::cli::DecodeText(*e.progress.fileName,
                                                     pdt::cli::TextEncoding::kAuto));
    } else {
        json.Null("fileName");
    }
    json.OptionalNumber("announced", e.progress.announced);
    json.Number("fields", e.progress.fields);
    json.Number("received", e.progress.received);
    const std::optional<Time> givesUpAt = e.Ended() ? std::nullopt : e.exchange.GivesUpAt();
    if (givesUpAt) {
        json.Number("givesUpAt", givesUpAt->count());
    } else {
        json.Null("givesUpAt");
    }
    return json.Text();
}

// Why it ended, as `pdt receive` tells it.
std::string EndingMessage(const PdtWebExchange& e, const pdt::Outcome& outcome) {
    using pdt::Ending;
    switch (outcome.ending) {
        case Ending::kComplete:
            return {};
        case Ending::kEmptyTable:
            return pdt::cli::EmptyTableMessage(e.settings);
        case Ending::kAbsentTable:
            return pdt::cli::AbsentTableMessage(e.settings, e.progress.presentTables);
        default:
            return pdt::cli::EndingMessage(outcome, e.settings) + "; " +
                   pdt::cli::Shortfall(e.records.Count(), e.progress);
    }
}

std::string EndingJson(const PdtWebExchange& e) {
    const std::optional<pdt::Outcome>& outcome = e.Ended();
    if (!outcome) return {};
    // The quantity rule as `pdt receive` applies it, and the field it offers.
    const pdt::cli::QuantityFindings quantities =
        pdt::cli::FindBadQuantities(e.records.Snapshot(), {}, e.settings, e.progress.fields,
                                    e.progress.wholeNumberFields);
    return pdt::cli::JsonObject()
        .String("ending", pdt::cli::EndingName(outcome->ending))
        .String("message", EndingMessage(e, *outcome))
        .String("detail", outcome->detail)
        .Bool("complete", pdt::cli::IsComplete(outcome->ending))
        .Number("badQuantities", static_cast<int64_t>(quantities.bad))
        .OptionalNumber("suggestedQuantityField", quantities.suggestedQuantityField)
        .Text();
}

// Returns `text` kept in the exchange until its next call; "" after a throw.
template <typename Make>
const char* Text(PdtWebExchange* e, Make make) {
    if (!e) return "";
    try {
        e->text = make();
    } catch (...) {
        e->text.clear();
    }
    return e->text.c_str();
}

}  // namespace

extern "C" {

PdtWebExchange* pdt_web_exchange_new(int32_t baud, int32_t dataBits, int32_t parity,
                                     int32_t stopBits, int32_t table, int32_t barcodeField,
                                     int32_t quantityField, int32_t timeoutSeconds,
                                     int32_t waitSeconds) {
    pdt::DriverSettings settings;
    settings.baud = baud;
    settings.dataBits = dataBits;
    settings.parity = parity;
    settings.stopBits = stopBits;
    settings.table = table;
    settings.barcodeField = barcodeField;
    settings.quantityField = quantityField;
    settings.timeoutSeconds = timeoutSeconds;
    if (!ValidSettings(settings)) return nullptr;
    try {
        return new PdtWebExchange(settings, RulesFor(timeoutSeconds, waitSeconds));
    } catch (...) {
        return nullptr;
    }
}

void pdt_web_exchange_delete(PdtWebExchange* exchange) { delete exchange; }

void pdt_web_start(PdtWebExchange* e, double nowMs) {
    if (!e) return;
    const Time now = ToTime(nowMs);
    e->failure.reset();
    e->pending.clear();
    e->progress = {};
    e->Run(now, [&] { e->exchange.Start(now); });
}

void pdt_web_feed(PdtWebExchange* e, const uint8_t* data, int32_t count, double nowMs) {
    if (!e || !data || count <= 0) return;
    const Time now = ToTime(nowMs);
    e->Run(now, [&] { e->exchange.Feed(data, static_cast<size_t>(count), now); });
}

void pdt_web_tick(PdtWebExchange* e, double nowMs) {
    if (!e) return;
    const Time now = ToTime(nowMs);
    e->Run(now, [&] { e->exchange.Tick(now); });
}

void pdt_web_stop(PdtWebExchange* e) {
    if (!e) return;
    e->Run(Time{}, [&] { e->exchange.Stop(); });
}

void pdt_web_line_lost(PdtWebExchange* e, const char* reason) {
    if (!e) return;
    e->Run(Time{}, [&] { e->exchange.LineLost(reason ? reason : ""); });
}

void pdt_web_send_failed(PdtWebExchange* e) {
    if (!e) return;
    e->Run(Time{}, [&] { e->exchange.SendFailed(); });
}

int32_t pdt_web_take_drop_input(PdtWebExchange* e) {
    if (!e) return 0;
    try {
        return e->exchange.TakeDropInput() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t pdt_web_take_output(PdtWebExchange* e) {
    if (!e) return 0;
    e->taken.swap(e->pending);
    e->pending.clear();
    return static_cast<int32_t>(e->taken.size());
}

const uint8_t* pdt_web_output(PdtWebExchange* e) {
    if (!e || e->taken.empty()) return nullptr;
    return e->taken.data();
}

double pdt_web_next_deadline(PdtWebExchange* e) {
    if (!e || e->Ended()) return -1;
    try {
        const std::optional<Time> due = e->exchange.NextDeadline();
        return due ? static_cast<double>(due->count()) : -1;
    } catch (...) {
        return -1;
    }
}

const char* pdt_web_progress(PdtWebExchange* e) {
    return Text(e, [&] {
        std::string body = ProgressJson(*e);
        const bool changed = body != e->progressJson;
        e->progressJson = body;
        body.pop_back();  // the closing brace
        return body + ",\"changed\":" + (changed ? "true" : "false") + "}";
    });
}

const char* pdt_web_ending(PdtWebExchange* e) {
    return Text(e, [&] { return EndingJson(*e); });
}

const char* pdt_web_records_json(PdtWebExchange* e) {
    return Text(e, [&] { return pdt::cli::FormatJson(e->records.Snapshot()); });
}

const char* pdt_web_records_csv(PdtWebExchange* e, int32_t excel) {
    return Text(e, [&] {
        return pdt::cli::FormatCsv(e->records.Snapshot(), {},
                                   excel ? pdt::cli::ExcelCsvDialect() : pdt::cli::CsvDialect{});
    });
}

}  // extern "C"
