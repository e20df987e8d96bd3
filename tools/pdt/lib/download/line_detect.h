// Finding the terminal's line settings: the protocol's opening ENQ at one
// speed and character format after another on a serial::ComPort, until the
// terminal answers ACK; the answer is then ended with ESC, so the terminal is
// idle again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/driver_settings.h"
#include "serial/line.h"
#include "serial/line_settings.h"

namespace pdt::cli {

struct LineFormat {
    int baud = 9600;
    int parity = 0;  // the iParity codes: 0 none, 1 odd, 2 even, 3 mark, 4 space
    int dataBits = 8;
    int stopBits = 1;
};

// The formats in the order they are tried: the common ones first (8N1, then
// 7E1 ...), each at 19200 down to 300 baud.
std::vector<LineFormat> DetectionOrder();

// "9600 8N1".
std::string FormatName(const LineFormat& format);
// The iParity codes' names: "none" -> 0 ... "space" -> 4.
std::optional<int> ParityCode(std::string_view name);
const char* ParityName(int code);  // "?" for a code outside them
// The format as the port programs it (RTS held on, as for a download).
serial::LineSettings LineSettingsOf(const LineFormat& format);
// The settings with the format's line parameters.
void ApplyFormat(const LineFormat& format, DriverSettings& settings);

struct DetectResult {
    enum class End { kFound, kNoAnswer, kDeviceLost, kCancelled } end = End::kNoAnswer;
    LineFormat format;   // kFound: the one that answered
    std::string detail;  // kDeviceLost: the system's reason
};

// Tries each format of DetectionOrder on one port. Run on one thread, Cancel
// from any other.
class LineDetector {
  public:
    LineDetector(std::string port, serial::LineFactory lineFactory);

    // Each try: the port programmed with the format, ENQ, then up to `wait`
    // for an ACK. `onTry` hears of each try before it is made. A format the
    // system refuses is passed over. Throws serial::SerialError when the port
    // cannot be opened, or no format can be programmed.
    DetectResult Run(std::chrono::milliseconds wait,
                     const std::function<void(const LineFormat&)>& onTry = {});
    void Cancel();

  private:
    friend class DetectListener;
    void Heard(bool ack, bool lost, const std::string& reason);

    const std::string port_;
    const serial::LineFactory lineFactory_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ack_ = false;
    bool lost_ = false;
    bool cancelled_ = false;
    std::string lostReason_;
};

}  // namespace pdt::cli
