/*
 * Reads the wall clock once, dropping the fraction of a second. It attaches the zone offset that
 * localtime_r gives for that same second.
 */
#include "LocalClock.h"

#include <ctime>

namespace os {

LocalTime LocalNow()
{
    LocalTime now;
    now.utc = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::time_t t = std::chrono::system_clock::to_time_t(now.utc);
    std::tm local{};
    if (localtime_r(&t, &local))
        now.utcOffsetSeconds = static_cast<int>(local.tm_gmtoff);
    return now;
}

} // namespace os
