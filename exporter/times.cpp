// Times of orbexport's command line: a hand-made reader of the few ISO 8601 forms a user
// types, the calendar arithmetic of the monitor's date room.
#include "exporter/times.h"

#include <charconv>

#include "monitor/core/dates.h"

const char EXP_TIME_FORMS[] =
    "2026-12-20, 2026-12-20T14:02, 2026-12-20T14:02:05, each optionally followed by Z or an "
    "offset such as +01:00, -0530 or +02 (UTC without one), or seconds since 1970";

namespace {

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
    if (mo < 1 || mo > 12 || d < 1 || d > date_days_in_month(y, mo))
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
    first = date_days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - east;
    last = first + span - 1;
    return true;
}
