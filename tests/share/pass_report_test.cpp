// The numbers of a pass's report from a table of reception times, and the report's and
// the station's JSON as whole lines.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "monitor/core/pass_state.h"
#include "share/share_pass.h"
#include "support/run.h"

namespace {

// Each row gives the frame times, the pass from aos to los and a beacon period. The interval is
// the beacon period when one is given, else the median time between frames. Expected is the pass
// length over the interval, rounded, but at least the frames heard; coverage is heard over
// expected, and 0 when nothing is expected.
TEST(PassCount, FromReceptionTimes)
{
    const struct {
        const char* what;
        std::vector<double> times;
        // A beacon of 0 means that no period is given. With frames 10 s apart over 100 s, a beacon
        // of 5 makes 20 expected, so 8 heard cover 0.4.
        double aos, los, beacon;
        int heard;
        // 0 where the times give no interval: no frame, one frame, or several at one instant.
        // Expected is then the count heard.
        double interval;
        // Times 0, 2, 6, 12 and 20 have intervals 2, 4, 6 and 8, median 5; 20 / 5 is 4, raised to
        // the 5 heard, which keeps coverage from passing 1.
        int expected;
        double coverage;
        // Whole seconds of the longest silence, the pass's two ends included: from AOS at -20.1 to
        // a frame at 0.4 is 20.5, told as 21.
        int64_t gap;
    } cases[] = {
        {"no frame: the whole pass is the gap", {}, 0, 100, 0, 0, 0, 0, 0, 100},
        {"no frame, a beacon period", {}, 0, 100, 10, 0, 10, 10, 0, 100},
        {"every 10 s", {5, 15, 25, 35, 45, 55, 65, 75, 85, 95}, 0, 100, 0, 10, 10, 10, 1, 10},
        {"a gap of 40 s", {0, 10, 20, 60, 70, 80, 90, 100}, 0, 100, 0, 8, 10, 10, 0.8, 40},
        {"the beacon period over the median", {0, 10, 20, 60, 70, 80, 90, 100}, 0, 100, 5, 8, 5, 20, 0.4, 40},
        {"one frame: no interval", {30}, 0, 100, 0, 1, 0, 1, 1, 70},
        {"one frame, a beacon period", {30}, 0, 100, 10, 1, 10, 10, 0.1, 70},
        {"an even count of intervals: the mean of the middle two, at least heard",
         {0, 2, 6, 12, 20}, 0, 20, 0, 5, 5, 5, 1, 8},
        {"expected rounded to nearest", {1, 11}, 0, 25, 10, 2, 10, 3, 2.0 / 3, 14},
        {"AOS to the first frame counts", {0.4, 10.2}, -20.1, 10.6, 0, 2, 9.8, 3, 2.0 / 3, 21},
        {"the gap rounded half away", {10.0}, 0, 20.5, 0, 1, 0, 1, 1, 11},
        {"a burst at one instant gives no interval", {10, 10, 10}, 0, 60, 0, 3, 0, 3, 1, 50},
    };
    for (const auto& c : cases) {
        const pass_numbers n = pass_count(c.times, c.aos, c.los, c.beacon);
        EXPECT_EQ(n.heard, c.heard) << c.what;
        // The interval may come from a subtraction such as 10.2 - 0.4, which binary fractions need
        // not hold exactly, so a few last-place units are allowed.
        EXPECT_DOUBLE_EQ(n.interval, c.interval) << c.what;
        EXPECT_EQ(n.expected, c.expected) << c.what;
        EXPECT_DOUBLE_EQ(n.coverage, c.coverage) << c.what;
        EXPECT_EQ(n.longest_gap, c.gap) << c.what;
    }
}

TEST(PassJson, WholeLines)
{
    pass_report r;
    r.satellite = "Quill-5";
    r.config = "orb5mon";
    r.norad = 99505;
    r.station = "N0CALL";
    r.aos = 1799010245.9;  // 2027-01-03T21:04:05Z and a fraction: cut, not rounded
    r.culmination = 1799010245.9 + 300;
    r.los = 1799010245.9 + 600;
    r.max_elevation = 47.26;
    r.aos_azimuth = 12.04;
    r.culmination_azimuth = 95.36;
    // One decimal rounds this up to 360.0; it is not wrapped to 0.0.
    r.los_azimuth = 359.96;
    r.rejected = 3;
    r.any = true;
    r.first = r.aos + 1.5;
    r.first_elevation = -0.04;  // just below the horizon: never "-0.0"
    r.last = r.los - 0.2;
    // 0.25 is exact in binary, a true tie at one decimal, and it is written as the even 0.2.
    r.last_elevation = 0.25;
    const std::vector<double> times = {r.first, r.first + 5, r.last};
    // The intervals are 5 and about 593.3 s, median about 299; 600 / 299 rounds to 2, raised to
    // the 3 heard. The second interval is the longest gap, 593.
    r.n = pass_count(times, r.aos, r.los, 0);
    EXPECT_EQ(pass_json(r),
              "{\"satellite\":\"Quill-5\",\"config\":\"orb5mon\",\"norad\":99505,\"station\":\"N0CALL\","
              "\"aos\":\"2027-01-03T21:04:05Z\",\"culmination\":\"2027-01-03T21:09:05Z\","
              "\"los\":\"2027-01-03T21:14:05Z\",\"max_elevation\":47.3,\"aos_azimuth\":12.0,"
              "\"culmination_azimuth\":95.4,\"los_azimuth\":360.0,\"frames_heard\":3,"
              "\"frames_rejected\":3,\"first_frame\":\"2027-01-03T21:04:07Z\",\"first_elevation\":0.0,"
              "\"last_frame\":\"2027-01-03T21:14:05Z\",\"last_elevation\":0.2,\"frames_expected\":3,"
              "\"coverage\":1.000,\"longest_gap_s\":593}");
    // Nothing heard, no callsign: nulls.
    r.station.clear();
    r.satellite = "Quill \"5\"";
    // The first and last frame's times and elevations keep their old values in the report, so this
    // flag alone turns those four fields to null.
    r.any = false;
    r.rejected = 0;
    // The beacon period gives 600 / 30 = 20 expected even with nothing heard, and the gap is the
    // whole pass.
    r.n = pass_count({}, r.aos, r.los, 30);
    EXPECT_EQ(pass_json(r),
              "{\"satellite\":\"Quill \\\"5\\\"\",\"config\":\"orb5mon\",\"norad\":99505,\"station\":null,"
              "\"aos\":\"2027-01-03T21:04:05Z\",\"culmination\":\"2027-01-03T21:09:05Z\","
              "\"los\":\"2027-01-03T21:14:05Z\",\"max_elevation\":47.3,\"aos_azimuth\":12.0,"
              "\"culmination_azimuth\":95.4,\"los_azimuth\":360.0,\"frames_heard\":0,"
              "\"frames_rejected\":0,\"first_frame\":null,\"first_elevation\":null,"
              "\"last_frame\":null,\"last_elevation\":null,\"frames_expected\":20,"
              "\"coverage\":0.000,\"longest_gap_s\":600}");
}

// Coordinates carry just the digits they need: six decimals stay, and a 0 has no decimal point. An
// empty callsign becomes null.
TEST(PassJson, Station)
{
    EXPECT_EQ(pass_station_json("N0CALL", {52.1, -1.25, 0}),
              "{\"callsign\":\"N0CALL\",\"latitude\":52.1,\"longitude\":-1.25,\"altitude\":0}");
    EXPECT_EQ(pass_station_json("", {-70.123456, 179.5, 35.5}),
              "{\"callsign\":null,\"latitude\":-70.123456,\"longitude\":179.5,\"altitude\":35.5}");
}

}  // namespace

