// What `pdt` accepts for each driver setting but the speed, in one place:
// the option tables check their values against these (and name them in the
// messages), and the web module refuses a page's settings out of them before
// a port opens, so that the page and `pdt` agree on what is a setting.
// The speed is apart: `pdt` takes the rates of its list, a page any that its
// browser's port takes.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "core/settings/driver_settings.h"

namespace pdt::cli {

// A whole number in `low`..`high`; `what` names it in a message ("the table
// number must be from 0 to 8").
struct NumberRange {
    int64_t low = 0;
    int64_t high = 0;
    std::string_view what{};

    constexpr bool Holds(int64_t value) const { return value >= low && value <= high; }
};

// iParity's codes: 0 none, 1 odd, 2 even, 3 mark, 4 space.
inline constexpr NumberRange kParityRange{0, 4, "the parity code"};
inline constexpr NumberRange kDataBitsRange{5, 8, "data bits"};
inline constexpr NumberRange kStopBitsRange{1, 2, "stop bits"};
inline constexpr NumberRange kTableRange{0, 8, "the table number"};
inline constexpr NumberRange kBarcodeFieldRange{1, 99, "the barcode field number"};
inline constexpr NumberRange kQuantityFieldRange{1, 99, "the quantity field number"};
// 0 waits without limit.
inline constexpr NumberRange kTimeoutRange{0, std::numeric_limits<int32_t>::max(),
                                           "the time-out in seconds"};

// Every setting but the speed and the port in its range.
constexpr bool SettingsInRange(const DriverSettings& s) {
    return kParityRange.Holds(s.parity) && kDataBitsRange.Holds(s.dataBits) &&
           kStopBitsRange.Holds(s.stopBits) && kTableRange.Holds(s.table) &&
           kBarcodeFieldRange.Holds(s.barcodeField) &&
           kQuantityFieldRange.Holds(s.quantityField) && kTimeoutRange.Holds(s.timeoutSeconds);
}

}  // namespace pdt::cli
