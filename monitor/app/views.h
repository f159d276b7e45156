// The keys of the statistics page, the graph and the slot selection, and the refresh of
// those pages while frames arrive. Called by dispatch_key and the receive loops.
#pragma once

#include <cstdint>

#include "monitor/display/views.h"

// Carries out key (a typed character, upper case already lowered) when it is one of the
// view keys: f the statistics page, g the graph, Esc back from them, Tab the next slot
// on a telemetry page. Returns 1 when it was (the page is redrawn), -1 when it is none.
int16_t view_key(int key, int port);
// The same for the scan code of a key without a character code: the cursor keys move
// the selection on a telemetry page, Left and Right step the graph's channel. -1 when
// the key is none of these there, so that the scan code is taken like a typed character.
int16_t view_scan_key(int scan, int port);
// The help screen goes up over the view shown (nothing is drawn; show_help draws it).
void view_begin_help();
// The help screen's key came: the view under it comes back, drawn whole with the
// newest values (the statistics page with the driver's figures of port fetched now).
void view_end_help(int port);
// Draws the statistics page or the graph again when what it shows changed (or, for the
// statistics page, the clock's second) and 200 ms have passed since it was drawn, or at
// once with force. Fetches the driver's link figures of port first.
void view_refresh(int port, bool force);
// How long a loop may sleep while a view page is shown: until its next refresh may be
// due (a change waits at most 200 ms, the statistics page's age ticks every second).
// -1 (no limit) on the telemetry and status pages and the help screen, which need no
// timer.
int view_wait_ms();
// What the loops call after each frame and before sleeping: nothing unless the
// statistics page or the graph is shown.
inline void view_tick(int port, bool force = false)
{
    if (views.view != VIEW_PAGES)
        view_refresh(port, force);
}
