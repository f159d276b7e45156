// The history graph page. The samples are placed by their times across the 70 plot
// columns (by their order when all share one time); each column holds its samples and
// the joins from the sample before, as points on 36 levels, two to a cell row, so that
// the line shows as lower, upper and full half blocks.
#include "monitor/display/graph_page.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/console.h"
#include "monitor/core/dates.h"
#include "monitor/core/history.h"
#include "sat/sat_calibrate.h"
#include "monitor/core/settings.h"
#include "monitor/display/views.h"
#include "sat/sat_profile.h"
#include "monitor/display/pages.h"

namespace {

// Levels count half rows up from the bottom, 0 to 35: level / 2 picks the cell row, level % 2 its
// lower or upper half.
constexpr int LEVELS = 2 * GRAPH_ROWS;
constexpr int AXIS_ROW = GRAPH_TOP + GRAPH_ROWS;  // the time axis
constexpr int TIME_ROW = AXIS_ROW + 1;            // its labels
constexpr int FOOTER_ROW = TIME_ROW + 1;          // two rows

// Flags of one cell, combined by OR; 0 means that no sample or join touched it, which is where a
// limit line may show.
constexpr uint8_t CELL_LOWER = 1;
constexpr uint8_t CELL_UPPER = 2;
constexpr uint8_t CELL_OUTSIDE = 4;

// Work space of one drawing, kept so that drawing allocates nothing.
double values[HIST_SIZE];
// Row 0 is the top of the plot. The marks outlive a drawing, so draw_graph_page must clear them
// before placing new ones.
uint8_t cells[GRAPH_ROWS][GRAPH_COLS];

bool monochrome()
{
    return mon.screen_mode == CON_MODE_MONO;
}

void put_glyph(int row, int col, unsigned char glyph)
{
    const char text[2] = {static_cast<char>(glyph), '\0'};
    con_set_position(row, col);
    con_output_text(text);
}

// The level (0 at the bottom, LEVELS - 1 at the top) of value v on the axis lo-hi.
int level_of(double v, double lo, double hi)
{
    // Nearest level, then clamped: on an axis 0-10 the value 5 gives 17.5 and so level 18. hi must
    // differ from lo, or this divides by zero; draw_graph_page widens an empty axis first.
    const long level = std::lround((v - lo) / (hi - lo) * (LEVELS - 1));
    return level < 0 ? 0 : level >= LEVELS ? LEVELS - 1 : static_cast<int>(level);
}

int row_of_level(int level)
{
    // Level 35 lands on screen row 3, level 0 on row 20.
    return GRAPH_TOP + GRAPH_ROWS - 1 - level / 2;
}

void mark_level(int col, int level, bool outside)
{
    uint8_t& cell = cells[GRAPH_ROWS - 1 - level / 2][col];
    // Marks add up, so two levels of one row make a full block, and one outside sample colours its
    // whole cell.
    cell |= level % 2 != 0 ? CELL_UPPER : CELL_LOWER;
    if (outside)
        cell |= CELL_OUTSIDE;
}

// The frame: the value axis line and the time axis line with its corner.
void draw_frame()
{
    con_set_text_colour(mon.namecolor);
    for (int r = GRAPH_TOP; r < AXIS_ROW; r++)
        put_glyph(r, GRAPH_AXIS_COL, GLYPH_VLINE);
    put_glyph(AXIS_ROW, GRAPH_AXIS_COL, GLYPH_CORNER);
    char line[GRAPH_COLS + 1];
    std::memset(line, GLYPH_HLINE, GRAPH_COLS);
    line[GRAPH_COLS] = '\0';
    con_set_position(AXIS_ROW, GRAPH_LEFT);
    con_output_text(line);
    con_set_position(TIME_ROW, 1);
    con_output_text("      UTC");
}

void draw_value_ticks(double lo, double hi, double step)
{
    // Just enough decimals for the step: 0.5 needs 1, 0.05 needs 2. The 1e-9 stops a logarithm a
    // hair above a whole number from adding one more.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    con_set_text_colour(mon.namecolor);
    // The tolerances keep the ticks at both ends of the axis when rounding puts them just outside.
    // Each tick is computed from its whole number k, so errors do not add up from tick to tick.
    for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; k += 1.0) {
        double tick = k * step;
        // A tick that is zero but for rounding would otherwise print as "-0" or "-0.0".
        if (std::fabs(tick) < step * 1e-6)
            tick = 0.0;
        char text[32];
        std::snprintf(text, sizeof text, "%9.*f", decimals, tick);
        // The label has only the 9 columns left of the axis; a longer one falls back to three
        // significant digits.
        if (std::strlen(text) > 9)
            std::snprintf(text, sizeof text, "%9.3g", tick);
        const int row = row_of_level(level_of(tick, lo, hi));
        con_set_position(row, 1);
        con_output_text(text);
        put_glyph(row, GRAPH_AXIS_COL, GLYPH_VTICK);
    }
}

