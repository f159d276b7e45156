// The indicators at the end of row 25: LINK DOWN while the port's device or peer is
// away, ARCHIVE ERR while archive records fail. They live in the free columns after the
// status line's text, so no field of the heading or of the status line moves.
#include "monitor/app/monitor.h"

#include <cstring>

#include "console/console.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"
#include "monitor/packets/packets.h"
#include "serial/serial.h"

namespace {

int first_col = CON_COLS + 1;   // the first free column of row 25
bool link_watched = true;       // false in raw playback, whose "link" is a file
const char* shown = nullptr;    // the text on the row now; nullptr: none drawn yet

}  // namespace

void mon_indicators_reset(int status_length, bool watch_link)
{
    first_col = status_length + 1;
    link_watched = watch_link;
    shown = nullptr;
    // A terminal too small for row 25 shows the field on its last line.
    con_set_notice_field(CON_ROWS, first_col, CON_COLS);
}

void mon_show_indicators(int port)
{
    // One field for both: the two texts and a blank between them are wider than the
    // columns the status line leaves free, so the link, which stops all reception,
    // comes first; ARCHIVE ERR shows while the link is up.
    const char* text = "";
    if (link_watched && port >= 0 && com_link_lost(port) != 0)
        text = "LINK DOWN";
    else if (mon.archiving && archive_write_failing() != 0)
        text = "ARCHIVE ERR";
    if (text == shown || first_col > CON_COLS)
        return;
    shown = text;
    const int width = CON_COLS - first_col + 1;
    char field[CON_COLS + 1];
    std::memset(field, ' ', static_cast<size_t>(width));
    field[width] = '\0';
    con_set_window(1, 1, CON_ROWS, CON_COLS);
    reverse_colours();
    con_set_position(CON_ROWS, first_col);
    con_output_text(field);
    if (*text != '\0') {
        // The limit colour; monochrome has none, so there it is reverse video.
        if (mon.screen_mode == CON_MODE_MONO) {
            reverse_colours();
        } else {
            con_set_text_colour(mon.limcolor);
            con_set_background(mon.limbkcolor);
        }
        std::strncpy(field, text, static_cast<size_t>(width));
        field[width] = '\0';
        con_set_position(CON_ROWS, first_col);
        con_output_text(field);
    }
    con_set_window(1, 1, CON_ROWS - 1, CON_COLS);
    normal_colours();
}
