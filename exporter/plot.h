// SVG pictures of analog channels over time, and the index page that shows them.
// Reads the channel table for names, units and limits; knows nothing of archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/core/tables.h"

struct exp_point {
    uint32_t time;
    double value;
    int8_t limit;  // LIM_* of export.h
};

// The whole SVG text of the picture of analog channel chan from its points (at least one).
std::string exp_plot_svg(int chan, const std::vector<exp_point>& points);
// "Nice" tick step (1, 2 or 5 times a power of ten) for about want ticks over span.
double exp_nice_step(double span, int want);
// Writes <dir>/<chan>-<name>.svg for every channel with points and <dir>/index.html
// showing them; creates dir if missing. False after one line on stderr on a failure.
bool exp_write_plots(const std::string& dir, const std::vector<exp_point> (&points)[MAX_NCHANS]);
