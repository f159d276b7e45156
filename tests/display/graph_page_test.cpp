// The history graph for a known series, read back from the cell buffer: the value axis
// ticks, the time axis, the line's half-block cells, the limit lines, the cells outside
// the limits in limcolor (reverse video in monochrome) and the footer.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_sat.h"
#include "console/console.h"
#include "monitor/core/history.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "monitor/display/graph_page.h"
#include "monitor/display/pages.h"
#include "monitor/display/views.h"
#include "support/screen.h"

namespace {

// A row with the graph's glyphs spelled in ASCII: F full, u upper half, l lower half,
// - line, | axis, + value tick, L corner, T time tick.
std::string glyph_row(int row)
{
    std::string s;
    for (int col = 1; col <= CON_COLS; col++) {
        const unsigned char ch = con_cell_at(row, col).ch;
        switch (ch) {
        case GLYPH_FULL: s += 'F'; break;
        case GLYPH_UPPER: s += 'u'; break;
        case GLYPH_LOWER: s += 'l'; break;
        case GLYPH_HLINE: s += '-'; break;
        case GLYPH_VLINE: s += '|'; break;
        case GLYPH_VTICK: s += '+'; break;
        case GLYPH_CORNER: s += 'L'; break;
        case GLYPH_TTICK: s += 'T'; break;
        default: s += static_cast<char>(ch);
        }
    }
    return s;
}

class Graph : public ::testing::Test {
protected:
    int16_t sample = -1;

    void SetUp() override
    {
        for (auto& ch : test_sat().chan)
            ch = tlm_channel{};
        mon = monitor_settings{};
        test_sat_reset_settings();
        views = view_state{};
        tlm_channel& ch = test_sat().chan[7];
        ch.type = CHAN_ANALOG;
        std::snprintf(ch.name, sizeof ch.name, "BATT");
        std::snprintf(ch.units, sizeof ch.units, "V");
        ch.coef_lin = 1.0;
        ch.has_limits = 1;
        ch.hi_limit = 30.0;
        ch.lo_limit = 10.0;
        ch.nsamples = 1;
        ch.slot = 0;
        ch.samples = &sample;
        ASSERT_EQ(hist_alloc(test_sat(), 7), 0);
        // Eight samples ten minutes apart from 22:00:00 UTC.
        const int16_t series[] = {10, 20, 30, 40, 30, 20, 10, 0};
        for (int i = 0; i < 8; i++) {
            hist_sample_time = 1700085600 + 600 * i;  // Nov 15 2023 22:00:00
            store_sample(test_sat(), 7, series[i]);
        }
        hist_sample_time = 0;
        con_reset_buffer();
        con_set_window(1, 1, 24, 80);
        views.view = VIEW_GRAPH;
        views.graph_chan = 7;
    }
};

TEST_F(Graph, KnownSeries)
{
    redraw();
    const char* expected[] = {
        "        V BATT             ch  7     8 samples  <- -> channel, Esc back",
        "       40+                             u",
        "         |",
        "         |",
        "         |",
        "       30+-------------------l-------------------l------------------------------",
        "         |",
        "         |",
        "         |",
        "       20+         l                                       l",
        "         |",
        "         |",
        "         |",
        "         |",
        "       10+u----------------------------------------------------------u----------",
        "         |",
        "         |",
        "         |",
        "        0+                                                                     l",
        "         LT-------------T--------------T--------------T--------------T----------",
        "      UTC 22:00       22:15          22:30          22:45          23:00",
        " Last         0.00  at Nov 15 23:10:00  Lowest       0.00  at Nov 15 23:10:00",
        " Highest     40.00  at Nov 15 22:30:00  Kept since        Nov 15 22:00:00",
    };
    for (int row = 2; row <= 24; row++)
        EXPECT_EQ(glyph_row(row), pad(expected[row - 2], 80)) << "row " << row;
    struct colour_case {
        int row, col, fg, bg;
        const char* what;
    };
    const colour_case colours[] = {
        {3, 40, 4, 0, "40 above the upper limit: limcolor"},
        {20, 80, 4, 0, "0 below the lower limit: limcolor"},
        {16, 11, 3, 0, "10 on the lower limit is inside: valcolor"},
        {11, 20, 3, 0, "20: valcolor"},
        {7, 11, 4, 0, "upper limit line: limcolor"},
        {16, 12, 4, 0, "lower limit line: limcolor"},
    };
    for (const colour_case& c : colours) {
        const con_cell cell = con_cell_at(c.row, c.col);
        EXPECT_EQ(cell.fg, c.fg) << c.what;
        EXPECT_EQ(cell.bg, c.bg) << c.what;
    }
}

// Monochrome: the cells outside the limits in reverse video, the rest plain.
TEST_F(Graph, MonochromeMarksOutsideInReverse)
{
    mon.screen_mode = CON_MODE_MONO;
    mon.namecolor = mon.valcolor = mon.color0 = mon.color1 = 7;
    redraw();
    EXPECT_EQ(con_cell_at(3, 40).bg, 7);
    EXPECT_EQ(con_cell_at(3, 40).fg, 0);
    EXPECT_EQ(con_cell_at(20, 80).bg, 7);
    EXPECT_EQ(con_cell_at(11, 20).bg, 0);
    EXPECT_EQ(con_cell_at(7, 11).bg, 0);
}

// Joins: a sample is joined to the one before when it lies in the same or the next
// column; samples that all share one time are spread by their order (one a column here).
TEST_F(Graph, JoinsAndOneTime)
{
    hist_clear(test_sat(), 7);
    for (int i = 0; i < GRAPH_COLS; i++) {
        hist_sample_time = 1700085600;
        store_sample(test_sat(), 7, static_cast<int16_t>(i == 1 ? 40 : 0));
    }
    redraw();
    // Up to 40 in column 12 and back down in column 13: full blocks from top to bottom.
    for (int row = GRAPH_TOP; row < GRAPH_TOP + GRAPH_ROWS; row++) {
        EXPECT_EQ(con_cell_at(row, 12).ch, GLYPH_FULL) << "row " << row;
        EXPECT_EQ(con_cell_at(row, 13).ch, GLYPH_FULL) << "row " << row;
    }
    EXPECT_EQ(con_cell_at(20, 11).ch, GLYPH_LOWER);
    EXPECT_EQ(con_cell_at(20, 80).ch, GLYPH_LOWER);
    EXPECT_EQ(con_cell_at(19, 14).ch, ' ');
}

// Nice steps of the value axis and the table of time steps.
TEST(GraphSteps, NiceValuesAndTimes)
{
    const struct {
        double span;
        double step;
    } values[] = {{40, 10}, {1, 0.2}, {0.3, 0.1}, {7, 2}, {2500, 500}, {0, 1}};
    for (const auto& v : values)
        EXPECT_DOUBLE_EQ(graph_nice_step(v.span, 5), v.step) << v.span;
    EXPECT_EQ(graph_time_step(4200, 70, 10), 900);
    EXPECT_EQ(graph_time_step(60, 70, 10), 10);
    EXPECT_EQ(graph_time_step(86400, 70, 10), 21600);
}
}  // namespace
