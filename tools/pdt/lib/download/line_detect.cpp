/*
 * Builds the list of line formats to try and converts between a format, its name, the port's line
 * settings and the driver settings. LineDetector::Run opens the port with the first format and
 * reprograms that same session for each later one, probing each until one ends complete. Cancel,
 * from another thread, reaches the running probe through session_, which the mutex guards.
 */
#include "lib/download/line_detect.h"

#include <optional>

#include "core/records/record_list.h"
#include "serial/serial_error.h"
#include "session/port_exchange.h"

namespace pdt::cli {

std::vector<LineFormat> DetectionOrder() {
    // data bits, parity, stop bits: the usual 8N1 first, then what terminals
    // and the driver's dialog offer.
    const LineFormat formats[] = {{0, 0, 8, 1}, {0, 2, 7, 1}, {0, 2, 8, 1},
                                  {0, 1, 7, 1}, {0, 1, 8, 1}, {0, 0, 8, 2},
                                  {0, 0, 7, 2}, {0, 3, 7, 1}, {0, 4, 7, 1}};
    // Nine character formats, each at seven speeds from 19200 down, give 63 tries; the baud of 0
    // in the table is replaced below.
    std::vector<LineFormat> order;
    for (const LineFormat& format : formats) {
        for (int baud : {19200, 9600, 4800, 2400, 1200, 600, 300}) {
            LineFormat f = format;
            f.baud = baud;
            order.push_back(f);
        }
    }
    return order;
}

std::string FormatName(const LineFormat& f) {
    static const char parity[] = "NOEMS";
    // A parity code outside 0..4 prints as N; 9600 baud, 7 data bits, parity 2 and one stop bit
    // give "9600 7E1".
    return std::to_string(f.baud) + " " + std::to_string(f.dataBits) +
           parity[f.parity < 0 || f.parity > 4 ? 0 : f.parity] + std::to_string(f.stopBits);
}

namespace {

constexpr const char* kParityNames[] = {"none", "odd", "even", "mark", "space"};

}  // namespace

std::optional<int> ParityCode(std::string_view name) {
    // Exact, case-sensitive match against the five names; anything else gives no code.
    for (int code = 0; code < 5; ++code) {
        if (name == kParityNames[code]) return code;
    }
    return std::nullopt;
}

const char* ParityName(int code) {
    return code >= 0 && code < 5 ? kParityNames[code] : "?";
}

serial::LineSettings LineSettingsOf(const LineFormat& f) {
    serial::LineSettings settings;
    settings.baud = static_cast<uint32_t>(f.baud);
    settings.dataBits = static_cast<uint8_t>(f.dataBits);
    settings.parity = static_cast<serial::Parity>(f.parity);
    // Any stop-bit count other than 2 programs one stop bit.
    settings.stopBits = f.stopBits == 2 ? serial::StopBits::kTwo : serial::StopBits::kOne;
    settings.requestToSend = true;
    return settings;
}

void ApplyFormat(const LineFormat& format, DriverSettings& settings) {
    settings.baud = format.baud;
    settings.parity = format.parity;
    settings.dataBits = format.dataBits;
    settings.stopBits = format.stopBits;
}

LineDetector::LineDetector(std::string port, serial::LineFactory lineFactory)
    : port_(std::move(port)), lineFactory_(std::move(lineFactory)) {}

void LineDetector::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // A probe already running is interrupted at once; one not yet published sees the flag when Run
    // publishes its session.
    if (session_) session_->Interrupt();
}

DetectResult LineDetector::Run(std::chrono::milliseconds wait,
                               const std::function<void(const LineFormat&)>& onTry) {
    DriverSettings settings;  // the format being tried; the session reads it
    RecordList records;       // a probe receives none
    std::optional<PortExchange> session;
    std::optional<serial::NotSupportedError> refused;
    bool programmed = false;
    ExchangeRules probe;
    probe.probe = wait;
    for (const LineFormat& format : DetectionOrder()) {
        {
            std::lock_guard lock(mutex_);
            // Checked before each format, so a Cancel between probes returns without programming
            // the next one.
            if (cancelled_) return {DetectResult::End::kCancelled, format, {}};
        }
        if (onTry) onTry(format);
        ApplyFormat(format, settings);
        // The first format opens the port; a format the system refuses
        // (mark parity on some adapters) is passed over.
        try {
            if (session) {
                session->Reprogram();
            } else {
                session.emplace(port_, settings, records, lineFactory_);
            }
        } catch (const serial::NotSupportedError& error) {
            // A device gone refuses every format: its probe says so below.
            refused = error;
            // A refusal while opening skips to the next format; a refused reprogramming is passed
            // over too, unless the device is gone, when the probe that follows reports the loss.
            if (!session || !session->DeviceLost()) continue;
        }
        programmed = true;
        {
            std::lock_guard lock(mutex_);
            session_ = &*session;
            // Rechecked after publishing, so a Cancel that came after the check above still stops
            // this probe.
            if (cancelled_) session->Interrupt();
        }
        session->Start(probe);
        // The probe's progress events are taken and dropped; only its final Outcome counts.
        while (!session->Ended()) {
            session->Wait(wait);
            session->TakeProgress();
        }
        {
            std::lock_guard lock(mutex_);
            session_ = nullptr;
        }
        const Outcome outcome = *session->Ended();
        switch (outcome.ending) {
            case Ending::kComplete:
                session.reset();  // closes the port once its ESC has left
                return {DetectResult::End::kFound, format, {}};
            case Ending::kDeviceLost:
                return {DetectResult::End::kDeviceLost, format, outcome.detail};
            case Ending::kInterrupted:
                return {DetectResult::End::kCancelled, format, {}};
            default:
                break;  // no answer, or none that was the terminal's
        }
    }
    // The last refusal is thrown only when no format could be programmed; otherwise a default
    // DetectResult reports kNoAnswer.
    if (!programmed && refused) throw *refused;
    return {};
}

}  // namespace pdt::cli
