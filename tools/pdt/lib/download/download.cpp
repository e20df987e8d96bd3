/*
 * Runs one download: the line's speed and format are found first when asked, then a PortExchange
 * is opened, attached for a Cancel from another thread, and waited on in 50 ms slices that feed
 * progress to the view until it ends. mutex_ guards everything other threads touch: cancelled_,
 * the detector, port_ and the kept records. Records() reads live from the port during an exchange
 * and from finalRecords_ afterwards. A SerialError at any step becomes a port failure, and the
 * records gathered so far are still returned.
 */
#include "lib/download/download.h"

#include <filesystem>
#include <utility>

#include "lib/download/serial_message.h"
#include "serial/port_info.h"
#include "serial/serial_error.h"
#include "session/port_exchange.h"

namespace pdt::cli {
namespace {

// How long --detect waits for the answer to each try.
constexpr auto kDetectWait = std::chrono::milliseconds(500);
// How often the view is redrawn (the bar's pace and countdown) while nothing
// else wakes the download's thread.
constexpr auto kRedrawEvery = std::chrono::milliseconds(50);

constexpr const char* kNoAnswerAtAnySetting =
    "--detect: no answer at any speed and format; is the terminal in its cradle, switched on "
    "and in its transfer mode?";

}  // namespace

void AskForLowLatency(const std::string& device,
                      const std::function<void(const std::string&)>& note) {
    std::error_code ec;
    std::string real = std::filesystem::canonical(device, ec).filename().string();
    // rfind at position 0 is a prefix test: ttyUSB0 passes, ttyS0 or ttyACM0 does not. canonical
    // first resolves symbolic links, and a path that cannot be resolved is skipped silently.
    if (ec || real.rfind("ttyUSB", 0) != 0) return;
    std::string reason;
    bool done = serial::RequestLowLatency(device, reason);
    if (note) note(done ? "low-latency mode on" : "low-latency mode refused: " + reason);
}

Download::Attached::Attached(Download& download, PortExchange& port) : download_(download) {
    // A Cancel that came before the port existed only set cancelled_, so the port is interrupted
    // here. Doing it under mutex_ leaves Cancel no gap between this check and port_ being set.
    std::lock_guard lock(download_.mutex_);
    download_.port_ = &port;
    if (download_.cancelled_) port.Interrupt();
}

Download::Attached::~Attached() {
    // Attached is declared after the PortExchange in Run, so it is destroyed first: port_ is
    // cleared before the port goes away.
    std::lock_guard lock(download_.mutex_);
    download_.port_ = nullptr;
}

namespace {

// Hands the progress events reported so far to the progress and the view.
void ShowProgress(const std::vector<ProgressEvent>& events, ProgressView& view,
                  DownloadProgress& progress) {
    for (const ProgressEvent& event : events) {
        // Each event is stamped when it is handed on here, not when the port received it.
        progress.Take(event, std::chrono::steady_clock::now());
        view.Show(event, progress);
    }
}

}  // namespace

Download::Download(DownloadSetup setup) : setup_(std::move(setup)) {}

serial::LineFactory Download::Line() const {
    if (!setup_.transcript) return setup_.lineFactory;
    return ObserveLine(setup_.lineFactory, *setup_.transcript);
}

void Download::Note(const std::string& text) const {
    if (setup_.transcript) setup_.transcript->Note(text);
}

bool Download::DetectLine(DownloadResult& result) {
    {
        std::lock_guard lock(mutex_);
        // detector_ is made under the lock, so a Cancel either finds it or has already set
        // cancelled_.
        if (cancelled_) {
            result.outcome = {Ending::kInterrupted, kBeforeAnswer};
            return false;
        }
        detector_.emplace(setup_.port, setup_.lineFactory);
    }
    DetectResult found;
    try {
        // Run executes without mutex_ held, so Cancel can take the lock and stop the detector
        // while it waits.
        found = detector_->Run(kDetectWait, setup_.onDetectTry);
    } catch (...) {
        // The detector is dropped on any exception before it is rethrown; Run catches only
        // SerialError.
        std::lock_guard lock(mutex_);
        detector_.reset();
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        detector_.reset();
    }
    switch (found.end) {
        case DetectResult::End::kFound:
            // The format found is written into setup_.settings, which the port then opens with.
            ApplyFormat(found.format, setup_.settings);
            if (setup_.onDetected) setup_.onDetected(found.format);
            return true;
        case DetectResult::End::kNoAnswer:
            result.outcome = {Ending::kNoTerminal, kNoAnswerAtAnySetting};
            return false;
        case DetectResult::End::kDeviceLost:
            result.outcome = {Ending::kDeviceLost, found.detail};
            return false;
        case DetectResult::End::kCancelled:
            break;
    }
    // A cancelled detection ends the same way as a Cancel that came before it began.
    result.outcome = {Ending::kInterrupted, kBeforeAnswer};
    return false;
}

DownloadResult Download::Exchange(PortExchange& port, ProgressView& view,
                                  const ExchangeRules& rules) {
    DownloadResult result;
    result.settings = setup_.settings;
    {
        std::lock_guard lock(mutex_);
        // Until this exchange ends, Records() reads from the port instead of the last exchange's
        // kept copy.
        exchangeEnded_ = false;
    }
    port.Start(rules);
    for (;;) {
        // Each round ticks the view even when no event came, so the countdown to givesUpAt keeps
        // moving.
        port.Wait(kRedrawEvery);
        ShowProgress(port.TakeProgress(), view, result.progress);
        result.progress.givesUpAt = port.GivesUpAt();
        view.Tick(result.progress);
        if (const auto ended = port.Ended()) {
            result.outcome = *ended;
            break;
        }
    }
    result.exchanged = true;
    // Ended: no later event can come.
    ShowProgress(port.TakeProgress(), view, result.progress);
    view.Finish(result.progress);
    // The exchange has ended, but stopping it failed. Only a SerialError is turned into
    // portFailure; any other exception leaves Exchange.
    if (const std::exception_ptr failure = port.StopFailure()) {
        try {
            std::rethrow_exception(failure);
        } catch (const serial::SerialError& error) {
            result.portFailure = SerialMessage(error);  // the ESC could not be queued
        }
        if (setup_.onPortFailure) setup_.onPortFailure(*result.portFailure);
    }
    result.records = port.TakeRecords();
    std::lock_guard lock(mutex_);
    // The copy and exchangeEnded_ are set under one lock, so Records() never sees the flag without
    // the copy.
    finalRecords_ = result.records;  // for Records() until the next exchange
    exchangeEnded_ = true;
    return result;
}

void Download::Fail(const std::string& message, ProgressView& view, DownloadResult& result) {
    // The view is finished before onPortFailure, so the message comes after the progress display.
    view.Finish(result.progress);
    result.portFailure = message;
    if (setup_.onPortFailure) setup_.onPortFailure(message);
}

void Download::End(DownloadResult& result) {
    std::lock_guard lock(mutex_);
    // From here on Records() returns this copy, whatever port_ holds.
    finalRecords_ = result.records;
    ended_ = true;
}

DownloadResult Download::Run(ProgressView& view) {
    DownloadResult result;
    try {
        // When DetectLine returns false, `result` already holds the outcome and no port is opened.
        if (!setup_.detect || DetectLine(result)) {
            AskForLowLatency(setup_.port, [this](const std::string& note) { Note(note); });
            PortExchange port(setup_.port, setup_.settings, results_, Line());
            Attached attached(*this, port);
            ExchangeRules rules;
            rules.timeoutSeconds = setup_.settings.timeoutSeconds;
            rules.wait = setup_.wait;
            rules.waitLimit = setup_.waitLimit;
            result = Exchange(port, view, rules);
        }
    } catch (const serial::SerialError& error) {
        Fail(SerialMessage(error), view, result);
        // A failure while opening the port or during an exchange leaves Exchange's result
        // unassigned, so the records come straight from results_.
        result.records = results_.Take();  // the port is closed: nothing fills it
    }
    // This is set again because the detection and failure paths never copied the settings.
    result.settings = setup_.settings;
    End(result);
    return result;
}

void Download::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Either pointer may be null. cancelled_ alone is then enough, because DetectLine and Attached
    // check it before they start.
    if (detector_) detector_->Cancel();
    if (port_) port_->Interrupt();
}

std::vector<Record> Download::Records() const {
    std::lock_guard lock(mutex_);
    // With no port attached (during detection or after a failure), this returns whatever was last
    // kept, which is empty before any exchange ended.
    if (ended_ || exchangeEnded_ || !port_) return finalRecords_;
    return port_->Records();  // filled on the port's thread, under its lock
}

bool Download::Ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

}  // namespace pdt::cli
