// The orbit room's side of orbit_bench.sh:
//   orbit_speed prop FILE CALLS             propagations a second (each set in turn, times
//                                           spread over a day)
//   orbit_speed passes FILE FROM DAYS LAT LON ALT
//                                           satellite-weeks a second of the pass search, and
//                                           the passes found (on standard error)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orbit/orbit_elements.h"
#include "orbit/orbit_pass.h"

namespace {

bool load(const char* path, std::vector<orbit_model>& models)
{
    std::vector<orbit_element_set> sets;
    orb_report why;
    if (orbit_elements_read(path, sets, &why) != ORBIT_ELEMENTS_OK) {
        std::fprintf(stderr, "%s\n", why.message);
        return false;
    }
    for (const orbit_element_set& s : sets) {
        models.emplace_back();
        if (orbit_sgp4_init(s.el, models.back()) != ORBIT_OK)
            return false;
    }
    return !models.empty();
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<orbit_model> models;
    if (argc == 4 && std::strcmp(argv[1], "prop") == 0 && load(argv[2], models)) {
        long calls = std::atol(argv[3]);
        double sink = 0;
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < calls; ++i) {
            orbit_state s;
            orbit_sgp4(models[static_cast<size_t>(i) % models.size()], static_cast<double>(i % 1440), s);
            sink += s.r[0];
        }
        double t = seconds_since(start);
        std::printf("%.0f\n", static_cast<double>(calls) / t);
        return sink == 0.12345 ? 1 : 0;  // keeps the loop from being thrown away
    }
    if (argc == 8 && std::strcmp(argv[1], "passes") == 0 && load(argv[2], models)) {
        double from = std::atof(argv[3]), days = std::atof(argv[4]);
        orbit_station st{std::atof(argv[5]), std::atof(argv[6]), std::atof(argv[7])};
        size_t found = 0;
        int rounds = 0;
        auto start = std::chrono::steady_clock::now();
        double t = 0;
        // the whole set again and again for half a second at least, for a steady figure
        do {
            found = 0;
            for (const orbit_model& m : models) {
                std::vector<orbit_pass> passes;
                if (orbit_passes(m, st, from, from + days * 86400.0, 0.0, passes) != ORBIT_OK)
                    return 1;
                found += passes.size();
            }
            ++rounds;
            t = seconds_since(start);
        } while (t < 0.5);
        std::printf("%.3f\n", static_cast<double>(models.size()) * rounds * days / 7.0 / t);
        std::fprintf(stderr, "%zu passes\n", found);
        return 0;
    }
    std::fputs("usage: orbit_speed prop FILE CALLS | passes FILE FROM DAYS LAT LON ALT\n", stderr);
    return 2;
}
