// The link statistics page for a stream with a known mix, taken from a pseudo-terminal
// through the receive path whose ring overflowed, read back from the cell buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "monitor/app/loops.h"
#include "monitor/app/views.h"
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
        std::vector<uint8_t> stream;
        const std::vector<uint8_t>* mix[] = {&good,      &bad_check,  &other_dest,
                                             &good,      &short_frame, &long_frame,
                                             &other_pid, &bad_check,   &good};
        for (const std::vector<uint8_t>* f : mix)
            add(stream, frame_kiss(*f));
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
        for (size_t i = 0; i < frames; i++) {
            int16_t m = 0;
            kiss_deframe(port_byte, nullptr, m, frame_buf);
            kiss_take_frame(frame_buf, m, page_sink);
        }
        const int64_t now = stats.last_accepted + 5;
        con_set_window(1, 1, 24, 80);
        draw_stats_page(com_link_status(0), now);
        std::printf("bytes=%zu\n", stream.size());
        char when[32];
        const time_t t = static_cast<time_t>(stats.last_accepted);
        std::strftime(when, sizeof when, "%b %d %H:%M:%S", std::gmtime(&t));
        std::printf("when=%s\n", when);
        for (int row = 2; row <= 24; row++)
            std::printf("%s|\n", row_text(row).c_str());
        com_close(0);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t nl = r.out.find('\n');
    const std::string bytes = r.out.substr(6, nl - 6);
    const size_t nl2 = r.out.find('\n', nl + 1);
    const std::string when = r.out.substr(nl + 6, nl2 - nl - 6);
    // The page's rows under its title, label and figure each, in the order shown.
    const std::pair<std::string, std::string> figures[] = {
        {"Link", "up"},
        {"Link returns (reconnections)", "0"},
        {"Bytes received", bytes},
        {"KISS frames", "9"},
        {"Telemetry packets accepted", "3"},
        {"Rejected: not UI, other address/protocol", "2"},
        {"Rejected: packet check failed", "2"},
        {"Rejected: too short", "1"},
        {"Rejected: too long", "1"},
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
        expected += pad(" " + pad(label, 40) + std::string(30 - figure.size(), ' ') + figure, 80) + "|\n";
    const std::string shown = r.out.substr(nl2 + 1);
    ASSERT_GE(shown.size(), expected.size());
    EXPECT_EQ(shown.substr(0, expected.size()), expected);
    // The five minutes: their frames and packets add up to the totals.
    std::string minutes = shown.substr(expected.size());
    EXPECT_EQ(minutes.substr(0, 51), pad(" Per minute (UTC)", 35) + "frames   packets");
    uint64_t frames = 0, packets = 0;
    size_t at = minutes.find('\n') + 1;
    for (int i = 0; i < STATS_MINUTES; i++) {
        unsigned long long f = 0, p = 0;
        ASSERT_EQ(std::sscanf(minutes.c_str() + at + 17, "%llu %llu", &f, &p), 2);
        frames += f;
        packets += p;
        at = minutes.find('\n', at) + 1;
    }
    EXPECT_EQ(frames, 9u);
    EXPECT_EQ(packets, 3u);
}

}  // namespace
