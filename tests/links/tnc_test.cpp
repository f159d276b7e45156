// The start of the TNC: the break goes to the line before the commands, which reach the
// far end of a pseudo-terminal exactly; in raw playback the commands go to "comout".
#include "monitor/links/kiss.h"

#include "serial/line_control.h"
#include "serial/serial.h"
#include "support/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each test opens a pseudo-terminal, names its slave side in COM1, runs tnc_start in a child and
// compares what the child printed with the expected text. The callbacks in watched_lines capture
// nothing, so they reach the terminal and the log through these two globals. The log is cleared
// between com_configure and tnc_start, which leaves only the changes made by the start itself.
int master_fd = -1;
std::vector<std::string> line_events;

// What had reached the far end when the line changed.
std::string bytes_out()
{
    // FIONREAD counts bytes waiting unread on the master side, so 0 at both break edges shows that
    // no command went out before the break ended. A failed ioctl would also read as 0.
    int n = 0;
    ioctl(master_fd, FIONREAD, &n);
    return std::to_string(n);
}

const com_line_control watched_lines = {
    [](int, int on) { line_events.push_back(on ? "dtr-rts on" : "dtr-rts off"); },
    [](int) { return 1; },
    [](int, int on) { line_events.push_back((on ? "break on after " : "break off after ") + bytes_out()); },
};

// Reads from the far end until n bytes came or a second passed.
std::string read_far_end(size_t n)
{
    std::string got;
    // The one-second limit starts anew with every chunk. A read may bring more than n bytes, and
    // the surplus is kept so that the caller's comparison fails on it.
    while (got.size() < n) {
        pollfd p{master_fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            break;
        char buf[64];
        ssize_t k = read(master_fd, buf, sizeof buf);
        if (k <= 0)
            break;
        got.append(buf, static_cast<size_t>(k));
    }
    return got;
}

TEST(TncStart, BreakThenTheCommands)
{
    int slave = -1;
    ASSERT_EQ(openpty(&master_fd, &slave, nullptr, nullptr, nullptr), 0);
    run_result r = run_in_child([&] {
        setenv("COM1", ttyname(slave), 1);
        com_set_line_control(&watched_lines);
        orb_report why;
        if (com_configure(0, 19200, 7, &why) != 0) {
            std::printf("configure failed: %s\n", why.message);
            return;
        }
        line_events.clear();
        tnc_start(0);
        // 17 is three carriage returns plus the seven characters each of "kiss on" and "restart".
        std::string got = read_far_end(17);
        for (const std::string& e : line_events)
            std::printf("%s\n", e.c_str());
        std::printf("far end: %zu bytes, %s\n", got.size(),
                    got == "\rkiss on\rrestart\r" ? "the commands" : "something else");
        com_close(0);
    });
    close(slave);
    close(master_fd);
    EXPECT_EQ(r.out, "break on after 0\nbreak off after 0\nfar end: 17 bytes, the commands\n");
}

TEST(TncStart, RawPlaybackSendsTheCommandsToComout)
{
    temp_dir dir;
    int slave = -1;
    ASSERT_EQ(openpty(&master_fd, &slave, nullptr, nullptr, nullptr), 0);
    write_file(dir.file("comin"), "");
    run_result r = run_in_child([&] {
        // This comes before com_configure so that a relative "comout" lands in the temporary
        // directory, where the parent reads it.
        if (chdir(dir.path.c_str()) != 0)
            return;
        setenv("COM1", ttyname(slave), 1);
        unsetenv("COMIN");
        com_set_line_control(&watched_lines);
        if (com_configure(0, 0, 7) != 0)
            return;
        line_events.clear();
        tnc_start(0);
        for (const std::string& e : line_events)
            std::printf("%s\n", e.c_str());
        com_close(0);
    });
    close(slave);
    close(master_fd);
    EXPECT_EQ(r.out, "break on after 0\nbreak off after 0\n");
    EXPECT_EQ(read_file(dir.file("comout")), "\rkiss on\rrestart\r");
}

}  // namespace
