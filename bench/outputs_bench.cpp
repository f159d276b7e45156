// The receive path of mode p with every output of the station on (KISS server, web view,
// MQTT, SiDS upload, alerts), as the station file named by ORBSTATION sets them, started
// by the station's own start hook: frames per second through the KISS loop's body
// (de-framer, listeners, checks, decoder, cell buffer), the median of a few runs.
// outputs_bench.sh runs the programs of two builds alternately and compares them; this
// program only measures, against whatever broker and HTTP server the file names. (The
// old build of the comparison takes this program in the form of its own start hook.)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_config.h"
#include "bench/bench_loop.h"
#include "bench/kiss_pass.h"
#include "monitor/app/listeners.h"
#include "monitor/app/monitor.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"
#include "share/share_station.h"

int main(int argc, char** argv)
{
    // RUNS and FRAMES from the command line (5 and 20,000 when not numbers above 0).
    const int runs = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 5;
    const int frames = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 20000;
    const char* station = std::getenv("ORBSTATION");
    if (station == nullptr || *station == '\0') {
        std::printf("outputs_bench: ORBSTATION names no station file: run bench/outputs_bench.sh\n");
        return 0;
    }
    load_example_config();
    // SiDS needs the satellite's catalogue number, which the example leaves out.
    if (test_sat().norad <= 0)
        test_sat().norad = 43017;
    redraw();
    ring_open();
    mon_cmdline cmd;
    bench_satellites();
    if (station_start(cmd, std::span<mon_sat* const>(msats.sat, static_cast<size_t>(msats.count))) != 0) {
        std::fprintf(stderr, "outputs_bench: the station did not start\n");
        return 1;
    }
    bench_feed feed;
    feed.stream = recorded_pass();
    bench_run_frames(feed, frames);  // warm-up: connections made, caches filled
    std::vector<double> rates;
    for (int r = 0; r < runs; r++)
        rates.push_back(bench_run_frames(feed, frames));
    std::sort(rates.begin(), rates.end());
    std::printf("frames/s %.0f\n", rates[rates.size() / 2]);
    mon_end_hook();
    return 0;
}
