// The receive loop of mode s: bytes from the port's ring (or the raw-playback file)
// through the VLSI receiver, with the keys served between two bytes.
#include "monitor/app/loops.h"

#include "console/console.h"
#include "monitor/app/listeners.h"
#include "monitor/app/monitor.h"
#include "monitor/app/views.h"
#include "monitor/core/stats.h"
#include "monitor/core/settings.h"
#include "monitor/links/vlsi.h"
#include "serial/serial.h"

void vlsi_link_run(sat_profile& sat, int port)
{
    const packet_sink sink = page_sink(sat);
    com_flush(port);  // whatever arrived before the link started is thrown away
    vlsi_receiver rx;
    stats.vlsi_mode = true;
    // A whole burst is taken at once; the keys are served once per burst and after
    // every frame.
    static uint8_t burst[RX_RING_SIZE];
    while (!mon.quit_flag) {
        const size_t n = com_read(port, burst);
        if (mon_key_due() || quit_hook() != 0)
            dispatch_key(port);
        if (n == 0) {
            if (mon_raw_replay_over(port) != 0)
                return;  // nobody can quit: the file's end ends the run
            view_tick(port);
            mon_idle_wait(MON_IDLE_MS);
            continue;
        }
        mon_loop_turned();
        stats.bytes += n;
        for (size_t i = 0; i < n && !mon.quit_flag; i++) {
            if (vlsi_receive(rx, burst[i], sink) != VLSI_NO_FRAME) {
                view_tick(port);
                if (mon_key_due() || quit_hook() != 0)
                    dispatch_key(port);
            }
        }
    }
}
