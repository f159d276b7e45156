// The one wait of the monitor's loops: a sleep in poll() on the keyboard and the
// serial driver's wake-up descriptor, never a spin.
#include "monitor/app/monitor.h"

#include "console/console.h"
#include "serial/serial.h"

void mon_idle_wait(int timeout_ms)
{
    int fd = com_wakeup_fd();
    if (fd >= 0) {
        const int fds[1] = {fd};
        con_wait(fds, timeout_ms);
        com_wakeup_clear();
    } else {
        con_wait({}, timeout_ms);
    }
    com_poll_ctrl_c();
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
