// The local calendar time, through the C library's thread-safe call of each
// platform (localtime_r on POSIX, localtime_s on Windows: posix/, win32/).
#pragma once

#include <ctime>
#include <string>

namespace pdt::cli {

std::tm LocalTime(std::time_t moment);
// "12:04:31.114" for the current local time.
std::string ClockStamp();

}  // namespace pdt::cli
