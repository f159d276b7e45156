// Test support: one satellite profile for the tests, benchmarks and fuzz harnesses that
// fill and read a table shared by their cases, made at first use and never destroyed;
// the screen shows it (views.sat) from program start.
#pragma once

#include <cstring>

#include "monitor/display/views.h"
#include "sat/sat_profile.h"

inline sat_profile& test_sat()
{
    static sat_profile* const one = new sat_profile;
    if (views.sat == nullptr)
        views.sat = one;  // also when views was set up after test_sat_shown
    return *one;
}

// The test profile's settings (satnum, norad, addresses, archive extension, status channel)
// as a new profile has them; its tables are left as they are. A case that starts from the
// program's settings (mon = monitor_settings{}) calls it too.
inline void test_sat_reset_settings()
{
    const sat_profile fresh;
    sat_profile& p = test_sat();
    p.satnum = fresh.satnum;
    p.norad = fresh.norad;
    std::memcpy(p.source, fresh.source, sizeof p.source);
    std::memcpy(p.destination, fresh.destination, sizeof p.destination);
    std::memcpy(p.archive, fresh.archive, sizeof p.archive);
    p.status = fresh.status;
}

// The pages draw the test profile unless a test hands them another.
inline const bool test_sat_shown = (views.sat = &test_sat(), true);
