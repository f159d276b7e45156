// The monitor's running statistics.
#include "monitor/core/stats.h"

#include <cstring>

// A zeroed bucket would pass for minute 0, so each starts at -1, a number that no clock time
// gives.
mon_stats stats = [] {
    mon_stats s{};
    for (stats_minute& m : s.minutes)
        m.minute = -1;
    return s;
}();

void stats_reset()
{
    // Plain data without pointers, so its bytes can be zeroed; the minute marks must then be set
    // again.
    std::memset(&stats, 0, sizeof stats);
    for (stats_minute& m : stats.minutes)
        m.minute = -1;
}

// The bucket of the minute of now, emptied first when it held an older minute.
static stats_minute& minute_of(int64_t now)
{
    const int64_t minute = now / 60;
    // Minutes 5 and 10 both use bucket 0, so the stored minute tells whose counts these are. now
    // must not be negative, or the index would be too.
    stats_minute& m = stats.minutes[static_cast<size_t>(minute % STATS_MINUTES)];
    if (m.minute != minute)
        m = {minute, 0, 0};
    return m;
}

void stats_count_frame(int64_t now)
{
    minute_of(now).frames++;
}

void stats_count_packet(int64_t now)
{
    minute_of(now).packets++;
    if (!stats.vlsi_mode)
        stats.last_accepted = now;
}

stats_minute stats_minute_ago(int64_t now, int ago)
{
    const int64_t minute = now / 60 - ago;
    if (ago < 0 || ago >= STATS_MINUTES || minute < 0)
        return {minute, 0, 0};
    const stats_minute& m = stats.minutes[static_cast<size_t>(minute % STATS_MINUTES)];
    // A bucket still holding another minute reads as zeros and is left as it is.
    return m.minute == minute ? m : stats_minute{minute, 0, 0};
}
