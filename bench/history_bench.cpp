// What keeping the channel history costs the receive path of mode p, and how long the
// graph page takes to draw. The receive path (a recorded pass from the serial driver's
// ring through the de-framer, the checks and the decoder into the cell buffer, page 0
// shown, the example configuration loaded) is timed with the history kept and without,
// alternating, seven rounds; the goal is a median speed ratio of at least 0.9. The graph
// of a channel with a full ring of 4,096 samples is drawn 2,000 times a round; the goal
// is a median under 1 ms a drawing. Exits 1 when a goal is missed.
#include "tests/support/test_sat.h"
#include "bench/bench_config.h"
#include "console/console.h"
#include "monitor/app/loops.h"
#include "monitor/core/config.h"
#include "monitor/core/history.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "monitor/display/graph_page.h"
#include "monitor/display/pages.h"
#include "monitor/display/views.h"
#include "monitor/links/kiss.h"
#include "serial/port_internal.h"
#include "serial/serial.h"
#include "tools/frames.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using bench_clock = std::chrono::steady_clock;

std::vector<uint8_t> stream;
size_t stream_pos = 0;

// The receive thread's work: the ring filled to the top from the recorded pass.
void ring_fill()
{
    size_t room = RX_RING_SIZE - ring_count(com_drv.ports[0].ring);
    while (room > 0) {
        size_t n = std::min(room, stream.size() - stream_pos);
        com_rx_store(0, stream.data() + stream_pos, n);
        stream_pos = stream_pos + n == stream.size() ? 0 : stream_pos + n;
        room -= n;
    }
}

uint8_t ring_source(void*)
{
    for (;;) {
        int16_t c = com_getc(0, COM_NOWAIT);
        if (c >= 0)
            return static_cast<uint8_t>(c);
        ring_fill();
    }
}

std::vector<uint8_t> recorded_pass()
{
    std::vector<uint8_t> s;
    for (uint32_t k = 0; k < 64; k++) {
        std::vector<uint16_t> words{0x2000};
        for (uint16_t c = 0; c < 80; c++)
            words.push_back(static_cast<uint16_t>((c * 37 + k * 101) % 4096));
        auto f = frame_kiss(frame_tlm(frame_packet(1797800700 + k * 10, words)));
        s.insert(s.end(), f.begin(), f.end());
    }
    return s;
}

kiss_deframer receive_deframer;  // one port's de-framer, its place kept from run to run

// Seconds for frames frames of the receive path.
double receive_run(int frames)
{
    const auto start = bench_clock::now();
    for (int i = 0; i < frames; i++) {
        int16_t m = 0;
        kiss_deframe(receive_deframer, ring_source, nullptr, m, frame_buf);
        kiss_take_frame(ax25_filter_of(test_sat()), frame_buf, m, page_sink(test_sat()));
    }
    return std::chrono::duration<double>(bench_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    load_example_config();
    con_set_window(1, 1, 24, 80);
    redraw();
    com_port& p = com_drv.ports[0];
    if (!p.ring.data)
        p.ring.data.reset(new uint8_t[RX_RING_SIZE]);
    p.open = true;
    stream = recorded_pass();
    constexpr int FRAMES = 20000;
    constexpr int ROUNDS = 7;
    receive_run(2000);  // warm-up
    std::vector<double> ratios;
    for (int r = 0; r < ROUNDS; r++) {
        hist_keeping = true;
        const double with = receive_run(FRAMES);
        hist_keeping = false;
        const double without = receive_run(FRAMES);
        ratios.push_back(without / with);  // speed with the history / speed without
    }
    hist_keeping = true;
    const double ratio = median(ratios);
    std::printf("receive path with history: %.3f x the speed without (goal >= 0.9)\n", ratio);

    // A channel whose ring is full: 4,096 samples a second apart.
    int chan = -1;
    for (int c = 0; c < 80 && chan < 0; c++)
        if (test_sat().chan[c].type == CHAN_ANALOG)
            chan = c;
    hist_clear(test_sat(), chan);
    for (int i = 0; i < HIST_SIZE; i++)
        hist_store(test_sat(), chan, static_cast<int16_t>(2048 + (i * 37) % 900), 1797800700 + i);
    views.view = VIEW_GRAPH;
    views.graph_chan = chan;
    std::vector<double> draws;
    for (int r = 0; r < ROUNDS; r++) {
        constexpr int N = 2000;
        const auto start = bench_clock::now();
        for (int i = 0; i < N; i++)
            redraw();
        draws.push_back(std::chrono::duration<double, std::micro>(bench_clock::now() - start).count() / N);
    }
    const double draw_us = median(draws);
    std::printf("graph page of 4096 samples: %.1f us a drawing (goal < 1000 us)\n", draw_us);
    return ratio >= 0.9 && draw_us < 1000.0 ? 0 : 1;
}
