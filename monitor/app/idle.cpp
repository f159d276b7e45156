// The one wait of the monitor's loops: a sleep in poll() on the keyboard, the serial
// driver's wake-up descriptor and the end signals' wake-up, never a spin.
#include "monitor/app/monitor.h"

#include <array>

#include "console/console.h"
#include "serial/serial.h"

void mon_idle_wait(int timeout_ms)
{
    mon_show_indicators(mon_end_port());
    std::array<int, 2> fds{};
    size_t n = 0;
    if (com_wakeup_fd() >= 0)
        fds[n++] = com_wakeup_fd();
    if (mon_end_wake_fd() >= 0)
        fds[n++] = mon_end_wake_fd();
    con_wait(std::span<const int>(fds.data(), n), timeout_ms);
    if (com_wakeup_fd() >= 0)
        com_wakeup_clear();
    com_poll_ctrl_c();
    mon_poll_end_signal();
    mon_show_indicators(mon_end_port());
}

int mon_wait_for_key()
{
    while (!con_key_waiting()) {
        if (con_keys_ended())
            return 0;
        mon_idle_wait(MON_IDLE_MS);
    }
    return 1;
}
