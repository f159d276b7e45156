// The body of the KISS receive loop on the benchmarks' ring of COM1 (bench_config.h), for
// the benchmarks of the station's outputs: the path they measure with and without an
// output's clients is the monitor's own, taken frame by frame.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tests/support/test_sat.h"
#include "bench/bench_config.h"
#include "sat/sat_profile.h"
#include "console/console.h"
#include "monitor/app/listeners.h"
#include "monitor/app/loops.h"
#include "monitor/app/monitor.h"
#include "monitor/app/sats.h"
#include "monitor/core/settings.h"
#include "monitor/links/kiss.h"
#include "serial/serial.h"

// kiss_read's work, on the ring instead of a port: one burst, the keys served, a turn of
// the loop told to the listeners and the ring filled again when it ran dry.
inline size_t bench_ring_read(bench_feed& f, std::span<uint8_t> burst)
{
    for (;;) {
        size_t n = com_read(0, burst);
        if (con_key_waiting() || quit_hook() != 0)
            dispatch_key(0);
        if (n > 0)
            return n;
        mon_loop_turned();
        ring_fill(f);
    }
}

// The satellites the loop receives, as start-up lists them: the test profile alone unless
// a benchmark listed its own.
inline void bench_satellites()
{
    if (msats.count == 0) {
        msat_add(test_sat(), mon.cfg_name);
        msat_show(0);
    }
}

// Takes n frames through kiss_link_run's body (frames out of bursts, the listeners told,
// the keys after each); frames per second.
inline double bench_run_frames(bench_feed& feed, int n)
{
    auto t0 = std::chrono::steady_clock::now();
    static uint8_t burst[RX_RING_SIZE];
    static std::span<const uint8_t> left;
    static kiss_deframer deframer;  // the port's, its place kept with left from run to run
    bench_satellites();
    for (int i = 0; i < n; i++) {
        int16_t m = -1;
        while (m < 0) {
            if (left.empty())
                left = std::span<const uint8_t>(burst, bench_ring_read(feed, burst));
            left = left.subspan(kiss_deframe_span(deframer, left, m, frame_buf));
        }
        mon_frame_arrived(frame_buf, m);
        msat_take_frame(frame_buf, m);
        if (con_key_waiting() || quit_hook() != 0)
            dispatch_key(0);
    }
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    return n / d.count();
}
