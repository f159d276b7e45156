// The one wait of the monitor's loops: a sleep in poll() on the keyboard, the serial
// driver's wake-up descriptor, the end signals' wake-up and the listeners' own, never a
// spin.
#include "monitor/app/monitor.h"

#include <array>

#include "console/console.h"
#include "monitor/app/listeners.h"
#include "monitor/app/views.h"
#include "serial/serial.h"

void mon_idle_wait(int timeout_ms)
{
    mon_show_indicators(mon_end_port());
    std::array<int, 2 + MON_MAX_LISTENERS> fds{};
    size_t n = 0;
    if (com_wakeup_fd() >= 0)
        fds[n++] = com_wakeup_fd();
    if (mon_end_wake_fd() >= 0)
        fds[n++] = mon_end_wake_fd();
    n += mon_loop_wake_fds(fds.data() + n);
    // A statistics page or graph on the screen is refreshed while frames arrive and by
    // the clock: the wait ends in time for its next refresh.
    const int view_ms = view_wait_ms();
    if (view_ms >= 0 && (timeout_ms < 0 || view_ms < timeout_ms))
        timeout_ms = view_ms;
    // A message on row 25 is taken away when its time is up.
    const int message_ms = mon_indicators_wait_ms();
    if (message_ms >= 0 && (timeout_ms < 0 || message_ms < timeout_ms))
        timeout_ms = message_ms;
    // A listener that must hear of the loop's turns in time (the service manager's
    // watchdog) bounds the wait too.
    timeout_ms = mon_loop_wait_ms(timeout_ms);
    con_wait(std::span<const int>(fds.data(), n), timeout_ms);
    mon_loop_turned();
    view_tick(mon_end_port());
    if (com_wakeup_fd() >= 0)
        com_wakeup_clear();
    mon_poll_ctrl_c();
    mon_poll_end_signal();
    mon_show_indicators(mon_end_port());
}

int mon_key_due()
{
    return con_key_waiting() || (views.view == VIEW_HELP && con_keys_ended());
}

namespace {
bool replay_of_r = false;  // mon_replay_of_r
}  // namespace

void mon_replay_of_r() { replay_of_r = true; }

int mon_raw_replay_over(int port)
{
    return replay_of_r && com_input_ended(port) != 0 && con_keys_ended() != 0 && !mon_key_due() ? 1 : 0;
}

int mon_wait_for_key()
{
    while (!mon_key_due()) {
        if (con_keys_ended())
            return 0;
        mon_idle_wait(MON_IDLE_MS);
    }
    return 1;
}
