// Finding the terminal's line settings: the PC's opening ENQ at one speed and
// character format after another, until the terminal answers ACK. POSIX only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

class DetectError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Tries each format of DetectionOrder on `device`: ENQ, then up to `wait` for
// an ACK. The first that answers is returned (and ended with ESC, so the
// terminal is idle again); nothing when none does. `onTry` hears of each try.
// Throws DetectError when the device cannot be opened or programmed.
std::optional<LineFormat> DetectLine(const std::string& device, std::chrono::milliseconds wait,
                                     const std::function<void(const LineFormat&)>& onTry = {});

}  // namespace pdt::cli
