#include "line_detect.h"

namespace pdt::cli {

std::vector<LineFormat> DetectionOrder() {
    // data bits, parity, stop bits: the usual 8N1 first, then what terminals
    // and the driver's dialog offer.
    const LineFormat formats[] = {{0, 0, 8, 1}, {0, 2, 7, 1}, {0, 2, 8, 1}, {0, 1, 7, 1},
                                  {0, 1, 8, 1}, {0, 0, 8, 2}, {0, 0, 7, 2}, {0, 3, 7, 1},
                                  {0, 4, 7, 1}};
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

}  // namespace pdt::cli
