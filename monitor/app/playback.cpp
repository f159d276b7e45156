// Archive playback: the records of an archive file shown one at a time, as if each
// packet had just been received; a key that is no command steps to the next record.
#include "monitor/app/loops.h"

#include "monitor/app/monitor.h"
#include "monitor/app/views.h"
#include "monitor/core/settings.h"

void play_archive(FILE* file, int port)
{
    for (;;) {
        uint8_t head[2];
        if (std::fread(head, 1, 2, file) != 2)
            break;
        size_t len = static_cast<size_t>(head[0] | head[1] << 8);
        // A record longer than the frame buffer cannot be held (the monitor never writes
        // one): the playback ends there, without showing any part of it.
        if (len > FRAME_BUF_SIZE)
            break;
        if (std::fread(frame_buf, 1, len, file) != len)
            break;
        // A record without a whole time field holds no sample either: skipped.
        if (len < 4)
            continue;
        mon.last_packet_time = std_packet_time(frame_buf);
        decode_std_packet(frame_buf, static_cast<int16_t>(len), page_sink);
        view_tick(port, true);
        // Commands keep this record on the screen; any other key steps on.
        // Keys from a file that has ended: no key will come, so the wait ends as if a
        // blank had been pressed and the playback runs to the end.
        while (mon_wait_for_key() && dispatch_key(port) != 0) {
        }
    }
    std::fclose(file);
}
