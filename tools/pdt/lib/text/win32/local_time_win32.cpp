/*
 * Windows form of LocalTime, filling the calendar fields through localtime_s.
 */
#include <time.h>

#include "lib/text/local_time.h"

namespace pdt::cli {

std::tm LocalTime(std::time_t moment) {
    std::tm local{};
    localtime_s(&local, &moment);
    return local;
}

}  // namespace pdt::cli
