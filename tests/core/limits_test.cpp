// The limits file (which lines give limits, in either order, in pieces of 78) and the
// limit test with its strict comparisons.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/test_sat.h"
#include "monitor/app/monitor.h"
#include "monitor/core/config.h"
#include "sat/sat_calibrate.h"
#include "sat/sat_profile.h"
#include "support/run.h"

namespace {

// Channels 0, 12 and 13 analog, 64 a status word, nothing else; no limits anywhere.
void set_channels()
{
    for (tlm_channel& ch : test_sat().chan)
        ch = tlm_channel{};
    test_sat().chan[0].type = CHAN_ANALOG;
    test_sat().chan[12].type = CHAN_ANALOG;
    test_sat().chan[13].type = CHAN_ANALOG;
    test_sat().chan[64].type = CHAN_STATUS;
}

TEST(LoadLimits, LinesOfTheFile)
{
    struct limits_case {
        std::string text;
        int chan;
        int has_limits;
        double hi, lo;
    };
    const limits_case cases[] = {
        {"12 5.0 1.0\n", 12, 1, 5, 1},
        {"12 1.0 5.0\n", 12, 1, 5, 1},
        {"12 1.0 5.0 volts, spare\r\n", 12, 1, 5, 1},
        {"12\t-3.5   2e1", 12, 1, 20, -3.5},
        {"12, 1.0, 5.0\n", 12, 0, 0, 0},
        {": 12 1.0 5.0\n", 12, 0, 0, 0},
        {"\n12 1.0\n", 12, 0, 0, 0},
        {"64 0 4095\n", 64, 0, 0, 0},
        {"80 0 1\n", 12, 0, 0, 0},
        {"-1 0 1\n", 12, 0, 0, 0},
        {"4294967296 1 2\n", 12, 0, 0, 0},  // past an int: no line, not channel 0
        {"4294967308 1 2\n", 12, 0, 0, 0},  // not channel 12 either
        {"-4294967284 1 2\n", 12, 0, 0, 0},
        {"12 3 3\n", 12, 1, 3, 3},
        {"12 1 5\n12 -2 2\n", 12, 1, 2, -2},
        // A line longer than 78 characters is read in pieces, each taken as a line.
        {"12 1 5" + std::string(72, ' ') + "13 2 4\n", 13, 1, 4, 2},
    };
    temp_dir dir;
    std::string path = dir.file("orb5mon.lim");
    for (const limits_case& c : cases) {
        set_channels();
        write_file(path, c.text);
        cfg_result result;
        load_limits(test_sat(), path.c_str(), result);
        const tlm_channel& ch = test_sat().chan[c.chan];
        EXPECT_EQ(ch.has_limits, c.has_limits) << c.text;
        EXPECT_EQ(ch.hi_limit, c.hi) << c.text;
        EXPECT_EQ(ch.lo_limit, c.lo) << c.text;
        for (int other = 0; other < MAX_NCHANS; ++other) {
            if (other != c.chan && other != 12) {
                EXPECT_EQ(test_sat().chan[other].has_limits, 0) << c.text << other;
            }
        }
    }
}

TEST(LoadLimits, Messages)
{
    temp_dir dir;
    std::string path = dir.file("orb5mon.lim");
    write_file(path, ": Quill-5 limits\r\n12 1.0 5.0\r\n13 -0.5 12.25\r\n64 0 1\r\n");
    run_result r = run_in_child([&] {
        set_channels();
        cfg_result result;
        load_limits(test_sat(), path.c_str(), result);
        mon_show_config(result);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Limiting 12 from 5.000000 to 1.000000                \r"
                     "Limiting 13 from 12.250000 to -0.500000                \r");
    // The line for a status word sets nothing and is told so, after the texts.
    EXPECT_EQ(r.err, "Reading limits from " + path + "\n" + path +
                         ":4: channel 64 is no analog channel: '64 0 1'\n");

    // Without a file the message still comes, and no channel has limits.
    std::string missing = dir.file("none.lim");
    r = run_in_child([&] {
        set_channels();
        test_sat().chan[12].has_limits = 1;  // from nothing: must stay as it was
        cfg_result result;
        load_limits(test_sat(), missing.c_str(), result);
        mon_show_config(result);
        printf("%d %d", test_sat().chan[12].has_limits, test_sat().chan[13].has_limits);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 0");
    EXPECT_EQ(r.err, "Reading limits from " + missing + "\n");
}

TEST(LimitTest, StrictComparisons)
{
    set_channels();
    test_sat().chan[12].has_limits = 1;
    test_sat().chan[12].hi_limit = 5;
    test_sat().chan[12].lo_limit = 1;
    test_sat().chan[13].has_limits = 1;
    test_sat().chan[13].hi_limit = 3;
    test_sat().chan[13].lo_limit = 3;
    test_sat().chan[64].has_limits = 1;  // a status word never takes limits
    test_sat().chan[64].hi_limit = 1;
    test_sat().chan[64].lo_limit = 0;
    struct test_case {
        int chan;
        double value;
        int16_t outside;
    };
    const test_case cases[] = {
        {12, 5.0, 0}, {12, 1.0, 0}, {12, 3.0, 0}, {12, 5.01, 1}, {12, 0.99, 1},
        {12, -1e300, 1}, {13, 3.0, 0}, {13, 3.0001, 1}, {13, 2.9999, 1},
        {14, 100.0, 0}, {64, 100.0, 0}, {80, 100.0, 0}, {-1, 100.0, 0},
    };
    for (const test_case& c : cases)
        EXPECT_EQ(limit_test(test_sat(), c.chan, c.value), c.outside) << c.chan << " " << c.value;
    set_channels();
}

}  // namespace
