// Start-up and shutdown of orb5mon: the status line (text and row 25 of the screen),
// the screen mode and its forced colours, the data directory from SATDATA, the port
// failure messages, and quit_monitor's order and output.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_sat.h"
#include "console/console.h"
#include "sat/sat_profile.h"
#include "monitor/app/monitor.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "monitor/packets/packets.h"
#include "serial/serial.h"
#include "support/ports.h"
#include "support/run.h"
#include "support/screen.h"

namespace {

struct status_case {
    const char* what;
    mon_cmdline cmd;
    int16_t satnum;
    bool archiving;
    const char* line;
};

FILE* const SOME_FILE = stdin;  // any open file: only its presence matters here

const status_case STATUS_CASES[] = {
    {"no options", {}, 3, false, "orb5mon  | 19200 baud | com1 | Quill- 3 | PCE  | ARCHIVE OFF | "},
    {"/mf", {.mode = 'f'}, 3, false, "orb5mon  | 19200 baud | com1 | Quill- 3 | FAD  | ARCHIVE OFF | "},
    {"/mm", {.mode = 'm'}, 3, false, "orb5mon  | 19200 baud | com1 | Quill- 3 | MSAT | ARCHIVE OFF | "},
    {"/mz", {.mode = 'z'}, 3, false, "orb5mon  | 19200 baud | com1 | Quill- 3 | ARCHIVE OFF | "},
    {"satnum 12", {}, 12, false, "orb5mon  | 19200 baud | com1 | HERON-12 | PCE  | ARCHIVE OFF | "},
    {"satnum 5", {}, 5, false, "orb5mon  | 19200 baud | com1 | Quill- 5 | PCE  | ARCHIVE OFF | "},
    {"/c2 /b9600 /ms /a", {.port = 1, .speed = 9600, .mode = 's'}, 3, true,
     "orb5mon  | 9600 baud | com2 | Quill- 3 | VLSI | ARCHIVE ON  | "},
    {"playback", {.playback = SOME_FILE}, 3, true,
     "orb5mon  | 19200 baud | com1 | Quill- 3 | PCE  | TLM PLAYBACK  | "},
    {"/b115200", {.speed = 115200}, 3, false,
     "orb5mon  | 115200 baud | com1 | Quill- 3 | PCE  | ARCHIVE OFF | "},
    {"raw playback", {.speed = 0}, 3, false,
     "orb5mon  | 0 baud | com1 | Quill- 3 | PCE  | ARCHIVE OFF | RAW PLAYBACK"},
    {"raw and archive playback", {.speed = 0, .playback = SOME_FILE}, 10, false,
     "orb5mon  | 0 baud | com1 | HERON-10 | PCE  | TLM PLAYBACK  | RAW PLAYBACK"},
};

std::string padded(const char* line)
{
    std::string s(line);
    s.resize(CON_COLS, ' ');
    return s;
}

TEST(StatusLine, Text)
{
    for (const status_case& c : STATUS_CASES) {
        test_sat().satnum = c.satnum;
        mon.archiving = c.archiving;
        EXPECT_EQ(status_line_text(c.cmd), c.line) << c.what;
    }
    mon = monitor_settings{};
    test_sat_reset_settings();
}

// set_up_screen in a child without a terminal (monochrome): row 25 holds the status
// line in reverse colours (text 0 on 7) across the whole row.
TEST(StatusLine, OnRow25InReverseColours)
{
    for (const status_case& c : STATUS_CASES) {
        run_result r = run_in_child([&] {
            alarm(10);
            test_sat().satnum = c.satnum;
            mon.archiving = c.archiving;
            set_up_screen(c.cmd);
            std::string colours;
            for (int col = 1; col <= CON_COLS; ++col)
                colours += con_cell_at(25, col).bg == 7 ? 'r' : '?';
            std::printf("%s\n%s\n", row_text(25).c_str(), colours.c_str());
            for (int col = 1; col <= static_cast<int>(std::strlen(c.line)); ++col)
                if (con_cell_at(25, col).fg != 0)
                    std::printf("fg at %d\n", col);
        });
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, padded(c.line) + "\n" + std::string(CON_COLS, 'r') + "\n") << c.what;
    }
}

// Without a terminal the colour mode is refused: monochrome with its forced colours,
// whatever the configuration said; limcolor and limbkcolor stay.
TEST(ScreenMode, MonochromeForcesColours)
{
    for (bool grey : {false, true}) {
        run_result r = run_in_child([&] {
            mon.grey = grey;
            mon.namecolor = 14;
            mon.valcolor = 12;
            mon.color0 = 9;
            mon.color1 = 20;
            mon.limcolor = 11;
            select_screen_mode();
            std::printf("mode=%d bk=%d name=%d val=%d 0=%d 1=%d lim=%d limbk=%d\n", mon.screen_mode,
                        mon.bkcolor, mon.namecolor, mon.valcolor, mon.color0, mon.color1,
                        mon.limcolor, mon.limbkcolor);
        });
        EXPECT_EQ(r.out, "mode=7 bk=0 name=7 val=7 0=7 1=7 lim=11 limbk=15\n") << grey;
    }
}

