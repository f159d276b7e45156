// The receive path of mode p at memory speed: KISS bytes taken from the serial driver's
// filled receive ring a burst at a time by com_read, with the keyboard looked at after
// each burst and each frame (as kiss_link_run does), through the span de-framer, the
// header and packet checks and the decoder, into the cell buffer at the present steps,
// with page 0 shown and the example configuration loaded. And the packet check alone.
#include "tests/support/test_sat.h"
#include "console/console.h"
#include "sat/sat_profile.h"
#include "monitor/app/loops.h"
#include "monitor/app/monitor.h"
#include "monitor/app/sats.h"
#include "monitor/core/config.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"
#include "monitor/links/kiss.h"
#include "monitor/packets/packets.h"
#include "serial/port_internal.h"
#include "serial/serial.h"
#include "bench/bench_config.h"
#include "bench/kiss_pass.h"
#include "tools/frames.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

// The serial driver's own ring of port 0, read by com_getc itself. When it runs dry it
// is filled to the top from the recorded stream through the receive thread's store,
// as the thread would have done on another core.
// Whether the loop looks at the keyboard after every burst and frame as kiss_link_run
// does; off only in the breakdown runs that show what the rest of the path costs (the
// present step is still taken once per burst, so that the pages are drawn).
bool look_at_keys = true;

void serve_keys()
{
    if (look_at_keys && (con_key_waiting() || quit_hook() != 0))
        dispatch_key(0);
}

// kiss_read's work, on the bench ring instead of a port: one burst, the ring filled again
// when it ran dry.
size_t ring_read(bench_feed& f, std::span<uint8_t> burst)
{
    for (;;) {
        size_t n = com_read(0, burst);
        serve_keys();
        if (!look_at_keys)
            con_present_if_due(std::chrono::steady_clock::now());
        if (n > 0) {
            f.taken += n;
            return n;
        }
        ring_fill(f);
    }
}

// The second satellite of the two-satellite runs: the example configuration again, with
// its own source address.
sat_profile& second_sat()
{
    static sat_profile& sat = [] () -> sat_profile& {
        sat_profile& p = *new sat_profile;
        load_config(p, mon.cfg_name);
        std::snprintf(p.source, sizeof p.source, "%s", "QUILL3-11");
        return p;
    }();
    return sat;
}

// The receive path (msat_take_frame) over the stream, sats satellites received, one frame
// per iteration as the loop takes them out of its bursts.
void receive_path(benchmark::State& state, std::vector<uint8_t> stream, int sats)
{
    load_example_config();
    msat_clear();
    msat_add(test_sat(), mon.cfg_name);
    if (sats > 1)
        msat_add(second_sat(), "second");
    msat_show(0);
    mon.page = static_cast<int16_t>(state.range(0));
    redraw();
    look_at_keys = state.range(1) != 0;
    ring_open();
    static bench_feed ring;
    ring.stream = std::move(stream);
    ring.taken = 0;
    int64_t packets = 0;
    static uint8_t burst[RX_RING_SIZE];
    std::span<const uint8_t> left;
    kiss_deframer deframer;
    for (auto _ : state) {
        int16_t m = -1;
        while (m < 0) {
            if (left.empty())
                left = std::span<const uint8_t>(burst, ring_read(ring, burst));
            left = left.subspan(kiss_deframe_span(deframer, left, m, frame_buf));
        }
        packets += msat_take_frame(frame_buf, m);
        serve_keys();
    }
    msat_clear();
    state.SetBytesProcessed(static_cast<int64_t>(ring.taken));
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

// Args: the page shown (0: the goal; 9: a page without slots, so nothing but the heading
// is drawn) and whether the keyboard is looked at per byte (1: the goal).
void BM_KissReceivePath(benchmark::State& state)
{
    receive_path(state, recorded_pass(), 1);
}
BENCHMARK(BM_KissReceivePath)
    ->ArgNames({"page", "keys"})
    ->Args({0, 1})   // the receive path as it runs: the goal is 50 MB/s
    ->Args({0, 0})   // breakdown: without the keyboard look
    ->Args({9, 0});  // breakdown: without the keyboard look and the page's slots

// The same pass received as one satellite's, and as two satellites' interleaved (every
// other packet from the second satellite's address, the first shown): the goal is two
// at 0.9 of one or better.
void BM_KissReceiveSats(benchmark::State& state)
{
    const int sats = static_cast<int>(state.range(2));
    receive_path(state, sats > 1 ? recorded_pass_two() : recorded_pass(), sats);
}
BENCHMARK(BM_KissReceiveSats)
    ->ArgNames({"page", "keys", "sats"})
    ->Args({0, 1, 1})
    ->Args({0, 1, 2});

void BM_PacketCheck(benchmark::State& state)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(pkt_crc_ok(bytes.data(), static_cast<int>(bytes.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PacketCheck)->Arg(258)->Arg(65536);

// The two forms the packet check can take, side by side in one run on the same bytes:
// the four-bit folding step, and a 256-entry table built at compile time from it.
uint32_t fold_check(const uint8_t* bytes, size_t n)
{
    uint32_t reg = 0;
    for (size_t i = 0; i < n; i++) {
        uint32_t t = ((reg >> 8) ^ bytes[i]) & 0xFF;
        uint32_t x = t ^ (t >> 4);
        reg = (reg << 8) ^ (x << 12) ^ (x << 5) ^ x;
    }
    return reg & 0xFFFF;
}

constexpr std::array<uint16_t, 256> fold_table()
{
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t x = i ^ (i >> 4);
        t[i] = static_cast<uint16_t>((x << 12) ^ (x << 5) ^ x);
    }
    return t;
}
constexpr std::array<uint16_t, 256> FOLD_TABLE = fold_table();

uint32_t table_check(const uint8_t* bytes, size_t n)
{
    uint32_t reg = 0;
    for (size_t i = 0; i < n; i++)
        reg = (reg << 8) ^ FOLD_TABLE[((reg >> 8) ^ bytes[i]) & 0xFF];
    return reg & 0xFFFF;
}

// Args: the form (0 folding, 1 table) and the run length.
void BM_PacketCheckForm(benchmark::State& state)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(state.range(1)));
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    auto* check = state.range(0) == 0 ? fold_check : table_check;
    for (auto _ : state)
        benchmark::DoNotOptimize(check(bytes.data(), bytes.size()));
    state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_PacketCheckForm)->ArgNames({"table", "n"})->ArgsProduct({{0, 1}, {258, 65536}});

}  // namespace

BENCHMARK_MAIN();
