// The presenter on a pseudo-terminal that is the controlling terminal of a child: a
// terminal that does not read never holds the program up, gets the newest screen once it
// reads again, and still gets the whole way out at the end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "console/console.h"
#include "support/run.h"

namespace {

using namespace std::chrono_literals;

// Makes a new pseudo-terminal (80x25, TERM xterm) the controlling terminal of this child
// (which has none); returns its master, which nobody reads until the test does.
int controlling_pty()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        _exit(90);
    const int slave = open(ptsname(master), O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0)
        _exit(91);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ioctl(slave, TIOCSWINSZ, &size);
    setenv("TERM", "xterm", 1);
    return master;
}

// Everything the master has to read until it has been quiet for quiet; with present,
// the presenter is given its turns in between (else another thread has the console).
std::string drain(int master, std::chrono::milliseconds quiet, bool present = true)
{
    std::string got;
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < quiet) {
        if (present)
            con_present();
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char buf[65536];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<size_t>(n));
                last = std::chrono::steady_clock::now();
            }
        }
    }
    return got;
}

// Fills the page window with one character a showing, as fast as the program can.
void change_screen(char ch)
{
    con_set_window(1, 1, 24, 80);
    con_set_position(1, 1);
    for (int r = 0; r < 24; ++r) {
        std::string line(79, ch);
        line += '\n';
        con_output_text(line.c_str());
    }
}

TEST(Presenter, TerminalThatDoesNotReadNeverHoldsUpAndGetsTheNewestScreen)
{
    const run_result r = run_in_child([] {
        alarm(20);
        const int master = controlling_pty();
        std::printf("mode %d\n", con_set_video_mode(CON_MODE_MONO));
        drain(master, 200ms);
        // The size of one update of the whole window.
        change_screen('A');
        con_present();
        const size_t one = drain(master, 200ms).size();
        // 300 showings of a whole new screen, far more than the terminal's buffer holds:
        // every one returns at once.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 300; ++i) {
            change_screen(static_cast<char>('a' + i % 26));
            con_present();
        }
        con_set_position(12, 30);
        con_output_text("NEWEST SCREEN");
        con_present();
        const auto spent = std::chrono::steady_clock::now() - start;
        std::printf("held up %d\n", spent > 5s);
        // Reading again: what the terminal's buffer held, the rest of the update that was
        // under way, then one update to the newest screen; none of the showings between.
        const std::string after = drain(master, 300ms);
        std::printf("newest %d\n", after.find("NEWEST SCREEN") != std::string::npos);
        std::printf("at most a buffer and two updates %d\n", after.size() < 65536 + 3 * one);
        change_screen('#');
        con_present();
        std::printf("next update %d\n", drain(master, 200ms).find('#') != std::string::npos);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mode 1\nheld up 0\nnewest 1\nat most a buffer and two updates 1\nnext update 1\n");
}

// The way out of the screen reaches a terminal that reads again within the bound, after
// what was still waiting; one that never reads holds the end up for the bound alone.
TEST(Presenter, WayOutReachesTheTerminalWholeAndIsBounded)
{
    const run_result r = run_in_child([] {
        alarm(20);
        const int master = controlling_pty();
        con_set_video_mode(CON_MODE_MONO);
        drain(master, 200ms);
        for (int i = 0; i < 100; ++i) {
            change_screen(static_cast<char>('a' + i % 26));
            con_present();
        }
        std::string got;
        std::thread reader([&] {
            std::this_thread::sleep_for(500ms);
            got = drain(master, 500ms, false);
        });
        con_restore_terminal();
        reader.join();
        // xterm leaves the alternate screen with CSI ? 1049 l.
        std::printf("way out %d\n", got.find("\033[?1049l") != std::string::npos);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "way out 1\n");

    const run_result stuck = run_in_child([] {
        alarm(20);
        controlling_pty();
        con_set_video_mode(CON_MODE_MONO);
        for (int i = 0; i < 100; ++i) {
            change_screen(static_cast<char>('a' + i % 26));
            con_present();
        }
        const auto start = std::chrono::steady_clock::now();
        con_restore_terminal();
        const auto spent = std::chrono::steady_clock::now() - start;
        std::printf("ended within 5 s %d\n", spent < 5s);
    });
    EXPECT_EQ(stuck.status, 0) << stuck.err;
    EXPECT_EQ(stuck.out, "ended within 5 s 1\n");
}

}  // namespace
