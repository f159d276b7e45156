// The KISS link's pieces: the de-framer, the start of the TNC, and the taking of one
// frame (checks, archive, decoder). The loop that feeds them from the port is above.
#include "monitor/links/kiss.h"

#include "monitor/core/settings.h"
#include "monitor/core/stats.h"
#include "serial/serial.h"

#include <ctime>

// Whether the FEND that closed the last frame was taken as the opening FEND of the next
// one: a TNC may send a single FEND between frames.
static bool frame_open = false;

void kiss_deframe_reset()
{
    frame_open = false;
}

void kiss_deframe(kiss_source next, void* ctx, int16_t& length, uint8_t* buffer)
{
    uint8_t b;
    if (!frame_open) {
        do
            b = next(ctx);
        while (b != FEND);
    }
    frame_open = false;
    do
        b = next(ctx);
    while (b == FEND);

    int16_t n = 0;
    for (;;) {
        if (b == FESC) {
            // The byte after an escape is used up whatever it is; only TFEND and TFESC
            // stand for data.
            uint8_t e = next(ctx);
            if (e == TFEND)
                buffer[n++] = FEND;
            else if (e == TFESC)
                buffer[n++] = FESC;
        } else {
            buffer[n++] = b;
        }
        b = next(ctx);
        if (b == FEND || n >= KISS_MAX_FRAME)
            break;
    }
    // A frame cut at the bound opens nothing: the next frame starts after a later FEND.
    if (n >= KISS_MAX_FRAME)
        long_frames++;
    else
        frame_open = true;
    length = n;
}

void tnc_start(int port)
{
    com_break(port);
    for (const char* p = "\rkiss on\rrestart\r"; *p != '\0'; p++)
        com_putc(port, static_cast<unsigned char>(*p));
}

int kiss_take_frame(const uint8_t* frame, int16_t m, const packet_sink& sink)
{
    // The KISS command byte is not looked at: frames of every command and TNC port
    // are taken alike.
    const uint8_t* ax25 = frame + 1;
    int16_t n = static_cast<int16_t>(m - 1);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    stats.kiss_frames++;
    stats_count_frame(now);
    if (ax25_header_ok(ax25, n) == 0) {
        // A frame cut at the de-framer's bound counts as too long, whatever else failed.
        stats.rejects[m >= KISS_MAX_FRAME ? REJECT_LONG : ax25_reject]++;
        return 0;
    }
    const uint8_t* packet = ax25 + AX25_PACKET_OFFSET;
    int16_t len = static_cast<int16_t>(n - AX25_MIN_FRAME);
    // A packet shorter than its 4-byte time field (a frame of 18 to 21 bytes) is dropped
    // here: its time would be read from the check bytes and stale buffer bytes, and it
    // holds no sample. It never reaches the heading, the archive or the decoder.
    if (len < 4) {
        stats.rejects[REJECT_SHORT]++;
        return 0;
    }
    stats.packets++;
    stats_count_packet(now);
    mon.last_packet_time = std_packet_time(packet);
    if (mon.archiving)
        archive_packet(packet, len, mon.last_packet_time);
    decode_std_packet(packet, len, sink);
    return 1;
}
