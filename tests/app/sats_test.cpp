// The receive path's step for several satellites: each frame goes to the satellite of its
// source address (a table of frames: each satellite's own, other stations', a bad check),
// and each satellite's archive goes to its own folder, one satellite's where it always
// went.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_sat.h"
#include "monitor/app/sats.h"
#include "monitor/core/settings.h"
#include "monitor/core/stats.h"
#include "console/console.h"
#include "monitor/display/stats_page.h"
#include "support/run.h"
#include "support/screen.h"
#include "tools/frames.h"

namespace {

// Two satellites, QUILL5-11 (the test profile) and QUILL3-11, each with channel 1 analog
// and one sample kept in its own store; put back as found at the end.
struct two_sats {
    sat_profile other;
    int16_t store_a = -1, store_b = -1;
    tlm_channel saved_a{};
    two_sats()
    {
        stats_reset();
        msat_clear();
        test_sat_reset_settings();
        saved_a = test_sat().chan[1];
        for (auto [p, s] : {std::pair{&test_sat(), &store_a}, std::pair{&other, &store_b}}) {
            tlm_channel& ch = p->chan[1];
            ch = tlm_channel{};
            ch.type = CHAN_ANALOG;
            ch.nsamples = 1;
            ch.samples = s;
            ch.coef_lin = 1;
        }
        std::strcpy(other.source, "QUILL3-11");
        other.satnum = 3;
        msat_add(test_sat(), "quill5");
        msat_add(other, "quill3");
        msat_show(0);
    }
    ~two_sats()
    {
        msat_clear();
        other.chan[1].samples = nullptr;
        test_sat().chan[1] = saved_a;
        views = view_state{};
        views.sat = &test_sat();
        mon.archiving = false;
        mon.archive_prefix[0] = '\0';
        mon.last_packet_time = INITIAL_PACKET_TIME;
        stats_reset();
    }
};

// A KISS frame (command byte first) of an AX.25 frame.
std::vector<uint8_t> kiss_of(std::vector<uint8_t> ax25)
{
    ax25.insert(ax25.begin(), 0x00);
    return ax25;
}

// A packet of time t whose channel 1 has value.
std::vector<uint8_t> packet_of(uint32_t t, uint16_t value)
{
    const uint16_t words[] = {0x2001, value};
    return frame_packet(t, words);
}

struct route_case {
    const char* what;
    std::vector<uint8_t> frame;
    int taken;
    int16_t a, b;      // the two stores after the frame
    uint64_t foreign;  // frames counted foreign after it
    uint64_t bad_check;
};

TEST(Sats, FramesGoToTheSatelliteOfTheirSourceAddress)
{
    two_sats s;
    std::vector<uint8_t> bad = frame_ax25("TLM", 0, "QUILL3", 11, 0x03, 0xF0, packet_of(1700000004, 44));
    bad.back() ^= 0x01;
    // In order, each after the ones before it.
    const route_case cases[] = {
        {"the first satellite's", frame_tlm(packet_of(1700000001, 11)), 1, 11, -1, 0, 0},
        {"the second satellite's",
         frame_ax25("TLM", 0, "QUILL3", 11, 0x03, 0xF0, packet_of(1700000002, 22)), 1, 11, 22, 0, 0},
        {"another station's", frame_ax25("TLM", 0, "N0CALL", 7, 0x03, 0xF0, packet_of(1700000003, 33)),
         0, 11, 22, 1, 0},
        {"the second's address to another destination",
         frame_ax25("CQ", 0, "QUILL3", 11, 0x03, 0xF0, packet_of(1700000003, 33)), 0, 11, 22, 2, 0},
        {"the second's with a bad check", bad, 0, 11, 22, 2, 1},
        {"the first satellite's again", frame_tlm(packet_of(1700000005, 55)), 1, 55, 22, 2, 1},
    };
    for (const route_case& c : cases) {
        const std::vector<uint8_t> k = kiss_of(c.frame);
        EXPECT_EQ(msat_take_frame(k.data(), static_cast<int16_t>(k.size())), c.taken) << c.what;
        EXPECT_EQ(s.store_a, c.a) << c.what;
        EXPECT_EQ(s.store_b, c.b) << c.what;
        EXPECT_EQ(stats.rejects[REJECT_FOREIGN], c.foreign) << c.what;
        EXPECT_EQ(stats.rejects[REJECT_CHECK], c.bad_check) << c.what;
    }
    // The link counts them all, each satellite its own; the heading keeps the shown
    // satellite's last packet, the other keeps its own.
    EXPECT_EQ(stats.packets, 3u);
    EXPECT_EQ(msats.sat[0]->counts.packets, 2u);
    EXPECT_EQ(msats.sat[1]->counts.packets, 1u);
    EXPECT_EQ(mon.last_packet_time, 1700000005);
    EXPECT_EQ(msats.sat[1]->last_packet_time, 1700000002);
    // Shown, the second satellite brings its own packet time to the heading.
    msat_show(1);
    EXPECT_EQ(views.sat, &s.other);
    EXPECT_EQ(mon.last_packet_time, 1700000002);
    EXPECT_STREQ(views.sat_label, "Quill- 3");
}

// A count right-aligned in the statistics page's figure field after its label.
std::string count_row(const std::string& label, const std::string& figure)
{
    return " " + pad(label, 30) + blanks(29 - figure.size()) + figure + blanks(20);
}

// The statistics page of two satellites: the link's counts of both, then the shown
// satellite's row of packets above its archive records and last packet.
TEST(Sats, StatisticsPageHasTheLinksCountsAndTheShownSatellites)
{
    two_sats s;
    for (int i = 0; i < 3; i++) {
        const std::vector<uint8_t> k = kiss_of(
            i == 1 ? frame_ax25("TLM", 0, "QUILL3", 11, 0x03, 0xF0, packet_of(1700000002, 22))
                   : frame_tlm(packet_of(1700000001 + static_cast<uint32_t>(i), 11)));
        ASSERT_EQ(msat_take_frame(k.data(), static_cast<int16_t>(k.size())), 1);
    }
    msat_show(1);
    msats.sat[1]->counts.archive_written = 7;
    msats.sat[1]->counts.last_accepted = 0;  // the clock's: shown as none here
    con_reset_buffer();
    con_set_window(1, 1, 24, 80);
    draw_stats_page(com_link_info{}, "", 1700000100);
    EXPECT_EQ(row_text(6), count_row("KISS frames", "3"));
    EXPECT_EQ(row_text(7), count_row("Telemetry packets accepted", "3"));
    EXPECT_EQ(row_text(17), count_row("Quill- 3: packets accepted", "1"));
    EXPECT_EQ(row_text(18), count_row("Archive records written", "7"));
    EXPECT_EQ(row_text(19), count_row("Archive records failed", "0"));
    EXPECT_EQ(row_text(20), count_row("Last packet accepted (UTC)", "none"));
    EXPECT_EQ(row_text(21).substr(0, 17), " Per minute (UTC)");
}

TEST(Sats, OneSourceAddressTwiceIsFound)
{
    two_sats s;
    int a = -1, b = -1;
    EXPECT_EQ(msat_same_source(a, b), -1);
    sat_profile twin;
    std::strcpy(twin.source, "QUILL3-11");
    msat_add(twin, "twin");
    ASSERT_EQ(msat_same_source(a, b), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    msat_clear();
}

// The archives of one satellite in the data folder itself, of two in a folder each
// (made by msat_set_folders); each archive holds exactly its satellite's records.
TEST(Sats, EachSatellitesArchiveInItsFolder)
{
    for (int count : {1, 2}) {
        two_sats s;
        if (count == 1) {
            msat_clear();
            msat_add(test_sat(), "quill5");
            msat_show(0);
        }
        temp_dir dir;
        std::snprintf(mon.archive_prefix, sizeof mon.archive_prefix, "%s/", dir.path.c_str());
        mon.archiving = true;
        std::string why;
        ASSERT_EQ(msat_set_folders(why), 0) << why;
        const std::vector<uint8_t> pa = packet_of(1700000001, 11), pb = packet_of(1700000002, 22);
        for (const std::vector<uint8_t>& f :
             {frame_tlm(pa), frame_ax25("TLM", 0, "QUILL3", 11, 0x03, 0xF0, pb), frame_tlm(pa)}) {
            const std::vector<uint8_t> k = kiss_of(f);
            msat_take_frame(k.data(), static_cast<int16_t>(k.size()));
        }
        for (int i = 0; i < msats.count; i++)
            archive_close(msats.sat[i]->writer);
        // 1700000001 is 2023-11-14 22:13:21 UTC.
        std::vector<uint8_t> a = frame_archive_record(pa);
        a.insert(a.end(), a.begin(), a.end());
        const std::vector<uint8_t> b = frame_archive_record(pb);
        if (count == 1) {
            EXPECT_EQ(read_file(dir.file("123111422.tp")), std::string(a.begin(), a.end()));
            EXPECT_FALSE(file_exists(dir.file("quill5")));
        } else {
            EXPECT_EQ(read_file(dir.file("quill5/123111422.tp")), std::string(a.begin(), a.end()));
            EXPECT_EQ(read_file(dir.file("quill3/123111422.tp")), std::string(b.begin(), b.end()));
            EXPECT_FALSE(file_exists(dir.file("123111422.tp")));
        }
        EXPECT_EQ(msats.sat[0]->counts.archive_written, 2u);
        // Each satellite's own writer, the station's untouched (mode s's).
        EXPECT_EQ(archive_station().file, nullptr);
        EXPECT_FALSE(archive_station().started);
    }
}

}  // namespace
