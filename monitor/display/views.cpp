// The view state of the page window and the selection moves.
#include "monitor/display/views.h"

#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "monitor/display/pages.h"

// Holds the view state shared by the page window and finds the channel under a page position. Tab,
// the first selection and the graph's choice of channel rest on that lookup, which reads the
// profile through views.sat, so that pointer must be set before they run.
view_state views;

bool view_on_telemetry_page()
{
    return views.view == VIEW_PAGES && mon.page >= 0 && mon.page < FIRST_STATUS_PAGE;
}

int view_channel_at(int page, int p)
{
    const sat_profile& sat = *views.sat;
    const int s = page * SLOTS_PER_PAGE + p;
    for (int c = 0; c < MAX_NCHANS; c++) {
        const tlm_channel& ch = sat.chan[c];
        // A channel covers nsamples consecutive slots, numbered across pages: with 69 positions a
        // page, slot 70 with two samples answers at positions 1 and 2 of page 1.
        if (ch.type != CHAN_UNDEFINED && ch.nsamples >= 1 && ch.slot >= 0 && s >= ch.slot &&
            s < ch.slot + ch.nsamples)
            return c;
    }
    return -1;
}

// The first position from p + 1 on (wrapping, p itself last) that holds a channel; -1
// when none does.
static int next_occupied(int p)
{
    for (int i = 1; i <= SLOTS_PER_PAGE; i++) {
        const int q = (p + i) % SLOTS_PER_PAGE;
        if (view_channel_at(mon.page, q) >= 0)
            return q;
    }
    return -1;
}

void view_select_move(int move)
{
    if (views.selected < 0 || views.selected >= SLOTS_PER_PAGE) {
        // Starting from the last position makes the search begin at 0.
        const int first = next_occupied(SLOTS_PER_PAGE - 1);
        views.selected = first >= 0 ? first : 0;
        return;
    }
    int p = views.selected;
    switch (move) {
    case SEL_LEFT: p += SLOTS_PER_PAGE - 1; break;
    case SEL_RIGHT: p += 1; break;
    // A page less one row steps back without going negative: 1 + 66 = 67, the same column in the
    // last row.
    case SEL_UP: p += SLOTS_PER_PAGE - 3; break;
    case SEL_DOWN: p += 3; break;
    default: {
        const int q = next_occupied(p);
        p = q >= 0 ? q : p;
    }
    }
    views.selected = p % SLOTS_PER_PAGE;
}

void view_show_pages()
{
    views.view = VIEW_PAGES;
    views.selected = -1;
}

// Takes the -1 of a failed lookup as not analog.
static bool analog(int c)
{
    const sat_profile& sat = *views.sat;
    return c >= 0 && c < MAX_NCHANS && sat.chan[c].type == CHAN_ANALOG && sat.chan[c].nsamples >= 1;
}

int view_graph_channel()
{
    if (views.view == VIEW_PAGES && views.selected >= 0) {
        const int c = view_channel_at(mon.page, views.selected);
        if (analog(c))
            return c;
    }
    if (mon.page >= 0 && mon.page < FIRST_STATUS_PAGE) {
        for (int p = 0; p < SLOTS_PER_PAGE; p++) {
            const int c = view_channel_at(mon.page, p);
            if (analog(c))
                return c;
        }
    }
    for (int c = 0; c < MAX_NCHANS; c++)
        if (analog(c))
            return c;
    return -1;
}

int view_step_channel(int chan, int step)
{
    for (int i = 1; i <= MAX_NCHANS; i++) {
        // A negative dividend leaves a negative remainder, hence the second reduction: channel 0
        // with step -1 gives MAX_NCHANS - 1.
        const int c = ((chan + step * i) % MAX_NCHANS + MAX_NCHANS) % MAX_NCHANS;
        if (analog(c))
            return c;
    }
    return -1;
}
