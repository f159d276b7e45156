// Mode p, keyboard only for now: the receive loop proper replaces this file.
#include "monitor/links/links.h"

#include "console/console.h"
#include "monitor/core/monitor.h"

void kiss_link_run(int port, FILE* playback)
{
    if (playback) {
        std::fclose(playback);
        return;
    }
    for (;;) {
        if (con_key_waiting())
            dispatch_key(port);
        else
            mon_idle_wait(10);
    }
}
