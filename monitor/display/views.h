// What the page window shows besides the telemetry and status pages: the link
// statistics page, the history graph and the help screen, and the selection of a slot
// on a telemetry page. Plain state and the moves on it; the keys that call them are above this floor.
#pragma once

#include <cstdint>

#include "monitor/core/stats.h"
#include "sat/sat_profile.h"
#include "serial/serial.h"

constexpr int VIEW_PAGES = 0;  // the page of mon.page
constexpr int VIEW_STATS = 1;  // the link statistics page
constexpr int VIEW_GRAPH = 2;  // the history graph of views.graph_chan
constexpr int VIEW_HELP = 3;   // the help screen, over views.under_help until its key

// Selection moves.
constexpr int SEL_LEFT = 0;
constexpr int SEL_RIGHT = 1;
constexpr int SEL_UP = 2;
constexpr int SEL_DOWN = 3;
constexpr int SEL_TAB = 4;

struct view_state {
    int view = VIEW_PAGES;
    int under_help = VIEW_PAGES;  // the view that the help screen's key brings back
    int selected = -1;     // selected position 0-68 of the telemetry page shown; -1 none
    int graph_chan = -1;   // analog channel of the graph
    com_link_info link{};  // the driver's figures as last fetched, for the statistics page
    int port = 0;          // the port they are of
    // The satellite shown: its profile, which the program entry owns and hands down
    // before anything is drawn. Which satellite the screen shows is the screen's own
    // state; what is shown of it is the profile's.
    sat_profile* sat = nullptr;
    // With several satellites (null with one, where everything stays as it was): the
    // shown satellite's counts for the statistics page, its name as the status line
    // gives it ("Quill- 3"), its configuration's name (for the dump and the report) and
    // the folder prefix of its files (its archives, dump and report).
    const stats_sat* sat_counts = nullptr;
    const char* sat_label = nullptr;
    const char* sat_config = nullptr;
    const char* sat_folder = nullptr;
};

extern view_state views;

// Whether the page shown is a telemetry page (0 to FIRST_STATUS_PAGE - 1) in VIEW_PAGES.
bool view_on_telemetry_page();
// Moves the selection on the telemetry page shown by one of the SEL_* moves: left and
// right by a slot, up and down by a row, Tab to the next slot that holds a channel; the
// first move selects the page's first slot that holds one (position 0 if none). Wraps
// within the page. Does not draw.
void view_select_move(int move);
// Back to the pages with no selection (a page key was pressed). Does not draw.
void view_show_pages();
// The channel the graph key shows: the selected slot's channel when it is analog, else
// the first analog channel of the page shown, else the first analog channel; -1 none.
int view_graph_channel();
// The analog channel before (step -1) or after (step 1) chan, wrapping; chan itself
// when it is the only one; -1 when there is none.
int view_step_channel(int chan, int step);
// The channel whose sample lies in position p (0-68) of telemetry page page, else -1.
int view_channel_at(int page, int p);