namespace {

// The watch's start: a file that cannot be read and one without the satellite's set are
// refused with what is wrong; a second satellite without a set is named and left out,
// and the first gets its row of the passes' table once the watch has looked.
TEST(PassWatch, Start)
{
    temp_dir dir;
    write_file(dir.file("quill.tle"), read_file(ORB_SOURCE_DIR "/examples/quill5.tle"));
    sat_profile quill, other;
    // Satellites are matched to element sets by this number; the example file has a set for 99505
    // and none for 12345.
    quill.norad = 99505;
    other.norad = 12345;
    const rec_ident quill_id{"Quill-5", "orb5mon"}, other_id{"HERON-12", "heron"};
    pass_settings s;
    s.station = {52.1234, -4.3211, 120};
    s.path = dir.file("passes.jsonl");
    std::string skipped;
    orb_report why;

    s.elements = dir.file("none.tle");
    const pass_sat one[] = {{&quill, &quill_id}};
    EXPECT_EQ(pass_start(s, one, skipped, &why), -1);
    EXPECT_STREQ(why.message, (s.elements + ": cannot be read").c_str());

    s.elements = dir.file("quill.tle");
    const pass_sat none[] = {{&other, &other_id}};
    EXPECT_EQ(pass_start(s, none, skipped, &why), -1);
    EXPECT_STREQ(why.message, (s.elements + ": no element set of the satellite's NORAD number").c_str());
    // The satellites left out are named even when the start fails.
    EXPECT_EQ(skipped, "HERON-12 (NORAD 12345)");

    const pass_sat both[] = {{&quill, &quill_id}, {&other, &other_id}};
    ASSERT_EQ(pass_start(s, both, skipped, &why), 0) << why.message;
    // The same string went in already holding this name and has it once, so a start replaces the
    // text and does not append to it.
    EXPECT_EQ(skipped, "HERON-12 (NORAD 12345)");
    // The row appears some time after the start returns, so the table is polled, for 400 * 25 ms =
    // 10 s at most.
    for (int i = 0; i < 400 && pst_count() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(pst_count(), 1);
    const pst_entry e = pst_get(0);
    EXPECT_STREQ(e.name, "Quill-5");
    // The key is the address of the caller's own profile, so a row can be traced back to its
    // satellite without comparing names.
    EXPECT_EQ(e.key, &quill);
    EXPECT_DOUBLE_EQ(e.epoch, 1798891200);  // 2027-01-02T12:00:00Z
    pass_stop();
    // Stopping the watch also empties the table, so no row keeps pointing at a profile local to
    // this test.
    EXPECT_EQ(pst_count(), 0);
}

}  // namespace