TEST(ArchiveDir, FromSatdata)
{
    struct {
        const char* satdata;  // nullptr: unset
        const char* drive;
        const char* dir;
    } cases[] = {
        {nullptr, "", ""},
        {"", "", ""},
        {"C:\\SAT\\DATA", "C:", "/SAT/DATA"},
        {"C:\\SAT\\DATA\\", "C:", "/SAT/DATA/"},
        {"/var/sat/data", "", "/var/sat/data"},
        {"/var/sat/data/", "", "/var/sat/data/"},
        {"data", "", "data"},
        {"/var/sat/pass.d", "", "/var/sat/pass"},
        {"D:", "D:", ""},
        {"c:rel\\x", "c:", "rel/x"},
        {"mixed\\sep/dir", "", "mixed/sep/dir"},
        // The rule of SATCFG: a dot that begins the last name starts no extension, and a
        // drive is a letter and a colon.
        {"/home/op/.orb", "", "/home/op/.orb"},
        {"/home/op/.orb.d", "", "/home/op/.orb"},
        {"/home/op/..", "", "/home/op/.."},
        {".", "", "."},
        {"1:x", "", "1:x"},
    };
    for (const auto& c : cases) {
        if (c.satdata)
            setenv("SATDATA", c.satdata, 1);
        else
            unsetenv("SATDATA");
        set_archive_dir();
        EXPECT_STREQ(mon.archive_drive, c.drive) << (c.satdata ? c.satdata : "(unset)");
        EXPECT_STREQ(mon.archive_dir, c.dir) << (c.satdata ? c.satdata : "(unset)");
    }
    unsetenv("SATDATA");
    mon = monitor_settings{};
    test_sat_reset_settings();
}

TEST(QuitHook, ZeroWithoutAnEndSignal)
{
    EXPECT_EQ(quit_hook(), 0);
}

