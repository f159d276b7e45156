// The short UTC time text of the view pages, and the calendar arithmetic of the ISO 8601
// texts: days counted in eras of 400 years (146,097 days) from 0000-03-01, so that a leap
// day is the last day of its year.
#include "monitor/core/dates.h"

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

int64_t date_days_from_civil(int64_t y, int m, int d)
{
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int date_days_in_month(int64_t y, int m)
{
    static const int DAYS_OF[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : DAYS_OF[m - 1];
}

namespace {

// Writes v as n digits, leading zeros kept.
char* put_digits(char* p, unsigned v, int n)
{
    for (int i = n - 1; i >= 0; i--, v /= 10)
        p[i] = static_cast<char>('0' + v % 10);
    return p + n;
}

}  // namespace

void date_iso_text(char* out, uint32_t t)
{
    // The inverse of date_days_from_civil; a 32-bit time is never before 1970, so the
    // count of days is never negative here.
    uint32_t secs = t % 86400;
    int64_t z = t / 86400 + 719468;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    auto y = static_cast<unsigned>(yoe + era * 400 + (m <= 2));
    char* p = put_digits(out, y, 4);
    *p++ = '-';
    p = put_digits(p, m, 2);
    *p++ = '-';
    p = put_digits(p, d, 2);
    *p++ = 'T';
    p = put_digits(p, secs / 3600, 2);
    *p++ = ':';
    p = put_digits(p, secs / 60 % 60, 2);
    *p++ = ':';
    p = put_digits(p, secs % 60, 2);
    *p++ = 'Z';
    *p = '\0';
}
