// Loading a 2,000-line configuration file (goal: under 5 ms), its progress texts and
// reports sent to /dev/null.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/test_sat.h"
#include "monitor/core/config.h"
#include "sat/sat_profile.h"

namespace {

// 2,000 lines of every kind that loads without a report: analog channels in all three
// forms (channels come back and overwrite), status words, status bits, options, slots.
std::string generated_config()
{
    std::string text;
    char line[128];
    int lines = 0;
    auto add = [&] { text += line; ++lines; };
    for (int i = 0; lines < 2000; ++i) {
        int chan = i % 64;
        switch (i % 8) {
        case 0:
            snprintf(line, sizeof line, ": block %d of the generated file\r\n", i / 8);
            break;
        case 1:
            snprintf(line, sizeof line, "a %d, Battery voltage, 0, 0.00488, 0, 3, 0, 0, V\n", chan);
            break;
        case 2:
            snprintf(line, sizeof line, "a %d, Panel current, (X * 0.5) -20, 1, 0, 0, mA\r\n", chan);
            break;
        case 3:
            snprintf(line, sizeof line,
                     "a %d, Battery temp, (X ^ 2 * -0.0000021) + (X * 0.052) -40.5, 2, 0, 0, degC\n",
                     chan);
            break;
        case 4:
            snprintf(line, sizeof line, "d %d, RX status\n", 64 + i % 16);
            break;
        case 5:
            snprintf(line, sizeof line, "s %d, Transmitter power, LOW, HIGH\n", i % 144);
            break;
        case 6:
            snprintf(line, sizeof line, "o NameColor = %d\n", i % 16);
            break;
        default:
            snprintf(line, sizeof line, "p %d\n", (i * 7) % 300);
            break;
        }
        add();
    }
    return text;
}

}  // namespace

static void BM_load_config(benchmark::State& state)
{
    char dir[] = "/tmp/orbbench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    std::string cfg = std::string(dir) + "/orb5mon.cfg";
    FILE* file = fopen(cfg.c_str(), "wb");
    std::string text = generated_config();
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    setenv("SATCFG", dir, 1);

    // The reader alone: what it reports comes back in its result, shown by no one here.
    for (auto _ : state) {
        cfg_result result = load_config(test_sat(), "orb5mon");
        benchmark::DoNotOptimize(result);
    }

    unlink(cfg.c_str());
    rmdir(dir);
    state.counters["lines"] = 2000;
}
BENCHMARK(BM_load_config)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
