// LocalNow on Windows: the C runtime's tm has no tm_gmtoff, so the offset is the difference
// between the local and the UTC calendar fields of the same moment.
#include "LocalClock.h"

#include <ctime>

namespace os {

namespace {

std::chrono::sys_seconds FieldsAsSeconds(const std::tm& tm)
{
    using namespace std::chrono;
    const year_month_day date{year{tm.tm_year + 1900}, month{unsigned(tm.tm_mon + 1)},
                              day{unsigned(tm.tm_mday)}};
    return sys_days{date} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

} // namespace

LocalTime LocalNow()
{
    LocalTime now;
    now.utc = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::time_t t = std::chrono::system_clock::to_time_t(now.utc);
    std::tm local{};
    std::tm utc{};
    if (localtime_s(&local, &t) == 0 && gmtime_s(&utc, &t) == 0)
        now.utcOffsetSeconds =
            static_cast<int>((FieldsAsSeconds(local) - FieldsAsSeconds(utc)).count());
    return now;
}

} // namespace os
