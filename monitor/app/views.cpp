// The view keys and the refresh of the statistics page and the graph.
#include "monitor/app/views.h"

#include <chrono>
#include <ctime>

#include "monitor/core/history.h"
#include "monitor/core/stats.h"
#include "monitor/display/pages.h"
#include "serial/serial.h"

namespace {

constexpr int KEY_TAB = 9;
constexpr int KEY_ESC = 27;
constexpr int SCAN_UP = 72;
constexpr int SCAN_DOWN = 80;
constexpr int SCAN_LEFT = 75;
constexpr int SCAN_RIGHT = 77;
constexpr auto REFRESH_INTERVAL = std::chrono::milliseconds(200);

// The last redraw of the one screen: when, the state's change mark then, its second.
struct redraw_state {
    // The steady clock keeps the refresh interval right when the system time is set; last_second
    // holds calendar time instead, as it is compared only for being a different second.
    std::chrono::steady_clock::time_point last_refresh{};
    uint64_t last_mark = 0;
    int64_t last_second = 0;
};
redraw_state rd;

// A number that changes whenever something the view page shows changed.
uint64_t change_mark(const com_link_info& link)
{
    // The graph's mark depends on its one channel alone, so link traffic by itself does not redraw
    // it. Without a satellite the mark stays 0 and only a forced refresh draws.
    if (views.view == VIEW_GRAPH) {
        return views.sat != nullptr ? hist_written(*views.sat, views.graph_chan) : 0;
    }
    uint64_t mark = stats.bytes + stats.kiss_frames + stats.packets + stats.archive_written +
                    stats.archive_failed + stats.vlsi_frames + stats.vlsi_samples;
    mark += link.overruns + link.parity_errors + link.framing_errors + link.ring_overflows +
            link.returns + (link.down ? 1u : 0u);
    return mark;
}

// The view, and for a graph its channel, must be set before change_mark reads them. Noting mark,
// second and time here makes the next view_refresh compare with what was just drawn.
void show(int view, int port)
{
    views.view = view;
    views.port = port;
    views.link = com_link_status(port);
    rd.last_mark = change_mark(views.link);
    rd.last_second = static_cast<int64_t>(std::time(nullptr));
    rd.last_refresh = std::chrono::steady_clock::now();
    redraw();
}

}  // namespace

int16_t view_key(int key, int port)
{
    switch (key) {
    case 'f':
        show(VIEW_STATS, port);
        return 1;
    case 'g': {
        // A graph already up keeps its channel; a negative channel leaves the present view
        // untouched.
        const int c = views.view == VIEW_GRAPH ? views.graph_chan : view_graph_channel();
        if (c < 0)
            return -1;
        views.graph_chan = c;
        show(VIEW_GRAPH, port);
        return 1;
    }
    case KEY_ESC:
        if (views.view == VIEW_PAGES)
            return -1;
        // The pages are not refreshed by timer, so a plain redraw does and no mark is noted.
        views.view = VIEW_PAGES;
        redraw();
        return 1;
    case KEY_TAB:
        if (!view_on_telemetry_page())
            return -1;
        view_select_move(SEL_TAB);
        redraw();
        return 1;
    default: return -1;
    }
}

int16_t view_scan_key(int scan, int port)
{
    if (views.view == VIEW_GRAPH) {
        if (scan == SCAN_LEFT || scan == SCAN_RIGHT) {
            const int c = view_step_channel(views.graph_chan, scan == SCAN_LEFT ? -1 : 1);
            if (c >= 0)
                views.graph_chan = c;
            show(VIEW_GRAPH, port);
            return 1;
        }
        // Up and down count as taken on the graph, though they change nothing.
        return scan == SCAN_UP || scan == SCAN_DOWN ? 1 : -1;
    }
    if (!view_on_telemetry_page())
        return -1;
    int move;
    switch (scan) {
    case SCAN_UP: move = SEL_UP; break;
    case SCAN_DOWN: move = SEL_DOWN; break;
    case SCAN_LEFT: move = SEL_LEFT; break;
    case SCAN_RIGHT: move = SEL_RIGHT; break;
    default: return -1;
    }
    view_select_move(move);
    redraw();
    return 1;
}

void view_begin_help()
{
    // A second call while help is up must not store VIEW_HELP as the view to return to.
    if (views.view != VIEW_HELP) {
        views.under_help = views.view;
        views.view = VIEW_HELP;
    }
}

void view_end_help(int port)
{
    const int under = views.under_help;
    views.under_help = VIEW_PAGES;
    // These two views go through show, which reads the link again, as counts may have moved under
    // the help screen.
    if (under == VIEW_STATS || under == VIEW_GRAPH) {
        show(under, port);
        return;
    }
    views.view = VIEW_PAGES;
    redraw();
}

int view_wait_ms()
{
    if (views.view == VIEW_PAGES || views.view == VIEW_HELP)
        return -1;
    const auto left = REFRESH_INTERVAL - (std::chrono::steady_clock::now() - rd.last_refresh);
    // Rounded up so that the wait does not end early: 130.4 ms after a refresh 69.6 ms are left,
    // giving 70; after 69 view_refresh would still find the interval unfinished. An overdue
    // refresh gives 1, keeping clear of the -1 above.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms < 1 ? 1 : static_cast<int>(ms);
}

void view_refresh(int port, bool force)
{
    // The help screen stays as drawn until its key.
    if (views.view == VIEW_PAGES || views.view == VIEW_HELP)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - rd.last_refresh < REFRESH_INTERVAL)
        return;
    const com_link_info link = com_link_status(port);
    const uint64_t mark = change_mark(link);
    const int64_t second = static_cast<int64_t>(std::time(nullptr));
    // The statistics page is also redrawn when the second changes, even with every counter still.
    const bool ticking = views.view == VIEW_STATS && second != rd.last_second;
    if (!force && mark == rd.last_mark && !ticking)
        return;
    // The page gets the same link reading the mark was made from, so a later change still shows as
    // a difference.
    views.link = link;
    views.port = port;
    rd.last_mark = mark;
    rd.last_second = second;
    rd.last_refresh = now;
    redraw();
}
