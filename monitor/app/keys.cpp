// The single-key commands of orb5mon and its help screen.
#include "monitor/app/monitor.h"
#include "monitor/app/sats.h"
#include "monitor/app/views.h"

#include <cstdio>

#include "console/console.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"
#include "monitor/display/report.h"

namespace {

constexpr int KEY_TAB = 9;

// One step of a colour: the remainder keeps the sign of the value (15 -> 0, -3 -> -2).
int16_t colour_step(int16_t colour)
{
    return static_cast<int16_t>((colour + 1) % 16);
}

}  // namespace

int16_t dispatch_key(int port)
{
    // The help screen stays up until a key: that key (both codes of a key without a
    // character code, or the blank of an ended input) ends it and is no command.
    if (views.view == VIEW_HELP && mon_key_due()) {
        if (con_read_key() == 0 && con_key_waiting())
            con_read_key();
        view_end_help(port);
        return 1;
    }
    int key = con_key_waiting() ? con_read_key() : 'q';
    // A key without a character code: its scan code may be a view key; else it is taken
    // like a typed character.
    // Its two codes come together; a few milliseconds are allowed for the second, as a
    // key from a non-terminal input is seen one look at a time (PgDn gives 0 alone).
    if (key == 0) {
        for (int i = 0; i < 5 && !con_key_waiting(); ++i)
            mon_idle_wait(1);
    }
    if (key == 0 && con_key_waiting()) {
        key = con_read_key();
        if (int16_t r = view_scan_key(key, port); r >= 0)
            return r;
    }
    if (key >= '0' && key <= '9') {
        view_show_pages();
        mon.page = static_cast<int16_t>(key - '0');
        redraw();
        return 1;
    }
    if (key >= 'A' && key <= 'Z')
        key = key - 'A' + 'a';
    // With several satellites Tab shows the next one (the cursor keys still select a
    // slot); with one it keeps its meaning on the telemetry pages.
    if (key == KEY_TAB && msat_several()) {
        mon_show_satellite((msats.shown + 1) % msats.count);
        return 1;
    }
    if (int16_t r = view_key(key, port); r >= 0)
        return r;
    switch (key) {
    case 'q':
    case 'x':
        quit_monitor(port);
    case 'n': mon.namecolor = colour_step(mon.namecolor); break;
    case '#': mon.valcolor = colour_step(mon.valcolor); break;
    case ')': mon.color0 = colour_step(mon.color0); break;
    case '!': mon.color1 = colour_step(mon.color1); break;
    case 'h':
    case '?': show_help(); return 1;
    case 's':
        view_show_pages();
        mon.page = FIRST_STATUS_PAGE;
        break;
    case 'd': filesave(); return 1;
    case 'w': write_report(); return 1;
    default: return 0;
    }
    redraw();
    return 1;
}

void show_help()
{
    view_begin_help();
    con_clear_window();
    con_set_position(1, 1);
    con_set_text_colour(7);
    char line[96];
    con_output_text("All commands single keystroke with no <enter>.\n");
    con_output_text("0, 1, 2, 3 ,4                 Select telemetry display page\n");
    con_output_text("S or 5, 6, 7                  Select status display pages\n");
    con_output_text("Keys to change display color.\n");
    con_output_text("       (present value)\n");
    std::snprintf(line, sizeof line,
                  "n      (namecolor=%2d)         Selects color for channel names.\n", mon.namecolor);
    con_output_text(line);
    std::snprintf(line, sizeof line,
                  "#      (valcolor =%2d)         Selects color for channel values.\n", mon.valcolor);
    con_output_text(line);
    std::snprintf(line, sizeof line,
                  ")      (0color   =%2d)         Selects color for 0 status bits.\n", mon.color0);
    con_output_text(line);
    std::snprintf(line, sizeof line,
                  "!      (1color   =%2d)         Selects color for 1 status bits.\n\n", mon.color1);
    con_output_text(line);
    con_output_text("d [Dump]                 Dumps to the log file immediately.\n");
    con_output_text("w [Write]                Writes printable config file.\n");
    con_output_text("\nq                             QUIT\n");
    con_output_text("\n\n\nAny key to continue...\n");
    // The view keys: f and g in two of the three blank rows above "Any key to
    // continue...", the last of them kept blank; the selection keys below it.
    con_set_position(15, 1);
    con_output_text("f                             Link statistics page\n");
    con_output_text("g                             History graph of the selected channel\n");
    con_set_position(20, 1);
    if (!msat_several()) {
        con_output_text("Cursor keys, Tab              Select a slot on a telemetry page\n");
        con_output_text("Left, Right on the graph      Previous, next channel (Esc returns)\n");
        return;
    }
    con_output_text("Cursor keys                   Select a slot on a telemetry page\n");
    con_output_text("Left, Right on the graph      Previous, next channel (Esc returns)\n");
    std::snprintf(line, sizeof line, "Tab                           Next satellite (%d of %d shown)\n",
                  msats.shown + 1, msats.count);
    con_output_text(line);
}