// The time ticks and their labels (hh:mm:ss, or hh:mm for whole minutes) under the plot.
void draw_time_ticks(int32_t tmin, int32_t tmax)
{
    const int64_t span = static_cast<int64_t>(tmax) - tmin;
    // When all samples share one time the step of 1 gives a single tick, at the left edge,
    // labelled with seconds.
    const int32_t step = span > 0 ? graph_time_step(span, GRAPH_COLS, 10) : 1;
    const bool minutes = step % 60 == 0;
    // The first multiple of step at or after tmin: with tmin 125 and step 60 it is 180, so ticks
    // fall on round clock times.
    int64_t first = span > 0 ? (static_cast<int64_t>(tmin) + step - 1) / step * step : tmin;
    if (first < tmin)  // times before 1970 round towards zero
        first += step;
    // Chosen so that a first label starting at GRAPH_LEFT passes the overlap test below.
    int last_end = GRAPH_LEFT - 2;
    con_set_text_colour(mon.namecolor);
    for (int64_t t = first; t <= tmax; t += step) {
        const int x = span > 0 ? static_cast<int>((t - tmin) * (GRAPH_COLS - 1) / span) : 0;
        put_glyph(AXIS_ROW, GRAPH_LEFT + x, GLYPH_TTICK);
        const time_t when = static_cast<time_t>(t);
        std::tm tm{};
        if (gmtime_r(&when, &tm) == nullptr)
            continue;
        char text[16];
        if (minutes)
            std::snprintf(text, sizeof text, "%02d:%02d", tm.tm_hour, tm.tm_min);
        else
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        const int len = static_cast<int>(std::strlen(text));
        int start = GRAPH_LEFT + x - len / 2;
        if (start < GRAPH_LEFT)
            start = GRAPH_LEFT;
        if (start + len - 1 > CON_COLS)
            start = CON_COLS - len + 1;
        // Labels need a blank between them; one that would touch its neighbour is left out, though
        // its tick is already drawn.
        if (start <= last_end + 1)
            continue;
        con_set_position(TIME_ROW, start);
        con_output_text(text);
        last_end = start + len - 1;
    }
}

void draw_limit_line(int chan, double limit, double lo, double hi)
{
    // The axis is fitted to the samples, not to the limits, so a limit may lie off it and is then
    // not drawn.
    if (!(limit >= lo && limit <= hi))
        return;
    const int level = level_of(limit, lo, hi);
    const int r = GRAPH_ROWS - 1 - level / 2;
    (void)chan;
    con_set_text_colour(monochrome() ? mon.namecolor : mon.limcolor);
    // Only untouched cells take the line, so the cells must be marked before this is called.
    for (int c = 0; c < GRAPH_COLS; c++)
        if (cells[r][c] == 0)
            put_glyph(GRAPH_TOP + r, GRAPH_LEFT + c, GLYPH_HLINE);
}

void draw_cells()
{
    for (int r = 0; r < GRAPH_ROWS; r++) {
        for (int c = 0; c < GRAPH_COLS; c++) {
            const uint8_t cell = cells[r][c];
            if (cell == 0)
                continue;
            const uint8_t halves = cell & (CELL_LOWER | CELL_UPPER);
            const unsigned char glyph = halves == (CELL_LOWER | CELL_UPPER) ? GLYPH_FULL
                                        : halves == CELL_UPPER              ? GLYPH_UPPER
                                                                            : GLYPH_LOWER;
            if (cell & CELL_OUTSIDE) {
                if (monochrome()) {
                    reverse_colours();
                } else {
                    con_set_text_colour(mon.limcolor);
                    con_set_background(mon.bkcolor);
                }
            } else {
                con_set_text_colour(mon.valcolor);
            }
            put_glyph(GRAPH_TOP + r, GRAPH_LEFT + c, glyph);
            // Restored after each cell, so that the background of an outside point does not carry
            // over to the next.
            normal_colours();
        }
    }
}

