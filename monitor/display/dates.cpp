// The short UTC time text of the view pages.
#include "monitor/display/dates.h"

#include <cstdio>
#include <ctime>

void date_time_text(char* text, size_t size, int64_t t)
{
    const time_t when = static_cast<time_t>(t);
    std::tm tm{};
    if (gmtime_r(&when, &tm) == nullptr) {
        std::snprintf(text, size, "%15s", "");
        return;
    }
    std::snprintf(text, size, "%s %02d %02d:%02d:%02d", MONTHS[tm.tm_mon % 12], tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
}
