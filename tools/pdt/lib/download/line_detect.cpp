#include "lib/download/line_detect.h"

#include <memory>

#include "core/protocol/protocol_wire.h"
#include "serial/com_port.h"
#include "serial/serial_error.h"

namespace pdt::cli {

// The port's side of a detection: any ACK among the bytes that arrive, and a
// device that goes away.
class DetectListener : public serial::PortListener {
  public:
    explicit DetectListener(LineDetector& detector) : detector_(detector) {}

    void OnDataReceived(serial::ComPort& port, int32_t count) override {
        bool ack = false;
        for (int32_t i = 0; i < count; ++i) ack |= port.TakeByte() == wire::ACK;
        if (ack) detector_.Heard(true, false, {});
    }
    void OnDeviceLost(std::string_view reason) override {
        detector_.Heard(false, true, std::string(reason));
    }

  private:
    LineDetector& detector_;
};

std::vector<LineFormat> DetectionOrder() {
    // data bits, parity, stop bits: the usual 8N1 first, then what terminals
    // and the driver's dialog offer.
    const LineFormat formats[] = {{0, 0, 8, 1}, {0, 2, 7, 1}, {0, 2, 8, 1},
                                  {0, 1, 7, 1}, {0, 1, 8, 1}, {0, 0, 8, 2},
                                  {0, 0, 7, 2}, {0, 3, 7, 1}, {0, 4, 7, 1}};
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
    return std::to_string(f.baud) + " " + std::to_string(f.dataBits) +
           parity[f.parity < 0 || f.parity > 4 ? 0 : f.parity] + std::to_string(f.stopBits);
}

namespace {

constexpr const char* kParityNames[] = {"none", "odd", "even", "mark", "space"};

}  // namespace

std::optional<int> ParityCode(std::string_view name) {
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

void LineDetector::Heard(bool ack, bool lost, const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        ack_ = ack_ || ack;
        if (lost && !lost_) {
            lost_ = true;
            lostReason_ = reason;
        }
    }
    changed_.notify_all();
}

void LineDetector::Cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

DetectResult LineDetector::Run(std::chrono::milliseconds wait,
                               const std::function<void(const LineFormat&)>& onTry) {
    DetectListener listener(*this);
    serial::ComPort port(lineFactory_, port_, listener);
    std::optional<serial::NotSupportedError> refused;
    bool programmed = false;
    for (const LineFormat& format : DetectionOrder()) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return {DetectResult::End::kCancelled, format, {}};
        }
        if (onTry) onTry(format);
        // The first format opens the port; a format the system refuses
        // (mark parity on some adapters) is passed over.
        try {
            if (port.IsOpen()) {
                port.Configure(LineSettingsOf(format));
            } else {
                port.Open(LineSettingsOf(format));
            }
        } catch (const serial::NotSupportedError& error) {
            refused = error;
            continue;
        }
        programmed = true;
        std::unique_lock lock(mutex_);
        ack_ = false;
        lock.unlock();
        port.QueueByte(wire::ENQ);
        lock.lock();
        changed_.wait_for(lock, wait, [this] { return ack_ || lost_ || cancelled_; });
        if (lost_) return {DetectResult::End::kDeviceLost, format, lostReason_};
        if (cancelled_) return {DetectResult::End::kCancelled, format, {}};
        if (ack_) {
            lock.unlock();
            port.QueueByte(wire::ESC);
            port.Close();  // lets the ESC leave first
            return {DetectResult::End::kFound, format, {}};
        }
    }
    if (!programmed && refused) throw *refused;
    return {};
}

}  // namespace pdt::cli
