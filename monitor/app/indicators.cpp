// Row 25 after the status line: the indicators (LINK DOWN while the port's device or
// peer is away, ARCHIVE ERR while archive records fail) and the message line, where each
// of the run's messages shows for ten seconds. They live in the free columns after the
// status line's text, so no field of the heading or of the status line moves; a message
// too long for them clears the row while it shows (no piece of the status line is left
// before it) and ends at column 80 with the indicator.
#include "monitor/app/monitor.h"

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "monitor/app/sats.h"
#include "console/console.h"
#include "monitor/core/messages.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"
#include "monitor/packets/packets.h"
#include "serial/serial.h"

namespace {

struct row25_state {
    char status_text[CON_COLS + 1] = "";  // the status line as drawn
    int first_col = CON_COLS + 1;         // the first free column of row 25
    bool link_watched = true;             // false in raw playback, whose "link" is a file
    bool drawn = false;                   // whether row 25's end was drawn since the reset
    const char* shown_indicator = nullptr;
    char shown_message[MSG_TEXT_SIZE] = "";
    bool archive_told = false;            // the present archive failure was told
    bool screen_set = false;              // the screen was set up (the reset came)
};
row25_state row25;

int64_t monotonic_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The limit colour; monochrome has none, so there it is reverse video.
void limit_colours()
{
    if (mon.screen_mode == CON_MODE_MONO) {
        reverse_colours();
    } else {
        con_set_text_colour(mon.limcolor);
        con_set_background(mon.limbkcolor);
    }
}

// Writes n characters of text (blanks past its end) from column col of row 25.
void put_field(int col, const char* text, int n)
{
    char field[CON_COLS + 1];
    const int len = static_cast<int>(std::strlen(text));
    for (int i = 0; i < n; i++)
        field[i] = i < len ? text[i] : ' ';
    field[n] = '\0';
    con_set_position(CON_ROWS, col);
    con_output_text(field);
}

// Draws row 25 from the status line's text: message and indicator after it, or, when
// they do not fit after it, on a cleared row, ending at column 80.
void draw_row(const char* indicator, const char* message)
{
    const int ind_len = static_cast<int>(std::strlen(indicator));
    const int sep = *indicator != '\0' && *message != '\0' ? 1 : 0;
    char fitted[CON_COLS + 1];
    msg_fit(message, CON_COLS - ind_len - sep, fitted);
    message = fitted;
    const int msg_len = static_cast<int>(std::strlen(message));
    const int width = msg_len + sep + ind_len;
    int start = row25.first_col;
    if (start + width - 1 > CON_COLS)
        start = CON_COLS - width + 1;
    // A terminal too small for row 25 shows on its last line what stands after the
    // status line, a message over its end included.
    con_set_notice_field(CON_ROWS, start < row25.first_col ? start : row25.first_col, CON_COLS);
    con_set_window(1, 1, CON_ROWS, CON_COLS);
    reverse_colours();
    put_field(1, row25.status_text, CON_COLS);
    if (msg_len > 0 && start < row25.first_col) {
        normal_colours();
        put_field(1, "", start - 1);
    }
    if (msg_len > 0) {
        normal_colours();
        put_field(start, message, msg_len);
    }
    if (ind_len > 0) {
        limit_colours();
        put_field(start + msg_len + sep, indicator, ind_len);
    }
    con_set_window(1, 1, CON_ROWS - 1, CON_COLS);
    normal_colours();
}

// Tells an archive failure once, when it begins: on the message line, kept for the
// statistics page, and in the log.
void tell_archive_failure()
{
    const bool failing = mon.archiving && msat_archive_failing();
    if (!failing) {
        row25.archive_told = false;
        return;
    }
    if (row25.archive_told)
        return;
    row25.archive_told = true;
    char text[MSG_TEXT_SIZE];
    std::snprintf(text, sizeof text, "Archive record not written: %s", msat_archive_error());
    mon_tell(text, MSG_KEEP);
}

}  // namespace

void mon_indicators_reset(const char* status, bool watch_link)
{
    std::snprintf(row25.status_text, sizeof row25.status_text, "%s", status);
    row25.first_col = static_cast<int>(std::strlen(row25.status_text)) + 1;
    row25.link_watched = watch_link;
    row25.screen_set = true;
    con_set_notice_field(CON_ROWS, row25.first_col, CON_COLS);
    row25.drawn = false;
    row25.shown_indicator = nullptr;
    row25.shown_message[0] = '\0';
}

void mon_tell(const char* text, int how)
{
    msg_post(text, how);
    if (!(how & (MSG_KEEP | MSG_LOG)))
        return;
    // Standard error that is the screen's terminal would be painted over the page: the
    // screen shows the message there.
    if (row25.screen_set && isatty(STDERR_FILENO) && tcgetsid(STDERR_FILENO) != -1)
        return;
    std::fprintf(stderr, "%s\n", text);
}

void mon_show_indicators(int port)
{
    tell_archive_failure();
    // One field for both indicators: the link, which stops all reception, comes first;
    // ARCHIVE ERR shows while the link is up.
    const char* indicator = "";
    if (row25.link_watched && port >= 0 && com_link_lost(port) != 0)
        indicator = "LINK DOWN";
    else if (mon.archiving && msat_archive_failing())
        indicator = "ARCHIVE ERR";
    const char* message = msg_line_busy() ? msg_line_text(monotonic_ms()) : nullptr;
    if (message == nullptr)
        message = "";
    if (row25.drawn && indicator == row25.shown_indicator && std::strcmp(message, row25.shown_message) == 0)
        return;
    row25.drawn = true;
    row25.shown_indicator = indicator;
    std::snprintf(row25.shown_message, sizeof row25.shown_message, "%s", message);
    draw_row(indicator, message);
}

int mon_indicators_wait_ms()
{
    return msg_line_busy() ? msg_line_wait_ms(monotonic_ms()) : -1;
}
