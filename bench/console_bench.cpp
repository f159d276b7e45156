// The receive loops ask "key waiting" after every byte: it must answer at memory speed,
// not syscall speed. Also one value field drawn into the cell buffer.
#include "console/console.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

// Keys come from a pipe that stays open and empty, so no key is ever waiting and the
// developer's terminal is left alone.
void use_idle_pipe_as_keyboard()
{
    static bool done = false;
    int fds[2];
    if (!done && pipe(fds) == 0) {
        dup2(fds[0], 0);
        done = true;
    }
}

void BM_key_waiting_idle(benchmark::State& state)
{
    use_idle_pipe_as_keyboard();
    int waiting = 0;
    for (auto _ : state)
        waiting |= con_key_waiting();
    benchmark::DoNotOptimize(waiting);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_key_waiting_idle);

void BM_output_value_field(benchmark::State& state)
{
    for (auto _ : state) {
        con_set_position(12, 41);
        con_set_text_colour(14);
        con_output_text("  -12.345");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_output_value_field);

}  // namespace

BENCHMARK_MAIN();
