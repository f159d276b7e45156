// SIGTERM and SIGHUP end orb5mon as the quit key does. The handler only marks the
// signal and wakes the main loop; the loop's next turn ends the program in quit_monitor.
// Ctrl-C while the port is open, which the driver notes, ends it with status 3.
#include "monitor/app/monitor.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "console/console.h"
#include "serial/serial.h"

namespace {

struct end_signal_state {
    volatile sig_atomic_t end_signal_seen = 0;
    int end_wake_fd = -1;  // the driver's wake-up descriptor, or one of our own without a port
    int end_port = -1;     // the port quit_monitor closes
};
end_signal_state ends;

void on_end_signal(int)
{
    int saved = errno;
    ends.end_signal_seen = 1;
    if (ends.end_wake_fd >= 0) {
        const uint64_t one = 1;
        ssize_t n = write(ends.end_wake_fd, &one, sizeof one);
        (void)n;
    }
    errno = saved;
}

}  // namespace

void mon_take_end_signals(int port)
{
    ends.end_port = port;
    ends.end_wake_fd = com_wakeup_fd();
    if (ends.end_wake_fd < 0)
        ends.end_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    con_set_end_signal_hook(on_end_signal);
}

int mon_end_wake_fd()
{
    return ends.end_wake_fd >= 0 && ends.end_wake_fd != com_wakeup_fd() ? ends.end_wake_fd : -1;
}

int mon_end_port()
{
    return ends.end_port;
}

int mon_end_signal_seen()
{
    return ends.end_signal_seen ? 1 : 0;
}

void mon_poll_ctrl_c()
{
    if (!com_ctrl_c_pressed())
        return;
    // As immediate as the press: no KISS return, no usage text, the streams unflushed
    // (what loading printed was flushed before the screen started).
    com_ctrl_c_close();
    con_restore_terminal();
    _exit(3);
}

void mon_poll_end_signal()
{
    if (ends.end_signal_seen)
        quit_monitor(ends.end_port);
}
