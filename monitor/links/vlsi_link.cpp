// Mode s, keyboard only for now: the receive loop proper replaces this file.
#include "monitor/links/links.h"

#include "console/console.h"
#include "monitor/core/monitor.h"
#include "monitor/core/settings.h"

void vlsi_link_run(int port)
{
    while (!mon.quit_flag) {
        if (con_key_waiting())
            dispatch_key(port);
        else
            mon_idle_wait(10);
    }
}
