// The history graph of one analog channel on rows 2-24: its kept samples as a line of
// half blocks (two points per cell row) against a value axis in the channel's units and
// a UTC time axis, its limits as horizontal lines, points outside them marked, and a
// footer with the last, lowest and highest values and their times. Reads the history
// and the channel table; draws into the cell buffer only.
#pragma once

#include <cstdint>

// The plot area: rows GRAPH_TOP to GRAPH_TOP + GRAPH_ROWS - 1, columns GRAPH_LEFT to 80.
constexpr int GRAPH_TOP = 3;
constexpr int GRAPH_ROWS = 18;
constexpr int GRAPH_LEFT = 11;
constexpr int GRAPH_COLS = 70;
constexpr int GRAPH_AXIS_COL = 10;

// The PC graphics characters the graph draws with.
constexpr unsigned char GLYPH_FULL = 0xDB;
constexpr unsigned char GLYPH_LOWER = 0xDC;
constexpr unsigned char GLYPH_UPPER = 0xDF;
constexpr unsigned char GLYPH_HLINE = 0xC4;
constexpr unsigned char GLYPH_VLINE = 0xB3;
constexpr unsigned char GLYPH_VTICK = 0xB4;  // value tick on the axis
constexpr unsigned char GLYPH_CORNER = 0xC0;
constexpr unsigned char GLYPH_TTICK = 0xC2;  // time tick on the axis

// The step of nice ticks (1, 2 or 5 times a power of ten) for a span of values to be
// cut into about `parts` parts; 1 for a span that is not positive.
double graph_nice_step(double span, int parts);
// The step of time ticks (from a table: seconds, minutes, hours, days) such that ticks
// over span seconds lie at least min_cols of cols columns apart.
int32_t graph_time_step(int64_t span, int cols, int min_cols);
// Draws rows 2-24 of the graph of analog channel chan (the heading is not touched);
// a channel without samples shows the axes' frame and "No samples kept yet".
void draw_graph_page(int chan);
