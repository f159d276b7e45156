// Test support: one satellite profile for the tests, benchmarks and fuzz harnesses that
// fill and read a table shared by their cases, made at first use and never destroyed;
// the screen shows it (views.sat) from program start.
#pragma once

#include "monitor/display/views.h"
#include "sat/sat_profile.h"

inline sat_profile& test_sat()
{
    static sat_profile* const one = new sat_profile;
    if (views.sat == nullptr)
        views.sat = one;  // also when views was set up after test_sat_shown
    return *one;
}

// The pages draw the test profile unless a test hands them another.
inline const bool test_sat_shown = (views.sat = &test_sat(), true);