// One footer item at (row, col): its label, the value field of raw and its time.
void footer_item(int row, int col, const char* label, int chan, int16_t raw, int32_t t)
{
    const sat_profile& sat = *views.sat;
    char text[40];
    con_set_position(row, col);
    con_set_text_colour(mon.namecolor);
    std::snprintf(text, sizeof text, "%-8s", label);
    con_output_text(text);
    char value[VALUE_WIDTH + 1];
    format_value(value, sat, chan, raw);
    con_set_text_colour(mon.valcolor);
    con_output_text(value);
    con_set_text_colour(mon.namecolor);
    char when[24];
    date_time_text(when, sizeof when, t);
    std::snprintf(text, sizeof text, " at %s", when);
    con_output_text(text);
}

void draw_title(int chan, int n)
{
    const sat_profile& sat = *views.sat;
    const tlm_channel& ch = sat.chan[chan];
    char text[CON_COLS + 1];
    std::snprintf(text, sizeof text, "%9.9s", ch.units);
    con_set_position(2, 1);
    con_set_text_colour(mon.namecolor);
    con_output_text(text);
    // The size passed is the 70 columns from GRAPH_LEFT to the screen's edge plus the NUL, so a
    // long title is cut instead of running past column 80.
    std::snprintf(text, CON_COLS - GRAPH_LEFT + 2, "%-16.16s ch %2d  %4d samples  <- -> channel, Esc back",
                  ch.name, chan, n);
    con_set_position(2, GRAPH_LEFT);
    con_output_text(text);
}

}  // namespace

double graph_nice_step(double span, int parts)
{
    // Written as a negation so that a NaN span also gives 1.
    if (!(span > 0.0) || parts < 1)
        return 1.0;
    const double raw = span / parts;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    // Takes the first multiple that reaches the raw step: a span of 12 in 5 parts is 2.4 raw and
    // gives 5. The tolerance keeps a raw step of 2 with a rounding error from jumping to 5.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * magnitude >= raw * (1.0 - 1e-9))
            return m * magnitude;
    return 10.0 * magnitude;
}

int32_t graph_time_step(int64_t span, int cols, int min_cols)
{
    static constexpr int32_t STEPS[] = {1,    2,    5,    10,    15,    30,    60,    120,
                                        300,  600,  900,  1800,  3600,  7200,  10800, 21600,
                                        43200, 86400, 172800, 604800};
    // Compares products, so nothing is lost to integer division: for a span of 600 s, 70 columns
    // and 10 between ticks, 60 * 69 is below 6000 and 120 * 69 is not, so the step is 120.
    for (int32_t step : STEPS)
        if (span <= 0 || static_cast<int64_t>(step) * (cols - 1) >= span * min_cols)
            return step;
    // For spans beyond the table the weekly step is used, and ticks may then lie closer than
    // min_cols.
    return STEPS[sizeof STEPS / sizeof STEPS[0] - 1];
}

