#include "lib/download/download.h"

#include <filesystem>
#include <utility>

#include "lib/download/exchange_rules.h"
#include "lib/download/serial_message.h"
#include "serial/port_info.h"
#include "serial/serial_error.h"
#include "session/terminal_session.h"

namespace pdt::cli {
namespace {

// How long --detect waits for the answer to each try.
constexpr auto kDetectWait = std::chrono::milliseconds(500);

constexpr const char* kNoAnswerAtAnySetting =
    "--detect: no answer at any speed and format; is the terminal in its cradle, switched on "
    "and in its transfer mode?";

}  // namespace

void AskForLowLatency(const std::string& device,
                      const std::function<void(const std::string&)>& note) {
    std::error_code ec;
    std::string real = std::filesystem::canonical(device, ec).filename().string();
    if (ec || real.rfind("ttyUSB", 0) != 0) return;
    std::string reason;
    bool done = serial::RequestLowLatency(device, reason);
    if (note) note(done ? "low-latency mode on" : "low-latency mode refused: " + reason);
}

Download::Download(DownloadSetup setup) : setup_(std::move(setup)), monitor_(setup_.transcript) {}

bool Download::DetectLine(DownloadResult& result) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            result.outcome = {Ending::kInterrupted, kBeforeAnswer};
            return false;
        }
        detector_.emplace(setup_.port, setup_.lineFactory);
    }
    DetectResult found;
    try {
        found = detector_->Run(kDetectWait, setup_.onDetectTry);
    } catch (...) {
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
    result.outcome = {Ending::kInterrupted, kBeforeAnswer};
    return false;
}

DownloadResult Download::Exchange(TerminalSession& session, ProgressView& view, bool wait,
                                  std::optional<std::chrono::seconds> waitLimit) {
    DownloadResult result;
    result.settings = setup_.settings;
    result.outcome = RunExchange(session, monitor_, view, result.progress,
                                 {setup_.settings.timeoutSeconds, wait, waitLimit});
    result.exchanged = true;
    std::optional<std::string> stopFailure;
    if (result.outcome.ending != Ending::kDeviceLost) {
        try {
            session.StopExchange();
        } catch (const serial::SerialError& error) {
            stopFailure = SerialMessage(error);  // the ESC could not be queued
        }
    }
    // Stopped: no later event can come.
    ShowProgress(monitor_, view, result.progress);
    view.Finish(result.progress);
    if (stopFailure) {
        result.portFailure = stopFailure;
        if (setup_.onPortFailure) setup_.onPortFailure(*stopFailure);
    }
    result.records = results_.Take();
    return result;
}

void Download::Fail(const std::string& message, ProgressView& view, DownloadResult& result) {
    view.Finish(result.progress);
    result.portFailure = message;
    if (setup_.onPortFailure) setup_.onPortFailure(message);
}

void Download::End(DownloadResult& result) {
    std::lock_guard lock(mutex_);
    finalRecords_ = result.records;
    ended_ = true;
}

DownloadResult Download::Run(ProgressView& view) {
    DownloadResult result;
    try {
        if (!setup_.detect || DetectLine(result)) {
            AskForLowLatency(setup_.port, [this](const std::string& note) { monitor_.Note(note); });
            TerminalSession session(setup_.port, setup_.settings, results_, monitor_,
                                    ObserveLine(setup_.lineFactory, monitor_));
            result = Exchange(session, view, setup_.wait, setup_.waitLimit);
        }
    } catch (const serial::SerialError& error) {
        Fail(SerialMessage(error), view, result);
        result.records = results_.Take();
    }
    result.settings = setup_.settings;
    End(result);
    return result;
}

void Download::Cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        if (detector_) detector_->Cancel();
    }
    monitor_.Interrupt();
}

std::vector<Record> Download::Records() const {
    std::lock_guard lock(mutex_);
    return ended_ ? finalRecords_ : results_.Snapshot();
}

bool Download::Ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

}  // namespace pdt::cli
