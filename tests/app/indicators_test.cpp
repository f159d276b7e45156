// Row 25 after the status line: LINK DOWN while the port's device is away, ARCHIVE ERR
// while archive records fail, in the limit colour (reverse video in monochrome), and the
// message line before them in the normal colours: after the status line when it fits,
// on a cleared row ending at column 80 when it does not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/test_sat.h"
#include "console/console.h"
#include "sat/sat_profile.h"
#include "monitor/app/monitor.h"
#include "monitor/core/messages.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "monitor/packets/packets.h"
#include "serial/serial.h"
#include "support/ports.h"
#include "support/run.h"
#include "support/screen.h"
#include "tools/frames.h"

namespace {

const std::string STATUS = "orb5mon  | 9600 baud | com1 | Quill- 3 | PCE  | ARCHIVE ON  | ";

// Row 25 as text, then a letter per column for its colours: r the status line's reverse
// (0 on 7), n the normal colours (7 on 0), L the limit colour (4 on 15), ? anything else.
void print_row25()
{
    std::string colours;
    for (int col = 1; col <= CON_COLS; ++col) {
        con_cell c = con_cell_at(25, col);
        colours += c.fg == 0 && c.bg == 7    ? 'r'
                   : c.fg == 7 && c.bg == 0  ? 'n'
                   : c.fg == 4 && c.bg == 15 ? 'L'
                                             : '?';
    }
    std::printf("%s|\n%s|\n", row_text(25).c_str(), colours.c_str());
}

// Row 25 with message (normal colours, already cut to fit) and indicator (colour) after
// the status line, or, when they do not fit after it, ending at column 80 on a row
// cleared before them (blanks in the normal colours: no piece of the status line).
std::string row25(const std::string& indicator, char colour, std::string message = "")
{
    const std::string sep = !message.empty() && !indicator.empty() ? " " : "";
    const std::string right = message + sep + indicator;
    const size_t start = std::min(STATUS.size(), CON_COLS - right.size());
    const bool cleared = !message.empty() && start < STATUS.size();
    std::string text = (cleared ? blanks(CON_COLS) : pad(STATUS, CON_COLS)).replace(start, right.size(), right);
    std::string colours(CON_COLS, 'r');
    if (cleared)
        colours.replace(0, start, start, 'n');
    colours.replace(start, message.size(), message.size(), 'n');
    colours.replace(start + message.size() + sep.size(), indicator.size(), indicator.size(), colour);
    return text + "|\n" + colours + "|\n";
}

// In a child without a terminal (monochrome): the link of a pseudo-terminal that is
// closed, archive records into a folder that does not exist and then does (the
// field is cleared again); in colour
// (the mode set by hand after the screen came up) the same texts in the limit colour.
TEST(Indicators, LinkDownAndArchiveErrOnRow25)
{
    temp_dir dir;
    for (bool colour : {false, true}) {
        run_result r = run_in_child([&] {
            alarm(10);
            int master = pty_for_com1();
            if (com_configure(0, 9600, 7) != 0)
                _exit(96);
            mon_cmdline cmd;
            cmd.speed = 9600;
            mon.archiving = true;
            set_up_screen(cmd);
            if (colour) {
                mon.screen_mode = CON_MODE_COLOUR;
                mon.namecolor = 7;
                mon.bkcolor = 0;
                mon.limcolor = 4;
                mon.limbkcolor = 15;
            }
            mon_show_indicators(0);
            print_row25();

            std::string missing = dir.file(colour ? "c" : "m");
            set_data_dir("", missing.c_str());
            std::vector<uint8_t> p = frame_packet(675266476, std::vector<uint16_t>{0x2001, 5});
            archive_packet(test_sat(), p.data(), static_cast<int16_t>(p.size()), 675266476);
            mon_show_indicators(0);
            print_row25();
            msg_reset();  // the message's ten seconds are over

            std::string made = "mkdir " + missing;
            if (std::system(made.c_str()) != 0)
                _exit(94);
            archive_packet(test_sat(), p.data(), static_cast<int16_t>(p.size()), 675266477);
            mon_show_indicators(0);
            print_row25();

            // Two messages too long for the room after the status line, the second
            // shorter: each on a cleared row, nothing left of the status line or of the
            // message before.
            msg_post("orb5mon: KISS server on 127.0.0.1:8002 not started: Address already in use", MSG_NOW);
            mon_show_indicators(0);
            print_row25();
            msg_reset();
            msg_post("Snapshot not written: /data/spool.tlm: No space left", MSG_NOW);
            mon_show_indicators(0);
            print_row25();
            msg_reset();

            close(master);
            if (!eventually([] { return com_link_lost(0) != 0; }))
                _exit(95);
            mon_show_indicators(0);
            print_row25();
            com_close(0);
        });
        char lim = colour ? 'L' : 'r';
        EXPECT_EQ(r.status, 0) << colour;
        const std::string told = "Archive record not written: " + dir.file(colour ? "c" : "m") +
                                 "/91052614.tp: No such file or directory";
        // Too long for the 68 columns left beside ARCHIVE ERR: its first 21 characters,
        // "..." and its last 44, so that the reason stays.
        ASSERT_GT(told.size(), 68u);
        const std::string fitted = told.substr(0, 21) + "..." + told.substr(told.size() - 44);
        EXPECT_EQ(r.out, row25("", 'r') + row25("ARCHIVE ERR", lim, fitted) + row25("", 'r') +
                             blanks(6) + "orb5mon: KISS server on 127.0.0.1:8002 not started: Address already in use|\n" +
                             std::string(80, 'n') + "|\n" + blanks(28) +
                             "Snapshot not written: /data/spool.tlm: No space left|\n" +
                             std::string(80, 'n') + "|\n" +
                             row25("LINK DOWN", lim))
            << colour;
        EXPECT_EQ(r.err, told + "\n") << colour;  // and in the log
    }
}

}  // namespace
