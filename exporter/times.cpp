// Times of orbexport: a hand-made reader of the few ISO 8601 forms a user types, and the
// fixed-width UTC text of an archive time. Dates are proleptic Gregorian.
#include "exporter/times.h"

#include <charconv>

const char* const EXP_TIME_FORMS =
    "2026-12-20, 2026-12-20T14:02, 2026-12-20T14:02:05, each optionally followed by Z or an "
    "offset such as +01:00, -0530 or +02 (UTC without one), or seconds since 1970";

namespace {

// Days since 1970-01-01 of a date.
int64_t days_from_civil(int64_t y, int m, int d)
{
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int days_in_month(int y, int m)
{
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : DAYS[m - 1];
}

// Reads exactly n digits at text[pos] into v; pos moves past them.
bool digits(std::string_view text, size_t& pos, int n, int& v)
{
    if (pos + static_cast<size_t>(n) > text.size())
        return false;
    v = 0;
    for (int i = 0; i < n; i++) {
        char c = text[pos + static_cast<size_t>(i)];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    pos += static_cast<size_t>(n);
    return true;
}

bool take(std::string_view text, size_t& pos, char c)
{
    if (pos < text.size() && text[pos] == c) {
        pos++;
        return true;
    }
    return false;
}

// Z or z, or an offset +hh:mm, +hhmm or +hh (or -); its seconds east of UTC.
bool zone(std::string_view text, size_t& pos, int64_t& east)
{
    east = 0;
    if (take(text, pos, 'Z') || take(text, pos, 'z'))
        return true;
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-'))
        return false;
    int sign = text[pos++] == '-' ? -1 : 1;
    int h = 0, m = 0;
    if (!digits(text, pos, 2, h))
        return false;
    if (pos < text.size()) {
        take(text, pos, ':');
        if (!digits(text, pos, 2, m))
            return false;
    }
    if (h > 23 || m > 59)
        return false;
    east = sign * (h * 3600 + m * 60);
    return true;
}

}  // namespace

bool exp_parse_time(std::string_view text, int64_t& first, int64_t& last)
{
    if (text.empty())
        return false;
    int64_t secs = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), secs);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        first = last = secs;
        return true;
    }
    size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!digits(text, pos, 4, y) || !take(text, pos, '-') || !digits(text, pos, 2, mo) ||
        !take(text, pos, '-') || !digits(text, pos, 2, d))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo))
        return false;
    int64_t span = 86400;
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == 't' || text[pos] == ' ')) {
        pos++;
        if (!digits(text, pos, 2, h) || !take(text, pos, ':') || !digits(text, pos, 2, mi))
            return false;
        span = 60;
        if (take(text, pos, ':')) {
            if (!digits(text, pos, 2, s))
                return false;
            span = 1;
        }
        // A leap second (:60) is the first second of the next minute.
        if (h > 23 || mi > 59 || s > 60)
            return false;
    }
    int64_t east = 0;
    if (pos < text.size() && !zone(text, pos, east))
        return false;
    if (pos != text.size())
        return false;
    first = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - east;
    last = first + span - 1;
    return true;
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

void exp_iso_time(char* out, uint32_t t)
{
    // The time field is unsigned: times up to 2106 are their own dates, times before 1980
    // are shown like any other. The date is the inverse of days_from_civil, which every
    // 32-bit time gives in four digits.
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
