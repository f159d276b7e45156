// The link statistics page for a stream with a known mix, taken from a pseudo-terminal
// through the receive path whose ring overflowed, read back from the cell buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_sat.h"
#include "console/console.h"
#include "sat/sat_profile.h"
#include "monitor/app/loops.h"
#include "monitor/app/views.h"
#include "monitor/core/messages.h"
#include "monitor/core/outputs.h"
#include "monitor/core/pass_state.h"
#include "monitor/core/settings.h"
#include "monitor/core/stats.h"
#include "monitor/display/stats_page.h"
#include "monitor/links/kiss.h"
#include "serial/serial.h"
#include "support/channels.h"
#include "support/ports.h"
#include "support/run.h"
#include "support/screen.h"
#include "tools/frames.h"

namespace {

void add(std::vector<uint8_t>& stream, const std::vector<uint8_t>& bytes)
{
    stream.insert(stream.end(), bytes.begin(), bytes.end());
}

// Adapts kiss_getc to the callback that kiss_deframe takes. The context pointer stays unused
// because the port is fixed at 0, the one the test opens.
uint8_t port_byte(void*)
{
    return kiss_getc(0);
}

TEST(StatsPage, KnownMixThroughARingThatOverflowed)
{
    temp_dir dir;
    run_result r = run_in_child([&] {
        alarm(20);
        int16_t store[10];
        define_sample_channels(store);
        views.view = VIEW_STATS;  // covers the slots: no sample is drawn on it
        mon.archiving = true;
        std::snprintf(mon.archive_prefix, sizeof mon.archive_prefix, "%s/", dir.path.c_str());
        const uint16_t words[] = {0x0001, 0x0002};
        const std::vector<uint8_t> packet = frame_packet(1700000000, words);
        const std::vector<uint8_t> good = frame_tlm(packet);
        std::vector<uint8_t> bad_check = good;  // the check fails
        bad_check.back() ^= 0x01;
        const std::vector<uint8_t> other_dest = frame_ax25("CQ", 0, "QUILL5", 11, 0x03, 0xF0, packet);
        const std::vector<uint8_t> other_pid = frame_ax25("TLM", 0, "QUILL5", 11, 0x03, 0xCF, packet);
        const std::vector<uint8_t> short_frame(10, 0x41);
        const std::vector<uint8_t> long_frame(300, 0x42);
        // Noise ending in FESC after the first frame: the FEND of the next one ends it,
        // a frame dropped for its escape, and the next frame is whole.
        const std::vector<uint8_t> noise_escape = {0x41, 0xDB};
        std::vector<uint8_t> stream;
        const std::vector<uint8_t>* mix[] = {&good,      &bad_check,  &other_dest,
                                             &good,      &short_frame, &long_frame,
                                             &other_pid, &bad_check,   &good};
        for (size_t i = 0; i < std::size(mix); i++) {
            add(stream, frame_kiss(*mix[i]));
            if (i == 0)
                add(stream, noise_escape);
        }
        const size_t frames = 9;
        int master = pty_for_com1();
        if (com_configure(0, 9600, 7) != 0)
            _exit(98);
        // The ring holds 4096 bytes: the stream, then filler of which 25 bytes are lost.
        std::vector<uint8_t> all = stream;
        all.resize(RX_RING_SIZE + 25, 0x55);
        if (write(master, all.data(), all.size()) != static_cast<ssize_t>(all.size()))
            _exit(97);
        if (!eventually([] { return com_error_counts(0).ring_overflows == 25; }))
            _exit(96);
        kiss_deframer df;
        for (size_t i = 0; i < frames; i++) {
            int16_t m = 0;
            kiss_deframe(df, port_byte, nullptr, m, frame_buf);
            kiss_take_frame(ax25_filter_of(test_sat()), frame_buf, m, page_sink(test_sat()));
        }
        const int64_t now = stats.last_accepted + 5;
        con_set_window(1, 1, 24, 80);
        draw_stats_page(com_link_status(0), com_port_name(0), now);
        std::printf("bytes=%zu\n", stream.size());
        char when[32];
        const time_t t = static_cast<time_t>(stats.last_accepted);
        std::strftime(when, sizeof when, "%b %d %H:%M:%S", std::gmtime(&t));
        std::printf("when=%s\n", when);
        std::printf("dev=%s\n", com_port_name(0));
        for (int row = 2; row <= 24; row++)
            std::printf("%s|\n", row_text(row).c_str());
        com_close(0);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t nl = r.out.find('\n');
    const std::string bytes = r.out.substr(6, nl - 6);
    const size_t nl2 = r.out.find('\n', nl + 1);
    const std::string when = r.out.substr(nl + 6, nl2 - nl - 6);
    const size_t nl3 = r.out.find('\n', nl2 + 1);
    const std::string device = r.out.substr(nl2 + 5, nl3 - nl2 - 5);
    ASSERT_TRUE(device.starts_with("/dev/pts/")) << device;
    // The page's rows under its title, label and figure each, in the order shown.
    const std::pair<std::string, std::string> figures[] = {
        {"Link " + device, "up"},
        {"Link returns (reconnections)", "0"},
        {"Bytes received", bytes},
        {"KISS frames", "10"},
        {"Telemetry packets accepted", "3"},
        {"Rejected: not UI/address/PID", "2"},
        {"Rejected: packet check failed", "2"},
        {"Rejected: too short", "1"},
        {"Rejected: too long", "1"},
        {"Rejected: bad escape", "1"},
        {"Driver: overrun errors", "0"},
        {"Driver: parity errors", "0"},
        {"Driver: framing errors", "0"},
        {"Driver: receive ring overflows", "25"},
        {"Archive records written", "3"},
        {"Archive records failed", "0"},
        {"Last packet accepted (UTC)", when + ", 5 s ago"},
    };
    std::string expected = pad(" Link statistics: KISS/AX.25 link", 80) + "|\n";
    for (const auto& [label, figure] : figures)
        expected +=
            pad(" " + pad(label, 30) + std::string(29 - figure.size(), ' ') + figure, 80) + "|\n";
    const std::string shown = r.out.substr(nl3 + 1);
    ASSERT_GE(shown.size(), expected.size());
    EXPECT_EQ(shown.substr(0, expected.size()), expected);
    // The last four minutes (the oldest of the five has no room on this page): their
    // frames and packets add up to the totals.
    std::string minutes = shown.substr(expected.size());
    EXPECT_EQ(minutes.substr(0, 81),
              pad(pad(" Per minute (UTC)", 44) + "frames   packets", 80) + "|");
    uint64_t frames = 0, packets = 0;
    size_t at = minutes.find('\n') + 1;
    for (int i = 0; i < STATS_MINUTES - 1; i++) {
        unsigned long long f = 0, p = 0;
        ASSERT_EQ(std::sscanf(minutes.c_str() + at + 17, "%llu %llu", &f, &p), 2);
        frames += f;
        packets += p;
        at = minutes.find('\n', at) + 1;
    }
    EXPECT_EQ(frames, 10u);
    EXPECT_EQ(packets, 3u);
}

// Every figure ends by column 60, so that a terminal of 60 columns shows it whole: the
// widest counts, a link down, an age of days, in both modes; in monochrome a marked
// figure is bold and underlined as well as reversed.
TEST(StatsPage, EveryFigureWithinSixtyColumns)
{
    const uint64_t widest = UINT64_MAX;  // 20 digits
    const int64_t t = 1797800700;        // Dec 20 21:05:00
    com_link_info link{};
    link.down = true;
    link.down_since = t;
    link.returns = UINT32_MAX;
    link.overruns = link.parity_errors = link.framing_errors = link.ring_overflows = widest;
    const struct {
        bool vlsi;
        int64_t age;
        const char* last;  // the last packet's figure
    } cases[] = {
        {false, 999999, "Dec 20 21:05:00, 999999 s ago"},
        {false, 12 * 86400 + 5, "Dec 20 21:05:00, 12 d ago"},
        {true, 5, nullptr},
    };
    const std::string line_row =
        " " + pad("Link", 30) + "   down since Dec 20 21:05:00" + blanks(20);
    for (const auto& c : cases) {
        stats_reset();
        for (int i = 0; i < STATS_MINUTES; i++)
            stats_count_frame(t + c.age - 60 * i);
        for (stats_minute& m : stats.minutes) {
            m.frames = widest;
            m.packets = 9999999999;  // ten digits: more than a minute can hold
        }
        stats.vlsi_mode = c.vlsi;
        stats.bytes = stats.kiss_frames = stats.packets = widest;
        for (uint64_t& n : stats.rejects) n = widest;
        stats.archive_written = stats.archive_failed = widest;
        stats.vlsi_frames = stats.vlsi_bad = stats.vlsi_repeats = stats.vlsi_samples = widest;
        stats.last_accepted = t;
        for (bool mono : {false, true}) {
            mon = monitor_settings{};
            test_sat_reset_settings();
            if (mono) {
                mon.screen_mode = CON_MODE_MONO;
                mon.namecolor = mon.valcolor = 7;
            }
            con_reset_buffer();
            con_set_window(1, 1, 24, 80);
            draw_stats_page(link, "", t + c.age);
            for (int row = 2; row <= 24; row++)
                EXPECT_EQ(row_text(row).substr(60), blanks(20)) << row << ": " << row_text(row);
            EXPECT_EQ(row_text(3), line_row);
            EXPECT_EQ(row_attributes(3),
                      mono ? std::string(31, '-') + std::string(29, '*') + std::string(20, '-')
                           : std::string(80, '-'));
            const char* row14 = c.vlsi ? "Archive records written" : "Driver: parity errors";
            EXPECT_EQ(row_text(14),
                      " " + pad(row14, 30) + "         18446744073709551615" + blanks(20));
            if (c.last != nullptr) {
                EXPECT_EQ(row_text(19), " " + pad("Last packet accepted (UTC)", 30) +
                                            blanks(29 - std::strlen(c.last)) + c.last + blanks(20));
            }
            // The KISS page has room for the last four minutes, the VLSI page for five.
            const int minutes = c.vlsi ? 17 : 20;
            const int last_minute = c.vlsi ? minutes + STATS_MINUTES : 24;
            for (int row = minutes + 1; row <= last_minute; row++) {
                EXPECT_EQ(row_text(row), " " + pad(row_text(row).substr(1, 5), 16) + blanks(13) +
                                             "18446744073709551615" + "9999999999" + blanks(20));
            }
        }
    }
    stats_reset();
    mon = monitor_settings{};
    test_sat_reset_settings();
    con_reset_buffer();
}

// The station's outputs before the minutes, from row 20 below the bad escapes: one up, one
// down with its last error (cut to the page's 60 columns, its end kept), one not tried yet;
// the device named with the link.
TEST(StatsPage, OutputsAndDevice)
{
    const int64_t t = 1797800700;  // Dec 20 21:05:00
    out_reset();
    stats_reset();
    mon = monitor_settings{};
    test_sat_reset_settings();
    const int mqtt = out_add("MQTT", "mqtt", "127.0.0.1:1883", t);
    const int sids = out_add("SiDS upload", "sids", "http://127.0.0.1:9/x", 0);
    const int posts = out_add("alert posts", "alert_url", "http://127.0.0.1:9/y", 0);
    out_down(mqtt, "the broker 127.0.0.1:1883 refused the monitor: Connection Refused: not authorised.", true, t + 1);
    out_queue(mqtt, 1234);
    out_up(sids, t + 30);
    (void)posts;
    con_reset_buffer();
    con_set_window(1, 1, 24, 80);
    draw_stats_page(com_link_info{}, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", t + 60);
    EXPECT_EQ(row_text(3), " " + pad("Link /de..._A1B2C3-if00-port0", 30) + blanks(27) + "up" + blanks(20));
    const std::string rows[] = {
        " " + pad("MQTT, 1234 queued", 30) + "   down since Dec 20 21:05:00" + blanks(20),
        "   Dec 20 21:05:01:...r: Connection Refused: not authorised." + blanks(20),
        " " + pad("SiDS upload, 0 queued", 30) + "     up, sent Dec 20 21:05:30" + blanks(20),
        " " + pad("alert posts, 0 queued", 30) + blanks(13) + "nothing sent yet" + blanks(20),
        pad(pad(" Per minute (UTC)", 44) + "frames   packets", 80),
    };
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(row_text(20 + i), rows[i]) << 20 + i;
    EXPECT_EQ(row_attributes(20).substr(31, 29), std::string(29, '-')) << "colours, not marked in colour mode";
    out_reset();
    con_reset_buffer();
}

}  // namespace

// The pass block right of the figures, columns 62-80, one block a satellite: one in a
// pass (elevation, azimuth, Doppler, sunlight, LOS, the elements' age), one before its
// next pass with elements older than 14 days (marked), one with no pass ahead and no
// downlink; the figures left of it are those of a page without passes, row by row.
TEST(StatsPage, PassBlock)
{
    const int64_t t = 1797800700;  // Dec 20 21:05:00
    out_reset();
    stats_reset();
    msg_reset();
    mon = monitor_settings{};
    test_sat_reset_settings();
    pst_reset();
    con_reset_buffer();
    con_set_window(1, 1, 24, 80);
    draw_stats_page(com_link_info{}, "", t);
    std::vector<std::string> plain;
    for (int row = 2; row <= 24; row++)
        plain.push_back(row_text(row));

    pst_entry up{};
    std::snprintf(up.name, sizeof up.name, "Quill-5");
    up.epoch = t - 3.3 * 86400;
    up.in_pass = true;
    up.elevation = 47.26;
    up.azimuth = 95.44;
    up.has_doppler = true;
    up.doppler = -1234.4;
    up.sunlit = true;
    up.los = t + 300.7;
    pst_entry next{};
    std::snprintf(next.name, sizeof next.name, "HERON-12");
    next.epoch = t - 20 * 86400;
    next.next_aos = t + 86400 + 65.9;
    next.next_max_elevation = 12.34;
    const int keys[3] = {};
    ASSERT_EQ(pst_set(&keys[0], up), 0);
    ASSERT_EQ(pst_set(&keys[1], next), 1);
    con_reset_buffer();
    con_set_window(1, 1, 24, 80);
    draw_stats_page(com_link_info{}, "", t);
    const std::string block[] = {
        "Quill-5 in pass    ",
        "Elevation  47.3 deg",
        "Azimuth    95.4 deg",
        "Doppler    -1234 Hz",
        "Sunlit          yes",
        "LOS (UTC)  21:10:00",
        "Elements      3.3 d",
        "",
        "HERON-12           ",
        "Next AOS (UTC)     ",
        "    Dec 21 21:06:05",
        "Max elev   12.3 deg",
        "Elements     20.0 d",
        "ELEMENTS OLD       ",
    };
    for (int row = 2; row <= 24; row++) {
        const size_t i = static_cast<size_t>(row - 2);
        const std::string right = i < std::size(block) && !block[i].empty() ? block[i] : blanks(19);
        EXPECT_EQ(row_text(row), plain[i].substr(0, 61) + right) << row;
    }
    // The warning is marked as a failing figure is: in monochrome bold and underlined.
    mon.screen_mode = CON_MODE_MONO;
    con_reset_buffer();
    con_set_window(1, 1, 24, 80);
    draw_stats_page(com_link_info{}, "", t);
    EXPECT_EQ(row_attributes(15).substr(61), std::string(19, '*'));
    EXPECT_EQ(row_attributes(14).substr(61), std::string(19, '-'));
    mon = monitor_settings{};

    // With no pass ahead and no downlink; a block that does not fit above the run's
    // messages is left out.
    pst_reset();
    pst_entry none{};
    std::snprintf(none.name, sizeof none.name, "Quill-5");
    none.epoch = t;
    ASSERT_EQ(pst_set(&keys[0], none), 0);
    up.has_doppler = false;
    ASSERT_EQ(pst_set(&keys[1], up), 1);
    ASSERT_EQ(pst_set(&keys[0], none), 0);  // the same key: the same entry
    con_reset_buffer();
    con_set_window(1, 1, 24, 80);
    draw_stats_page(com_link_info{}, "", t);
    const std::string second[] = {
        "Quill-5            ", "Next AOS (UTC)     ", "               none",
        "Max elev          -", "Elements      0.0 d", "",
        "Quill-5 in pass    ", "Elevation  47.3 deg", "Azimuth    95.4 deg",
        "Doppler           -",
    };
    for (size_t i = 0; i < std::size(second); i++) {
        const std::string right = second[i].empty() ? blanks(19) : second[i];
        EXPECT_EQ(row_text(static_cast<int>(i) + 2).substr(61), right) << i;
    }
    // A third block, rows 16-22, fits a page without messages; with three of them
    // (rows 22-24) it is left out whole.
    ASSERT_EQ(pst_set(&keys[2], up), 2);
    con_reset_buffer();
    con_set_window(1, 1, 24, 80);
    draw_stats_page(com_link_info{}, "", t);
    EXPECT_EQ(row_text(22).substr(61), "Elements      3.3 d");
    for (int k = 0; k < 3; k++)
        msg_post("a fault of the run", MSG_KEEP);
    con_reset_buffer();
    con_set_window(1, 1, 24, 80);
    draw_stats_page(com_link_info{}, "", t);
    EXPECT_EQ(row_text(14).substr(61), "Elements      3.3 d");
    for (int row = 16; row <= 21; row++)
        EXPECT_EQ(row_text(row).substr(61), blanks(19)) << row;
    EXPECT_EQ(row_text(22), " " + pad("a fault of the run", 78) + " ");
    msg_reset();
    pst_reset();
    con_reset_buffer();
}
