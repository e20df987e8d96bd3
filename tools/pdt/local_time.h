// The local calendar time, through the C library's thread-safe call of each
// platform (localtime_r on POSIX, localtime_s on Windows).
#pragma once

#include <ctime>

namespace pdt::cli {

inline std::tm LocalTime(std::time_t moment) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &moment);
#else
    localtime_r(&moment, &local);
#endif
    return local;
}

}  // namespace pdt::cli
