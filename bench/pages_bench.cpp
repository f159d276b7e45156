// A full page redraw into the cell buffer: a telemetry page with all 69 slots filled
// (some values outside their limits) and a status page with all 46 bits. The goal is
// under 100 us per redraw; a stored sample on the page shown is measured beside it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "tests/support/test_sat.h"
#include "console/console.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "monitor/display/pages.h"

namespace {

std::vector<std::vector<int16_t>> rings;

// 23 analog channels of three samples fill page 0; status words 64-67 with 46 bits
// fill page 5.
void fill_tables() {
    static bool done = false;
    if (done) return;
    done = true;
    for (int c = 0; c < 23; c++) {
        tlm_channel& ch = test_sat().chan[c];
        ch.type = CHAN_ANALOG;
        std::snprintf(ch.name, sizeof ch.name, "Channel %02d", c);
        ch.coef_sq = 0.0001;
        ch.coef_lin = 0.5;
        ch.coef_const = -3;
        ch.has_limits = c % 4 == 0;
        ch.lo_limit = 100;
        ch.hi_limit = 900;
        ch.nsamples = 3;
        ch.slot = static_cast<int16_t>(c * 3);
        rings.push_back({static_cast<int16_t>(c * 100), 2047, 4095});
        ch.samples = rings.back().data();
    }
    test_sat().status = 64;
    for (int c = 64; c < 68; c++) {
        tlm_channel& ch = test_sat().chan[c];
        ch.type = CHAN_STATUS;
        std::snprintf(ch.name, sizeof ch.name, "Status %d", c - 63);
        ch.nsamples = 1;
        ch.slot = static_cast<int16_t>(69 + c - 64);
        rings.push_back({static_cast<int16_t>(0xA5A)});
        ch.samples = rings.back().data();
    }
    for (int k = 0; k < BITS_PER_PAGE; k++) {
        status_bit& b = test_sat().bits[k];
        b.defined = 1;
        std::snprintf(b.name, sizeof b.name, "Status bit number %d", k);
        std::snprintf(b.text0, sizeof b.text0, "OFF");
        std::snprintf(b.text1, sizeof b.text1, "ON");
        b.slot = static_cast<int16_t>(k);
    }
    con_reset_buffer();
    con_set_window(1, 1, 24, 80);
}

void redraw_page(benchmark::State& state, int page) {
    fill_tables();
    mon.page = static_cast<int16_t>(page);
    for (auto _ : state) {
        redraw();
        benchmark::DoNotOptimize(con_cell_at(24, 80));
    }
}

void BM_redraw_telemetry_page(benchmark::State& state) { redraw_page(state, 0); }
void BM_redraw_status_page(benchmark::State& state) { redraw_page(state, 5); }

void BM_store_visible_sample(benchmark::State& state) {
    fill_tables();
    mon.page = 0;
    redraw();
    int16_t raw = 0;
    sat_profile& sat = test_sat();
    for (auto _ : state) {
        store_sample(sat, 5, raw);
        raw = static_cast<int16_t>((raw + 1) & 0xFFF);
    }
}

}  // namespace

BENCHMARK(BM_redraw_telemetry_page)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_redraw_status_page)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_store_visible_sample)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
