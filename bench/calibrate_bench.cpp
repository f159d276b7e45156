// format_value of a calibrated value: calls per second (goal: at least 5 million) and
// the heap allocations made while formatting (goal: none).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/support/test_sat.h"
#include "sat/sat_profile.h"
#include "sat/sat_calibrate.h"

namespace {
std::atomic<long> allocations{0};
}

// Every allocation of the program is counted. The replaced pair below is malloc and
// free on both sides, which the compiler cannot see across the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

static void BM_format_value(benchmark::State& state)
{
    test_sat().chan[9].type = CHAN_ANALOG;  // a quadratic thermistor curve
    test_sat().chan[9].coef_sq = -0.0000021;
    test_sat().chan[9].coef_lin = 0.052;
    test_sat().chan[9].coef_const = -40.5;
    char text[VALUE_WIDTH + 1];
    int16_t raw = 0;
    long before = allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(format_value(text, test_sat(), 9, raw));
        benchmark::DoNotOptimize(text);
        raw = static_cast<int16_t>((raw + 37) & 0x0FFF);
    }
    long made = allocations.load() - before;
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["allocations"] = static_cast<double>(made);
    if (made != 0)
        state.SkipWithError("format_value allocated");
}
BENCHMARK(BM_format_value);

BENCHMARK_MAIN();
