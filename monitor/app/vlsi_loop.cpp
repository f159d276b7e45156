// The receive loop of mode s: bytes from the port's ring (or the raw-playback file)
// through the VLSI receiver, with the keys served between two bytes.
#include "monitor/app/loops.h"

#include "console/console.h"
#include "monitor/app/monitor.h"
#include "monitor/app/views.h"
#include "monitor/core/stats.h"
#include "monitor/core/settings.h"
#include "monitor/links/vlsi.h"
#include "serial/serial.h"

void vlsi_link_run(int port)
{
    com_flush(port);  // whatever arrived before the link started is thrown away
    vlsi_receiver rx;
    stats.vlsi_mode = true;
    while (!mon.quit_flag) {
        const int16_t c = com_getc(port, COM_NOWAIT);
        if (con_key_waiting() || quit_hook(0) != 0)
            dispatch_key(port);
        if (static_cast<uint16_t>(c) > 0xFF) {
            view_tick(port);
            mon_idle_wait(MON_IDLE_MS);
            continue;
        }
        stats.bytes++;
        if (vlsi_receive(rx, static_cast<uint8_t>(c), page_sink) != VLSI_NO_FRAME)
            view_tick(port);
    }
}
