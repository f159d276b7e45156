// The slot selection, the graph's channel steps and the view keys, each run in a child
// whose standard input holds the keys (cursor keys as their two codes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console/console.h"
#include "monitor/app/monitor.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"
#include "monitor/display/views.h"
#include "support/channels.h"
#include "support/run.h"

namespace {

using namespace std::string_literals;

// The codes of the cursor keys as the keyboard gives them: 0, then the scan code.
#define R "\0M"
#define L "\0K"
#define U "\0H"
#define D "\0P"

struct view_case {
    std::string keys;
    const char* expected;  // results of the calls, then the state and reversed positions
};

const view_case VIEW_CASES[] = {
    {"\t"s, "1 view=0 sel=0 chan=-1 rev=0"},
    {"\t\t"s, "11 view=0 sel=1 chan=-1 rev=1"},
    {"\t\t\t\t\t\t\t\t\t\t\t"s, "11111111111 view=0 sel=0 chan=-1 rev=0"},  // wraps after CH9
    {"" R ""s, "1 view=0 sel=0 chan=-1 rev=0"},                   // the first move selects
    {"" R "" R ""s, "11 view=0 sel=1 chan=-1 rev=1"},
    {"" R "" D ""s, "11 view=0 sel=3 chan=-1 rev=3"},
    {"" R "" U ""s, "11 view=0 sel=66 chan=-1 rev=66"},          // up from the top row wraps
    {"" R "" L ""s, "11 view=0 sel=68 chan=-1 rev=68"},
    {"g"s, "1 view=2 sel=-1 chan=0 rev="},                         // none selected: the first
    {"" R "" R "g"s, "111 view=2 sel=1 chan=1 rev="},
    {"g" R "" R ""s, "111 view=2 sel=-1 chan=2 rev="},
    {"g" L ""s, "11 view=2 sel=-1 chan=9 rev="},                  // wraps to the last
    {"" R "g3"s, "111 view=0 sel=-1 chan=-1 rev="},               // a page key returns, unselected
    {"\tg\x1b"s, "111 view=0 sel=0 chan=0 rev=0"},                 // Esc returns to the selection
    {"f"s, "1 view=1 sel=-1 chan=-1 rev="},
    {"F\x1b"s, "11 view=0 sel=-1 chan=-1 rev="},
    {"\x1b"s, "0 view=0 sel=-1 chan=-1 rev="},                     // Esc on a page: no command
    // The help screen's key brings back the view under it and is no command there.
    {"fhz"s, "111 view=1 sel=-1 chan=-1 rev="},
    {"ghg"s, "111 view=2 sel=-1 chan=0 rev="},
    {"\th" L ""s, "111 view=0 sel=0 chan=-1 rev=0"},  // both codes end the help
    {"hh"s, "11 view=0 sel=-1 chan=-1 rev="},
};

TEST(Views, SelectionGraphAndStatisticsKeys)
{
    for (const view_case& c : VIEW_CASES) {
        run_result r = run_in_child([&] {
            alarm(10);
            int16_t store[10];
            define_sample_channels(store);
            con_set_window(1, 1, 24, 80);
            redraw();
            // Every key of the input, each given the console a moment to be seen.
            for (;;) {
                for (int i = 0; i < 30 && !con_key_waiting(); ++i)
                    mon_idle_wait(10);
                if (!con_key_waiting())
                    break;
                std::printf("%d", dispatch_key(0));
            }
            std::printf(" view=%d sel=%d chan=%d rev=", views.view, views.selected,
                        views.view == VIEW_PAGES && views.selected < 0 ? -1 : views.graph_chan);
            // Positions whose first name cell is in reverse colours.
            bool first = true;
            if (views.view == VIEW_PAGES)
                for (int p = 0; p < SLOTS_PER_PAGE; p++)
                    if (con_cell_at(p / 3 + 2, (p % 3) * 26 + 1).bg == mon.namecolor) {
                        std::printf(first ? "%d" : ",%d", p);
                        first = false;
                    }
        }, c.keys);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.expected) << "case " << &c - VIEW_CASES;
    }
}

}  // namespace
