// The VLSI receiver at stream speed: bytes through sync, check and decode, each new
// sample stored and drawn into the cell buffer. Goal: at least 20 MB/s.
#include "tests/support/test_sat.h"
#include "monitor/app/loops.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "monitor/display/pages.h"
#include "monitor/links/vlsi.h"
#include "tools/vlsi_frames.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int BENCH_CHANNELS = SLOTS_PER_PAGE;  // every channel on the page shown
int16_t bench_samples[BENCH_CHANNELS];

void define_channels()
{
    for (int chan = 0; chan < BENCH_CHANNELS; ++chan) {
        tlm_channel& c = test_sat().chan[chan];
        c = tlm_channel{};
        c.type = CHAN_ANALOG;
        std::snprintf(c.name, sizeof c.name, "Channel %d", chan);
        std::snprintf(c.units, sizeof c.units, "V");
        c.coef_lin = 0.01;
        c.nsamples = 1;
        c.slot = static_cast<int16_t>(chan);
        c.samples = &bench_samples[chan];
        bench_samples[chan] = -1;
    }
}

// One MB of frames, channel after channel, so that no frame is a repeat.
std::vector<uint8_t> make_stream(bool bcd)
{
    std::vector<uint8_t> stream;
    for (int i = 0; stream.size() < (1u << 20); ++i) {
        auto line = vlsi_frame_make(i % BENCH_CHANNELS, (i * 37) % (bcd ? 1000 : 4096), bcd);
        stream.insert(stream.end(), line.begin(), line.end());
    }
    return stream;
}

void run_stream(benchmark::State& state, int16_t satnum)
{
    mon = monitor_settings{};
    test_sat().satnum = satnum;
    define_channels();
    const std::vector<uint8_t> stream = make_stream(satnum < 5);
    vlsi_receiver rx;
    int good = 0;
    for (auto _ : state) {
        for (uint8_t b : stream)
            good += vlsi_receive(rx, b, page_sink(test_sat())) == VLSI_GOOD;
        benchmark::DoNotOptimize(good);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(stream.size()));
}

// Analog channels of a satellite below 5: three BCD digits per value.
void BM_VlsiStreamBcd(benchmark::State& state) { run_stream(state, 3); }
// From satellite 5 on: 12-bit values.
void BM_VlsiStreamTwelveBit(benchmark::State& state) { run_stream(state, 5); }

// The check alone, per frame.
void BM_VlsiCheck(benchmark::State& state)
{
    auto line = vlsi_frame_make(10, 357, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(line);
        benchmark::DoNotOptimize(vlsi_check(line.data() + 2));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * VLSI_LINE_SIZE);
}

}  // namespace

BENCHMARK(BM_VlsiStreamBcd);
BENCHMARK(BM_VlsiStreamTwelveBit);
BENCHMARK(BM_VlsiCheck);
BENCHMARK_MAIN();
