// The status the service manager is told: the link, the packets of the day, the last one.

#include <gtest/gtest.h>

#include "share/share_notify.h"

namespace {

TEST(NotifyStatus, TextsTable)
{
    struct status_case {
        int port;
        bool lost;
        uint64_t packets;
        int64_t last;
        const char* text;
    };
    const status_case cases[] = {
        {0, false, 0, 0, "link up, 0 packets today, no packet yet"},
        {0, false, 1, 1797800703, "link up, 1 packet today, last packet 2026-12-20T21:05:03Z"},
        {1, true, 1234, 1797800703, "LINK DOWN, 1234 packets today, last packet 2026-12-20T21:05:03Z"},
        {-1, true, 7, 1797800703, "playback, 7 packets today, last packet 2026-12-20T21:05:03Z"},
    };
    for (const status_case& c : cases)
        EXPECT_EQ(notify_status_text(c.port, c.lost, c.packets, c.last), c.text) << c.text;
}

}  // namespace
