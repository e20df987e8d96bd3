// Finding the terminal's line settings: the session's probe (the
// exchange's probe rules: a quiet line, the opening ENQ, the terminal's ACK
// answered and ended with ESC, or ESC after a while without one) at one speed
// and character format after another on one open port, until the terminal
// answers.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/driver_settings.h"
#include "serial/line.h"
#include "serial/line_settings.h"

namespace pdt {
class PortExchange;
}  // namespace pdt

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

    // Each try: the port programmed with the format, then the probe, waiting
    // up to `wait` for the terminal's answer to its ENQ. `onTry` hears of
    // each try before it is made. A format the system refuses is passed
    // over. Throws serial::SerialError when the port cannot be opened, or no
    // format can be programmed.
    DetectResult Run(std::chrono::milliseconds wait,
                     const std::function<void(const LineFormat&)>& onTry = {});
    void Cancel();

  private:
    const std::string port_;
    const serial::LineFactory lineFactory_;
    std::mutex mutex_;
    bool cancelled_ = false;
    PortExchange* session_ = nullptr;  // while a probe runs
};

}  // namespace pdt::cli
