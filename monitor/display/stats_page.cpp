// The link statistics page. Each row is a label in namecolor and a figure in valcolor,
// right-aligned to column 60, so that every figure can be read on a terminal of 60
// columns (a label of at most 30 characters from column 2, a figure of at most 29).
// What needs the operator's eye (a link down, a failed archive record, rejected frames)
// is in limcolor on limbkcolor, reverse video, bold and underlined in monochrome, as
// out-of-limit values are on the telemetry pages.
#include "monitor/display/stats_page.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "console/console.h"
#include "monitor/core/dates.h"
#include "monitor/core/messages.h"
#include "monitor/core/outputs.h"
#include "monitor/core/pass_state.h"
#include "monitor/core/settings.h"
#include "monitor/core/stats.h"
#include "monitor/display/pages.h"
#include "monitor/display/views.h"

namespace {

constexpr int LABEL_COL = 2;
constexpr int LABEL_WIDTH = 30;
constexpr int FIGURE_WIDTH = 29;
constexpr int MINUTE_WIDTH = 16;          // "hh:mm" of a minute
constexpr int MINUTE_FRAMES_WIDTH = 33;   // its frames, right-aligned to column 50
constexpr int MINUTE_PACKETS_WIDTH = 10;  // its packets, to column 60
// An age from this many seconds on is told in days, so that it fits the figure.
constexpr int64_t AGE_IN_DAYS_FROM = 1000000;

void figure_colours(bool marked)
{
    if (!marked) {
        con_set_text_colour(mon.valcolor);
        return;
    }
    if (mon.screen_mode == CON_MODE_MONO) {
        reverse_colours();
        con_set_attributes(CON_ATTR_BOLD | CON_ATTR_UNDERLINE);
        return;
    }
    con_set_text_colour(mon.limcolor);
    con_set_background(mon.limbkcolor);
}

// One row: the label, then the figure text right-aligned in FIGURE_WIDTH columns.
void stat_row(int row, const char* label, const char* figure, bool marked = false)
{
    char text[LABEL_WIDTH + 1];
    std::snprintf(text, sizeof text, "%-*.*s", LABEL_WIDTH, LABEL_WIDTH, label);
    con_set_position(row, LABEL_COL);
    con_set_text_colour(mon.namecolor);
    con_output_text(text);
    char fig[FIGURE_WIDTH + 1];
    std::snprintf(fig, sizeof fig, "%*.*s", FIGURE_WIDTH, FIGURE_WIDTH, figure);
    figure_colours(marked);
    con_output_text(fig);
    con_set_attributes(0);
    normal_colours();
}

void count_row(int row, const char* label, uint64_t n, bool marked = false)
{
    char fig[24];
    std::snprintf(fig, sizeof fig, "%" PRIu64, n);
    stat_row(row, label, fig, marked && n != 0);
}

void title_row(int row, const char* text)
{
    con_set_position(row, LABEL_COL);
    con_set_text_colour(mon.namecolor);
    con_output_text(text);
}

void link_rows(const com_link_info& link, const char* device, int64_t now)
{
    char fig[64];
    if (link.down) {
        char when[24];
        date_time_text(when, sizeof when, link.down_since != 0 ? link.down_since : now);
        std::snprintf(fig, sizeof fig, "down since %s", when);
    } else {
        std::snprintf(fig, sizeof fig, "up");
    }
    // The device in use, as the driver opened it (a default it chose included).
    char label[LABEL_WIDTH + 1] = "Link";
    if (device != nullptr && *device != '\0') {
        char text[CON_COLS * 4];
        std::snprintf(text, sizeof text, "Link %s", device);
        msg_fit(text, LABEL_WIDTH - 1, label);
    }
    stat_row(3, label, fig, link.down);
    count_row(4, "Link returns (reconnections)", link.returns);
}

void driver_rows(const com_link_info& link, int first)
{
    count_row(first, "Driver: overrun errors", link.overruns, true);
    count_row(first + 1, "Driver: parity errors", link.parity_errors, true);
    count_row(first + 2, "Driver: framing errors", link.framing_errors, true);
    count_row(first + 3, "Driver: receive ring overflows", link.ring_overflows, true);
}

constexpr int LAST_ROW = 24;
constexpr int MESSAGE_ROWS = 3;  // at most this many of the run's messages, the newest

// The first row the run's messages take (LAST_ROW + 1 when there are none).
int message_first_row()
{
    const int count = msg_kept_count();
    return LAST_ROW + 1 - (count < MESSAGE_ROWS ? count : MESSAGE_ROWS);
}

// The run's faults (start-up messages, archive failures), newest last, on the last rows
// of the page; returns the first row they take (LAST_ROW + 1 when there are none).
int message_rows()
{
    const int count = msg_kept_count();
    const int shown = count < MESSAGE_ROWS ? count : MESSAGE_ROWS;
    const int first = LAST_ROW + 1 - shown;
    for (int i = 0; i < shown; i++) {
        char fitted[CON_COLS + 1];
        msg_fit(msg_kept(count - shown + i), CON_COLS - LABEL_COL, fitted);
        char text[CON_COLS + 1];
        std::snprintf(text, sizeof text, "%-*s", CON_COLS - LABEL_COL, fitted);
        con_set_position(first + i, LABEL_COL);
        figure_colours(true);
        con_output_text(text);
        con_set_attributes(0);
        normal_colours();
    }
    return first;
}

// The station's outputs from row first, one row each: its name and queue, up (with its
// last delivery) or down since when; below a down one its last error and its time.
// Returns the row after them.
int output_rows(int first, int end)
{
    int row = first;
    const int n = out_count();
    for (int i = 0; i < n && row < end; i++) {
        const out_state o = out_get(i);
        char label[80], fig[64], when[24];
        std::snprintf(label, sizeof label, "%s, %llu queued", o.name, static_cast<unsigned long long>(o.queued));
        if (o.connected) {
            date_time_text(when, sizeof when, o.success_time);
            std::snprintf(fig, sizeof fig, "up, sent %s", when);
        } else if (o.down_since != 0) {
            date_time_text(when, sizeof when, o.down_since);
            std::snprintf(fig, sizeof fig, "down since %s", when);
        } else {
            std::snprintf(fig, sizeof fig, "nothing sent yet");
        }
        char fitted[LABEL_WIDTH + 1];
        msg_fit(label, LABEL_WIDTH - 1, fitted);
        stat_row(row++, fitted, fig, !o.connected && o.down_since != 0);
        if (o.connected || o.error[0] == '\0' || row >= end)
            continue;
        char text[OUT_TEXT_SIZE + 40];
        date_time_text(when, sizeof when, o.error_time);
        std::snprintf(text, sizeof text, "  %s: %s", when, o.error);
        char shown[CON_COLS + 1];
        msg_fit(text, LABEL_WIDTH + FIGURE_WIDTH, shown);
        con_set_position(row++, LABEL_COL);
        figure_colours(true);
        con_output_text(shown);
        con_set_attributes(0);
        normal_colours();
    }
    return row;
}

// The outputs, then the last five minutes, the present one first: "hh:mm" of each and
// its two counts; the oldest give way to the run's messages below them.
void minute_rows(int first, int64_t now, const char* frames, const char* packets)
{
    const int end = message_rows();
    first = output_rows(first, end);
    if (first >= end)
        return;
    char text[80];
    std::snprintf(text, sizeof text, "%-*s%*s%*s", MINUTE_WIDTH, "Per minute (UTC)",
                  MINUTE_FRAMES_WIDTH, frames, MINUTE_PACKETS_WIDTH, packets);
    title_row(first, text);
    for (int ago = 0; ago < STATS_MINUTES && first + 1 + ago < end; ago++) {
        const stats_minute m = stats_minute_ago(now, ago);
        const time_t when = static_cast<time_t>(m.minute * 60);
        std::tm tm{};
        char label[8] = "";
        if (m.minute >= 0 && gmtime_r(&when, &tm) != nullptr)
            std::snprintf(label, sizeof label, "%02d:%02d", tm.tm_hour, tm.tm_min);
        std::snprintf(text, sizeof text, "%-*s%*" PRIu64 "%*" PRIu64, MINUTE_WIDTH, label,
                      MINUTE_FRAMES_WIDTH, m.frames, MINUTE_PACKETS_WIDTH, m.packets);
        con_set_position(first + 1 + ago, LABEL_COL);
        con_set_text_colour(mon.valcolor);
        con_output_text(text);
    }
}

// The pass block: columns 62-80, right of the figures (which end at column 60), one
// block a satellite from row 2 down, each a title and rows of a label (namecolor) and a
// figure (valcolor) right-aligned to column 80. Out of a pass: the next AOS and its
// highest elevation; in one: elevation, azimuth, Doppler, sunlight and LOS; in both the
// age of the elements, with a marked warning when they are older than 14 days. A block
// that does not fit above the run's messages is left out whole.
constexpr int PASS_COL = 62;
constexpr int PASS_WIDTH = CON_COLS - PASS_COL + 1;  // 19
constexpr int PASS_LABEL_WIDTH = 9;
constexpr double OLD_ELEMENTS_DAYS = 14.0;

void pass_text(int row, const char* text, bool marked)
{
    char field[PASS_WIDTH + 1];
    std::snprintf(field, sizeof field, "%-*.*s", PASS_WIDTH, PASS_WIDTH, text);
    con_set_position(row, PASS_COL);
    if (marked)
        figure_colours(true);
    else
        con_set_text_colour(mon.namecolor);
    con_output_text(field);
    con_set_attributes(0);
    normal_colours();
}

// A figure alone on its row, right-aligned to column 80.
void pass_value(int row, const char* figure)
{
    char field[PASS_WIDTH + 1];
    std::snprintf(field, sizeof field, "%*.*s", PASS_WIDTH, PASS_WIDTH, figure);
    con_set_position(row, PASS_COL);
    con_set_text_colour(mon.valcolor);
    con_output_text(field);
    normal_colours();
}

void pass_row(int row, const char* label, const char* figure)
{
    char text[PASS_LABEL_WIDTH + 1];
    std::snprintf(text, sizeof text, "%-*.*s", PASS_LABEL_WIDTH, PASS_LABEL_WIDTH, label);
    con_set_position(row, PASS_COL);
    con_set_text_colour(mon.namecolor);
    con_output_text(text);
    char fig[PASS_WIDTH - PASS_LABEL_WIDTH + 1];
    std::snprintf(fig, sizeof fig, "%*.*s", PASS_WIDTH - PASS_LABEL_WIDTH,
                  PASS_WIDTH - PASS_LABEL_WIDTH, figure);
    con_set_text_colour(mon.valcolor);
    con_output_text(fig);
    normal_colours();
}

// The rows of one satellite's block (the title included).
int pass_block_rows(const pst_entry& e, double now)
{
    const bool old = now - e.epoch > OLD_ELEMENTS_DAYS * 86400.0;
    return (e.in_pass ? 7 : 5) + (old ? 1 : 0);
}

void pass_block(int row, const pst_entry& e, double now)
{
    char text[80], fig[32];
    std::snprintf(text, sizeof text, "%s%s", e.name, e.in_pass ? " in pass" : "");
    pass_text(row++, text, false);
    if (e.in_pass) {
        std::snprintf(fig, sizeof fig, "%.1f deg", e.elevation);
        pass_row(row++, "Elevation", fig);
        std::snprintf(fig, sizeof fig, "%.1f deg", e.azimuth);
        pass_row(row++, "Azimuth", fig);
        if (e.has_doppler)
            std::snprintf(fig, sizeof fig, "%+.0f Hz", e.doppler);
        else
            std::snprintf(fig, sizeof fig, "-");
        pass_row(row++, "Doppler", fig);
        pass_row(row++, "Sunlit", e.sunlit ? "yes" : "no");
        const time_t los = static_cast<time_t>(std::floor(e.los));
        std::tm tm{};
        gmtime_r(&los, &tm);
        std::snprintf(fig, sizeof fig, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        pass_row(row++, "LOS (UTC)", fig);
    } else {
        pass_text(row++, "Next AOS (UTC)", false);
        if (e.next_aos > 0) {
            char when[24];
            date_time_text(when, sizeof when, static_cast<int64_t>(std::floor(e.next_aos)));
            pass_value(row++, when);
            std::snprintf(fig, sizeof fig, "%.1f deg", e.next_max_elevation);
            pass_row(row++, "Max elev", fig);
        } else {
            pass_value(row++, "none");
            pass_row(row++, "Max elev", "-");
        }
    }
    const double age = (now - e.epoch) / 86400.0;
    std::snprintf(fig, sizeof fig, std::fabs(age) < 1000 ? "%.1f d" : "%.0f d", age);
    pass_row(row++, "Elements", fig);
    if (age > OLD_ELEMENTS_DAYS)
        pass_text(row, "ELEMENTS OLD", true);
}

// Every satellite's block, from row 2 down, a blank row between two, above row end.
void pass_blocks(int end, int64_t now)
{
    int row = 2;
    const int n = pst_count();
    for (int i = 0; i < n; i++) {
        const pst_entry e = pst_get(i);
        const int rows = pass_block_rows(e, static_cast<double>(now));
        if (row + rows > end)
            return;
        pass_block(row, e, static_cast<double>(now));
        row += rows + 1;
    }
}

}  // namespace

void draw_stats_page(const com_link_info& link, const char* device, int64_t now)
{
    title_row(2, stats.vlsi_mode ? "Link statistics: VLSI serial link"
                                 : "Link statistics: KISS/AX.25 link");
    link_rows(link, device, now);
    if (stats.vlsi_mode) {
        count_row(5, "Bytes received", stats.bytes);
        count_row(6, "VLSI frames found", stats.vlsi_frames);
        count_row(7, "Frames failing the check", stats.vlsi_bad, true);
        count_row(8, "Repeats dropped", stats.vlsi_repeats);
        count_row(9, "Samples", stats.vlsi_samples);
        driver_rows(link, 10);
        count_row(14, "Archive records written", stats.archive_written);
        count_row(15, "Archive records failed", stats.archive_failed, true);
        minute_rows(17, now, "frames", "samples");
        pass_blocks(message_first_row(), now);
        return;
    }
    count_row(5, "Bytes received", stats.bytes);
    count_row(6, "KISS frames", stats.kiss_frames);
    count_row(7, "Telemetry packets accepted", stats.packets);
    count_row(8, "Rejected: not UI/address/PID", stats.rejects[REJECT_FOREIGN], true);
    count_row(9, "Rejected: packet check failed", stats.rejects[REJECT_CHECK], true);
    count_row(10, "Rejected: too short", stats.rejects[REJECT_SHORT], true);
    count_row(11, "Rejected: too long", stats.rejects[REJECT_LONG], true);
    count_row(12, "Rejected: bad escape", stats.rejects[REJECT_ESCAPE], true);
    driver_rows(link, 13);
    // With several satellites the rows below are the shown satellite's, under a row of
    // its packets; the minutes stay the link's.
    const stats_sat link_counts{stats.packets, stats.archive_written, stats.archive_failed,
                                stats.last_accepted};
    const stats_sat& c = views.sat_counts != nullptr ? *views.sat_counts : link_counts;
    int row = 17;
    if (views.sat_counts != nullptr) {
        char label[48];
        std::snprintf(label, sizeof label, "%s: packets accepted", views.sat_label);
        count_row(row++, label, c.packets);
    }
    count_row(row++, "Archive records written", c.archive_written);
    count_row(row++, "Archive records failed", c.archive_failed, true);
    char fig[64] = "none";
    if (c.last_accepted != 0) {
        char when[24];
        date_time_text(when, sizeof when, c.last_accepted);
        const int64_t age = now >= c.last_accepted ? now - c.last_accepted : 0;
        if (age < AGE_IN_DAYS_FROM)
            std::snprintf(fig, sizeof fig, "%s, %" PRId64 " s ago", when, age);
        else
            std::snprintf(fig, sizeof fig, "%s, %" PRId64 " d ago", when, age / 86400);
    }
    stat_row(row++, "Last packet accepted (UTC)", fig);
    // The rows end at 24: the oldest of the five minutes gives way here, as it does to
    // the run's messages.
    minute_rows(row, now, "frames", "packets");
    pass_blocks(message_first_row(), now);
}
