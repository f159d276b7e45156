// SVG pictures of analog channels over time, and the index page that shows them.
// Reads the channel table for names, units and limits; knows nothing of archives. A
// series is taken in two passes over the same samples: the first finds its span and its
// usual sample interval, the second keeps at most a few values per pixel column, so the
// memory and the size of a picture stay bounded whatever the span.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sat/sat_profile.h"

constexpr int EXP_PLOT_COLUMNS = 800;   // pixel columns of the plot area
constexpr int EXP_GAP_INTERVALS = 5;    // a pause longer than this many intervals breaks the line
constexpr int EXP_INTERVAL_MAX = 3600;  // intervals counted one by one up to this (seconds)

struct exp_point {
    uint32_t time;
    double value;
    int8_t limit;  // LIM_* of record/packet_record.h
};

// The samples of one pixel column: the first and last time, the least and the greatest.
struct exp_plot_column {
    long long count = 0;
    uint32_t first = 0, last = 0;
    exp_point min{}, max{};
};

// One channel's series.
struct exp_series {
    // First pass.
    long long count = 0;
    uint32_t t0 = 0, t1 = 0, prev = 0;
    std::vector<uint32_t> intervals;  // [s]: times s seconds after the one before; the last: longer
    // Set between the passes by exp_plot_ready.
    double gap = 0;        // seconds between two samples that break the line (0: none do)
    bool reduced = false;  // more samples than columns: columns kept, not points
    // Second pass.
    std::vector<exp_point> points;         // every sample (not reduced)
    std::vector<exp_plot_column> columns;  // EXP_PLOT_COLUMNS (reduced)
};

// First pass: one sample at time t (times in order, repeats allowed).
void exp_plot_scan(exp_series& s, uint32_t t);
// Between the passes: the usual interval (the median of those between distinct times)
// and whether the series is reduced. Frees the interval counts.
void exp_plot_ready(exp_series& s);
// Second pass: one sample.
void exp_plot_add(exp_series& s, const exp_point& p);

// The whole SVG text of the picture of analog channel chan from its series (at least one
// sample): the values as a line (broken at gaps), the limits as dashed lines, values
// outside them as red points, a legend of what is drawn.
std::string exp_plot_svg(const sat_profile& sat, int chan, const exp_series& s);
// The picture file name of a channel: "<chan>-<name>.svg", characters other than
// letters, digits, '.', '_' and '-' replaced by '_'.
std::string exp_plot_name(int chan, const char* name);
// "Nice" tick step (1, 2 or 5 times a power of ten) for about want ticks over span.
double exp_nice_step(double span, int want);
// Writes <dir>/<chan>-<name>.svg for every channel with samples and <dir>/index.html
// showing them; creates dir if missing. False after one line on stderr on a failure.
bool exp_write_plots(const sat_profile& sat, const std::string& dir,
                     const exp_series (&series)[MAX_NCHANS]);
