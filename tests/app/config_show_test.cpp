// How orb5mon shows what loading the configuration said: the plain bytes on a
// file or pipe, and on a terminal each progress text cleared to the end of its line
// before the next text and at the end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "monitor/app/monitor.h"
#include "monitor/core/config.h"
#include "support/ports.h"
#include "support/run.h"

namespace {

// A load that said a little of everything but a fault (a fault waits for a key).
cfg_result sample_result()
{
    cfg_result r;
    r.diags = {
        {0, CFG_HEADING, false, false, "Reading configuration data from x.cfg.\n"},
        {1, CFG_PROGRESS, false, false, "Channel 000          \r"},
        {2, CFG_PROGRESS, false, false, "Channel 064\r"},
        {0, CFG_HEADING, false, true, "Reading limits from x.lim\n"},
        {0, CFG_PROGRESS, false, false, "Limiting 0 from 50.000000 to -15.000000                \r"},
    };
    return r;
}

const std::string PLAIN_OUT = "Reading configuration data from x.cfg.\nChannel 000          \r"
                              "Channel 064\rLimiting 0 from 50.000000 to -15.000000"
                              "                \r";

TEST(ConfigShow, PipeGetsThePlainBytes)
{
    run_result r = run_in_child([] {
        setenv("TERM", "xterm", 1);
        std::exit(mon_show_config(sample_result()));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, PLAIN_OUT);
    EXPECT_EQ(r.err, "Reading limits from x.lim\n");
}

TEST(ConfigShow, TerminalClearsEachProgressText)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    run_result r = run_in_child([&] {
        setenv("TERM", "xterm", 1);
        int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        termios t {};
        if (fd < 0 || tcgetattr(fd, &t) != 0)
            std::exit(20);
        cfmakeraw(&t);  // the bytes as written, no line-end translation
        if (tcsetattr(fd, TCSANOW, &t) != 0 || dup2(fd, STDOUT_FILENO) < 0)
            std::exit(21);
        if (con_clear_to_eol(STDOUT_FILENO)[0] == '\0')
            std::exit(22);  // no terminfo entry for xterm here
        std::exit(mon_show_config(sample_result()));
    });
    if (r.status == 22) {
        close(master);
        GTEST_SKIP() << "no terminfo entry for xterm";
    }
    const std::string el = "\x1b[K";  // xterm's clear to end of line
    const std::string expected = "Reading configuration data from x.cfg.\nChannel 000          \r" +
                                 el + "Channel 064\r" + el +
                                 "Limiting 0 from 50.000000 to -15.000000                \r" + el;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_within(master, expected.size()), expected);
    EXPECT_EQ(r.err, "Reading limits from x.lim\n");
    close(master);
}

}  // namespace