// Works in two passes over the history: the first finds the ranges of value and time, the second
// marks the cells on the axis made from them. Only then is the plot drawn, since limit lines
// depend on the marks.
void draw_graph_page(int chan)
{
    const sat_profile& sat = *views.sat;
    if (chan < 0 || chan >= MAX_NCHANS)
        return;
    const int n = hist_count(sat, chan);
    draw_title(chan, n);
    draw_frame();
    // Must return here: everything below reads sample 0.
    if (n == 0) {
        con_set_position(GRAPH_TOP + GRAPH_ROWS / 2, GRAPH_LEFT + 2);
        con_set_text_colour(mon.namecolor);
        con_output_text("No samples kept yet");
        return;
    }
    // Positions are kept, not values, because the footer needs the raw count and time of each
    // extreme. Among equal values the lowest index stays. The time range is searched too, so it
    // does not rely on the samples being in time order.
    int imin = 0, imax = 0;
    int32_t tmin = hist_at(sat, chan, 0)->time, tmax = tmin;
    for (int i = 0; i < n; i++) {
        const hist_entry* e = hist_at(sat, chan, i);
        values[i] = calibrate(sat, chan, e->raw);
        if (values[i] < values[imin])
            imin = i;
        if (values[i] > values[imax])
            imax = i;
        tmin = e->time < tmin ? e->time : tmin;
        tmax = e->time > tmax ? e->time : tmax;
    }
    double lo = values[imin], hi = values[imax];
    double span = hi - lo;
    // Equal samples get a made-up span: 20 percent of the value, or 2 around zero.
    if (!(span > 0.0))
        span = lo != 0.0 ? std::fabs(lo) * 0.2 : 2.0;
    const double step = graph_nice_step(span, 5);
    // Widens the axis to whole steps: values 3.2 to 14.7 give step 5 and an axis 0-15. The
    // tolerances keep an end already on a step from moving out by another one.
    lo = std::floor(lo / step + 1e-9) * step;
    hi = std::ceil(hi / step - 1e-9) * step;
    // Equal samples that lie on a step are still an empty axis here: all at 100 give step 5 and
    // become 95-105.
    if (hi <= lo) {
        lo -= step;
        hi += step;
    }

    std::memset(cells, 0, sizeof cells);
    const int64_t tspan = static_cast<int64_t>(tmax) - tmin;
    // With -2 the first sample, in column 0, counts as neither the same nor the next column, so no
    // join is drawn to it.
    int prev_col = -2, prev_level = 0;
    for (int i = 0; i < n; i++) {
        const hist_entry* e = hist_at(sat, chan, i);
        // The newest time falls in the last column, 69. With one shared time the order decides:
        // three samples go to columns 0, 34 and 69, a single one to column 0.
        const int col = tspan > 0 ? static_cast<int>((e->time - static_cast<int64_t>(tmin)) *
                                                     (GRAPH_COLS - 1) / tspan)
                        : n > 1   ? i * (GRAPH_COLS - 1) / (n - 1)
                                  : 0;
        const int level = level_of(values[i], lo, hi);
        // The join from the sample before, drawn in this column when it is the same or
        // the next one; a gap of time leaves the line open.
        if (col == prev_col || col == prev_col + 1) {
            // The join fills all levels between the two samples in this column, whichever is
            // higher. It is marked as inside the limits, so only samples themselves show as
            // outside.
            const int from = prev_level < level ? prev_level : level;
            const int to = prev_level < level ? level : prev_level;
            for (int l = from; l <= to; l++)
                mark_level(col, l, false);
        }
        mark_level(col, level, limit_test(sat, chan, values[i]) != 0);
        prev_col = col;
        prev_level = level;
    }
    draw_value_ticks(lo, hi, step);
    const tlm_channel& ch = sat.chan[chan];
    if (ch.has_limits) {
        draw_limit_line(chan, ch.hi_limit, lo, hi);
        draw_limit_line(chan, ch.lo_limit, lo, hi);
    }
    // After the limit lines, which skip marked cells.
    draw_cells();
    draw_time_ticks(tmin, tmax);
    const hist_entry* last = hist_at(sat, chan, n - 1);
    // Highest index, so the sample at the end of the history's order, which need not have the
    // latest time.
    footer_item(FOOTER_ROW, 2, "Last", chan, last->raw, last->time);
    footer_item(FOOTER_ROW, 41, "Lowest", chan, hist_at(sat, chan, imin)->raw, hist_at(sat, chan, imin)->time);
    footer_item(FOOTER_ROW + 1, 2, "Highest", chan, hist_at(sat, chan, imax)->raw,
                hist_at(sat, chan, imax)->time);
    char text[48], when[24];
    date_time_text(when, sizeof when, tmin);
    std::snprintf(text, sizeof text, "%-18s%s", "Kept since", when);
    con_set_position(FOOTER_ROW + 1, 41);
    con_set_text_colour(mon.namecolor);
    con_output_text(text);
    normal_colours();
}