// quit_monitor on a raw-playback port: the return frame goes to comout byte by byte,
// the usage text to standard output, quit_flag is on and the archive file closed by the
// time the program ends, with status 0.
TEST(QuitMonitor, OrderAndOutput)
{
    temp_dir dir;
    write_file(dir.file("comin"), "");
    write_file(dir.file("comout"), "old");
    run_result r = run_in_child([&] {
        alarm(10);
        raw_port_in(dir.path);
        archive_station().file = std::fopen("archive.tp", "ab");
        std::fputs("rec", archive_station().file);
        std::atexit([] {
            std::printf("[quit_flag=%d archive_file=%s]\n", mon.quit_flag,
                        archive_station().file ? "open" : "closed");
        });
        quit_monitor(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(usage_text) + "[quit_flag=1 archive_file=closed]\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("comout")), "old\xC0\xC0\xFF\xC0");
    EXPECT_EQ(read_file(dir.file("archive.tp")), "rec");
}

// The usage text, whole, against the bytes the end-to-end tests expect too.
TEST(UsageText, Whole)
{
    EXPECT_EQ(usage_text, read_file(ORB_SOURCE_DIR "/tests/fixtures/orb5mon_usage.txt"));
}

// The whole program in a child: a port that cannot be configured gives the messages,
// the device line, status 2, and no usage text; /mf without a port problem draws and
// quits at once through quit_monitor.
TEST(Program, PortFailureAndModeWithoutLoop)
{
    temp_dir dir;
    write_file(dir.file("orb5mon.cfg"), read_file(ORB_SOURCE_DIR "/tests/fixtures/monitor_small.cfg"));
    write_file(dir.file("comin"), "");
    // com1: the device COM1 names; nullptr: a fresh pseudo-terminal, held by another
    // open file with an exclusive lock when held is set.
    auto run_main = [&](std::vector<std::string> args, const char* com1, bool held = false) {
        return run_in_child([&, args, com1, held]() mutable {
            alarm(10);
            if (chdir(dir.path.c_str()) != 0)
                _exit(99);
            setenv("SATCFG", dir.path.c_str(), 1);
            unsetenv("SATDATA");
            unsetenv("COMIN");
            if (com1)
                setenv("COM1", com1, 1);
            else
                pty_for_com1();
            if (held) {
                int other = open(std::getenv("COM1"), O_RDWR | O_NOCTTY);
                if (other < 0 || flock(other, LOCK_EX) != 0)
                    _exit(96);
                std::printf("[%s]\n", std::getenv("COM1"));
            }
            std::vector<char*> argv{const_cast<char*>("orb5mon")};
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            std::exit(orb5mon_main(static_cast<int>(argv.size()) - 1, argv.data()));
        });
    };
    const std::string loaded = "Reading configuration data from " + dir.path + "/orb5mon.cfg.\n" +
                               "Channel 000          \rChannel 001          \rChannel 064\r";
    const std::string limits = "Reading limits from " + dir.path + "/orb5mon.lim\n";

    run_result bad_index = run_main({"/c3"}, "/dev/null");
    EXPECT_EQ(bad_index.status, 2);
    EXPECT_EQ(bad_index.out, loaded + "Error configuring COM port.\n");
    EXPECT_EQ(bad_index.err, limits);

    run_result missing = run_main({}, (dir.path + "/no-such-port").c_str());
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, loaded + "Error configuring COM port.\n" + dir.path +
                               "/no-such-port: No such file or directory\n");

    run_result busy = run_main({}, nullptr, true);
    EXPECT_EQ(busy.status, 2);
    std::string device = busy.out.substr(1, busy.out.find(']') - 1);
    EXPECT_EQ(busy.out, "[" + device + "]\n" + loaded + "Error configuring COM port.\n" +
                            "XSERIO must be removed.\n" + device + ": in use by another program\n");

    // A speed the line cannot be set to is refused before the port is opened.
    run_result odd = run_main({"/b9601"}, nullptr);
    EXPECT_EQ(odd.status, 2);
    EXPECT_EQ(odd.out, loaded + "Error configuring COM port.\n9601 baud: not a speed the line can "
                                "be set to (" + com_speed_list() + ").\n");

    run_result fad = run_main({"/mf", "/b0"}, nullptr);
    EXPECT_EQ(fad.status, 0);
    EXPECT_EQ(fad.out, loaded + usage_text);
    EXPECT_EQ(fad.err, limits);
    EXPECT_EQ(read_file(dir.file("comout")), "\xC0\xC0\xFF\xC0");
}

// Command lines that ask for a playback, run whole in a child with a fresh
// pseudo-terminal as COM1: a file that is there is played back (the keys say q) and
// the pseudo-terminal's line is never set up nor written to; a missing file, or none,
// ends the run before anything is opened, with the file, the reason and status 2.
TEST(Program, PlaybackCommandLines)
{
    temp_dir dir;
    write_file(dir.file("orb5mon.cfg"), read_file(ORB_SOURCE_DIR "/tests/fixtures/monitor_small.cfg"));
    write_file(dir.file("Pass.5tp"), std::string("\x08\x00\x4C\x4A\x2A\x28\x00\x20\x05\x00", 10));
    write_file(dir.file("cap.raw"), "");
    ASSERT_EQ(mkdir(dir.file("locks").c_str(), 0755), 0);
    const std::string pass = dir.file("Pass.5tp"), cap = dir.file("cap.raw");
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;  // what standard error ends with
    } cases[] = {
        {{"/t", "Pass.5tp"}, 0, ""},
        {{"/t", pass}, 0, ""},
        {{"/t" + pass}, 0, ""},
        {{"/t", "nosuch.5tp"}, 2, "Cannot play back nosuch.5tp: No such file or directory.\n"},
        {{"/t", dir.path}, 2, "No file given after /t: nothing to play back.\n"},
        {{"/t"}, 2, "No file given after /t: nothing to play back.\n"},
        {{"/r", "cap.raw"}, 0, ""},
        {{"/r", cap}, 0, ""},
        {{"/r" + cap}, 0, ""},
        {{"/r", "nosuch.raw"}, 2, "Cannot replay nosuch.raw: No such file or directory.\n"},
        {{"/r"}, 2, "No file given after /r: nothing to replay.\n"},
    };
    for (auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += "[" + a + "]";
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before {};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        const std::string device = ttyname(slave);
        run_result r = run_in_child(
            [&, args = c.args]() mutable {
                alarm(10);
                if (chdir(dir.path.c_str()) != 0)
                    _exit(99);
                setenv("SATCFG", dir.path.c_str(), 1);
                setenv("ORB_LOCK_DIR", dir.file("locks").c_str(), 1);
                unsetenv("SATDATA");
                unsetenv("COMIN");
                unsetenv("ORBSTATION");
                setenv("COM1", device.c_str(), 1);
                std::vector<char*> argv{const_cast<char*>("orb5mon")};
                for (std::string& a : args)
                    argv.push_back(a.data());
                argv.push_back(nullptr);
                std::exit(orb5mon_main(static_cast<int>(argv.size()) - 1, argv.data()));
            },
            "q");
        EXPECT_EQ(r.status, c.status) << shown;
        if (c.status != 0)
            EXPECT_TRUE(r.err.ends_with(c.err)) << shown << r.err;
        else
            EXPECT_TRUE(r.out.ends_with(usage_text)) << shown << r.out;
        termios after {};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << shown << ": the line was set up";
        // The child has ended: whatever it sent is waiting already.
        pollfd waiting{master, POLLIN, 0};
        EXPECT_EQ(poll(&waiting, 1, 0), 0) << shown << ": bytes sent to COM1";
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("locks"))) << shown;
        close(slave);
        close(master);
        std::remove(dir.file("comout").c_str());
    }
}

}  // namespace
