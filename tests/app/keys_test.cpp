// The single-key commands and the help screen of orb5mon, each run in a child whose
// standard input holds the keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/test_sat.h"
#include "console/console.h"
#include "sat/sat_profile.h"
#include "monitor/app/monitor.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"
#include "monitor/display/views.h"
#include "support/channels.h"
#include "support/ports.h"
#include "support/run.h"
#include "support/screen.h"

namespace {

// Waits (bounded) until the console has seen the first key of a non-empty input.
void await_key()
{
    for (int i = 0; i < 100 && !con_key_waiting(); ++i)
        mon_idle_wait(10);
}

// Whether a further key is waiting, given the console a moment to see it.
bool key_left()
{
    for (int i = 0; i < 20 && !con_key_waiting(); ++i)
        mon_idle_wait(10);
    return con_key_waiting() != 0;
}

// A marker in the page window shows whether the page was redrawn (cleared) since.
void put_marker()
{
    con_set_window(1, 1, 24, 80);
    con_set_position(12, 30);
    con_output_text("MARK");
}

bool marker_there()
{
    return con_cell_at(12, 30).ch == 'M' && con_cell_at(12, 33).ch == 'K';
}

struct key_case {
    const char* keys;  // standard input: the key and what follows it
    int16_t name, val, c0, c1;
    const char* expected;
};

const key_case KEY_CASES[] = {
    {"3", 1, 3, 2, 4, "r=1 page=3 name=1 val=3 0=2 1=4 drawn=1 left=0"},
    {"7", 1, 3, 2, 4, "r=1 page=7 name=1 val=3 0=2 1=4 drawn=1 left=0"},
    {"0", 1, 3, 2, 4, "r=1 page=0 name=1 val=3 0=2 1=4 drawn=1 left=0"},
    {"8", 1, 3, 2, 4, "r=1 page=8 name=1 val=3 0=2 1=4 drawn=1 left=0"},
    {"9", 1, 3, 2, 4, "r=1 page=9 name=1 val=3 0=2 1=4 drawn=1 left=0"},
    {"s", 1, 3, 2, 4, "r=1 page=5 name=1 val=3 0=2 1=4 drawn=1 left=0"},
    {"S", 1, 3, 2, 4, "r=1 page=5 name=1 val=3 0=2 1=4 drawn=1 left=0"},
    {"n", 15, 3, 2, 4, "r=1 page=1 name=0 val=3 0=2 1=4 drawn=1 left=0"},
    {"N", 3, 3, 2, 4, "r=1 page=1 name=4 val=3 0=2 1=4 drawn=1 left=0"},
    {"#", 1, 20, 2, 4, "r=1 page=1 name=1 val=5 0=2 1=4 drawn=1 left=0"},
    {")", 1, 3, -3, 4, "r=1 page=1 name=1 val=3 0=-2 1=4 drawn=1 left=0"},
    {"!", 1, 3, 2, 15, "r=1 page=1 name=1 val=3 0=2 1=0 drawn=1 left=0"},
    // The help screen goes up and the call returns; its key is left for the next call.
    {"hz", 1, 3, 2, 4, "r=1 page=1 name=1 val=3 0=2 1=4 drawn=1 left=1"},
    {"?3", 1, 3, 2, 4, "r=1 page=1 name=1 val=3 0=2 1=4 drawn=1 left=1"},
    {"H", 1, 3, 2, 4, "r=1 page=1 name=1 val=3 0=2 1=4 drawn=1 left=0"},
    // No command: nothing changes, nothing is drawn.
    {"z", 1, 3, 2, 4, "r=0 page=1 name=1 val=3 0=2 1=4 drawn=0 left=0"},
    {" ", 1, 3, 2, 4, "r=0 page=1 name=1 val=3 0=2 1=4 drawn=0 left=0"},
    {"\r", 1, 3, 2, 4, "r=0 page=1 name=1 val=3 0=2 1=4 drawn=0 left=0"},
    {std::string_view("\0", 1).data(), 1, 3, 2, 4, "r=0 page=1 name=1 val=3 0=2 1=4 drawn=0 left=0"},
    {"Z3", 1, 3, 2, 4, "r=0 page=1 name=1 val=3 0=2 1=4 drawn=0 left=1"},
    // Dump and report: files written, no redraw.
    {"d", 1, 3, 2, 4, "r=1 page=1 name=1 val=3 0=2 1=4 drawn=0 left=0 spool.tlm"},
    {"D", 1, 3, 2, 4, "r=1 page=1 name=1 val=3 0=2 1=4 drawn=0 left=0 spool.tlm"},
    {"w", 1, 3, 2, 4, "r=1 page=1 name=1 val=3 0=2 1=4 drawn=0 left=0 cfgspool"},
    {"W", 1, 3, 2, 4, "r=1 page=1 name=1 val=3 0=2 1=4 drawn=0 left=0 cfgspool"},
};

TEST(Keys, EveryCommandKey)
{
    for (const key_case& c : KEY_CASES) {
        temp_dir dir;
        size_t len = c.keys[0] == '\0' ? 1 : std::strlen(c.keys);
        run_result r = run_in_child([&] {
            alarm(10);
            if (chdir(dir.path.c_str()) != 0)
                _exit(99);
            unsetenv("SATDATA");
            mon.page = 1;
            mon.namecolor = c.name;
            mon.valcolor = c.val;
            mon.color0 = c.c0;
            mon.color1 = c.c1;
            await_key();
            put_marker();
            int16_t result = dispatch_key(0);
            std::printf("r=%d page=%d name=%d val=%d 0=%d 1=%d drawn=%d left=%d", result, mon.page,
                        mon.namecolor, mon.valcolor, mon.color0, mon.color1, !marker_there(),
                        key_left());
            for (const char* f : {"spool.tlm", "cfgspool"})
                if (access(f, F_OK) == 0)
                    std::printf(" %s", f);
        }, std::string_view(c.keys, len));
        EXPECT_EQ(r.status, 0) << c.keys;
        EXPECT_EQ(r.out, c.expected) << "key " << static_cast<int>(c.keys[0]);
    }
}

// q, x (either case) and a call with no key waiting quit: the return frame reaches the
// port, the usage text goes to standard output, status 0, and the call never returns.
TEST(Keys, QuitKeys)
{
    for (const char* keys : {"q", "Q", "x", "X", ""}) {
        temp_dir dir;
        write_file(dir.file("comin"), "");
        run_result r = run_in_child([&] {
            alarm(10);
            raw_port_in(dir.path);
            if (*keys)
                await_key();
            dispatch_key(0);
            std::printf("returned\n");
        }, keys);
        EXPECT_EQ(r.status, 0) << "[" << keys << "]";
        EXPECT_EQ(r.out, usage_text) << "[" << keys << "]";
        EXPECT_EQ(read_file(dir.file("comout")), "\xC0\xC0\xFF\xC0") << "[" << keys << "]";
    }
}

// The help screen: rows 1-19 of the window with the present colour values, f and g on
// rows 15-16 and the selection keys on rows 20-21, text colour 7 on the background in
// force, the status line untouched. It stays while samples and times are stored; the
// next key ends it (consumed, no command) and the page comes back with the newest
// values.
TEST(Help, ScreenStaysUntilItsKey)
{
    run_result r = run_in_child([] {
        alarm(10);
        mon.namecolor = 15;
        mon.valcolor = 3;
        mon.color0 = -3;
        mon.color1 = 20;
        con_set_position(25, 1);
        con_output_text("status line");
        con_set_window(1, 1, 24, 80);
        con_set_background(4);
        con_set_text_colour(2);
        int16_t store[10];
        define_sample_channels(store);
        test_sat().chan[0].coef_lin = 1.0;
        mon.page = 0;
        await_key();
        const int16_t shown = dispatch_key(0);
        std::string help;
        for (int row = 1; row <= 25; ++row)
            help += row_text(row) + "|\n";
        std::printf("%s", help.c_str());
        int wrong = 0;
        for (int row = 1; row <= 24; ++row)
            for (int col = 1; col <= 80; ++col) {
                con_cell cell = con_cell_at(row, col);
                wrong += cell.bg != 4 || (cell.ch != ' ' && cell.fg != 7);
            }
        // A packet arrives while the help is up: nothing of it is drawn.
        store_time(1700000000);
        store_sample(test_sat(), 0, 77);
        con_present();
        std::string after;
        for (int row = 1; row <= 25; ++row)
            after += row_text(row) + "|\n";
        std::printf("wrong=%d shown=%d stays=%d", wrong, shown, after == help);
        const int16_t ended = dispatch_key(0);
        std::printf(" ended=%d view=%d left=%d\n", ended, views.view, key_left());
        std::printf("%s|\n", row_text(2).c_str());
    }, "hzq");
    const char* rows[] = {
        "All commands single keystroke with no <enter>.",
        "0, 1, 2, 3 ,4                 Select telemetry display page",
        "S or 5, 6, 7                  Select status display pages",
        "Keys to change display color.",
        "       (present value)",
        "n      (namecolor=15)         Selects color for channel names.",
        "#      (valcolor = 3)         Selects color for channel values.",
        ")      (0color   =-3)         Selects color for 0 status bits.",
        "!      (1color   =20)         Selects color for 1 status bits.",
        "",
        "d [Dump]                 Dumps to the log file immediately.",
        "w [Write]                Writes printable config file.",
        "",
        "q                             QUIT",
        "f                             Link statistics page",
        "g                             History graph of the selected channel",
        "",
        "Any key to continue...",
        "",
        "Cursor keys, Tab              Select a slot on a telemetry page",
        "Left, Right on the graph      Previous, next channel (Esc returns)",
        "",
        "",
        "",
    };
    std::string expected;
    for (const char* row : rows) {
        std::string s = row;
        s.resize(80, ' ');
        expected += s + "|\n";
    }
    std::string status = "status line";
    status.resize(80, ' ');
    expected += status + "|\nwrong=0 shown=1 stays=1 ended=1 view=0 left=1\n";
    // The page after the help: the sample stored while it was up.
    expected += "CH0                 77.00 CH1                       CH2                         |\n";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
}

}  // namespace
