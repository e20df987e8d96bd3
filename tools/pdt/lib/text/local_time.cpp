/*
 * Formats the current local time to the millisecond, taking hours, minutes and seconds from
 * LocalTime and the milliseconds from the same clock reading.
 */
#include "lib/text/local_time.h"

#include <chrono>
#include <cstdio>

namespace pdt::cli {

std::string ClockStamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    const std::tm local = LocalTime(seconds);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis.count()));
    return buffer;
}

}  // namespace pdt::cli
