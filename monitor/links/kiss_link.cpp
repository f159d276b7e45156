// The receive loop of mode p: starts the TNC, takes KISS frames from the port, checks
// them and hands every good packet to the archive writer and the decoder. With a
// playback file it hands over to the archive playback instead.
#include "monitor/links/kiss.h"
#include "monitor/links/links.h"

#include "console/console.h"
#include "monitor/core/monitor.h"
#include "monitor/core/settings.h"
#include "monitor/packets/packets.h"
#include "serial/serial.h"

uint8_t kiss_getc(int port)
{
    for (;;) {
        int16_t c = com_getc(port, COM_NOWAIT);
        if (con_key_waiting() || quit_hook(0) != 0)
            dispatch_key(port);
        if (static_cast<uint16_t>(c) <= 0xFF)
            return static_cast<uint8_t>(c);
        mon_idle_wait(MON_IDLE_MS);
    }
}

void kiss_deframe(kiss_source next, void* ctx, int16_t& length, uint8_t* buffer)
{
    uint8_t b;
    do
        b = next(ctx);
    while (b != FEND);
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
    if (n >= KISS_MAX_FRAME)
        long_frames++;
    length = n;
}

void tnc_start(int port)
{
    com_break(port);
    for (const char* p = "\rkiss on\rrestart\r"; *p != '\0'; p++)
        com_putc(port, static_cast<unsigned char>(*p));
}

int kiss_take_frame(const uint8_t* frame, int16_t m)
{
    // The KISS command byte is not looked at: frames of every command and TNC port
    // are taken alike.
    const uint8_t* ax25 = frame + 1;
    int16_t n = static_cast<int16_t>(m - 1);
    if (ax25_header_ok(ax25, n) == 0)
        return 0;
    const uint8_t* packet = ax25 + AX25_PACKET_OFFSET;
    int16_t len = static_cast<int16_t>(n - AX25_MIN_FRAME);
    // A packet shorter than its 4-byte time field (a frame of 18 to 21 bytes) is dropped
    // here: its time would be read from the check bytes and stale buffer bytes, and it
    // holds no sample. It never reaches the heading, the archive or the decoder.
    if (len < 4)
        return 0;
    uint32_t t = packet[0] | packet[1] << 8 | packet[2] << 16 | static_cast<uint32_t>(packet[3]) << 24;
    mon.last_packet_time = static_cast<int32_t>(t);
    if (mon.archiving)
        archive_packet(packet, len, mon.last_packet_time);
    decode_std_packet(packet, len);
    return 1;
}

// The de-framer's byte source on the live port.
static uint8_t port_source(void* ctx)
{
    return kiss_getc(*static_cast<int*>(ctx));
}

void kiss_link_run(int port, FILE* playback)
{
    if (playback != nullptr) {
        play_archive(playback, port);
        return;
    }
    tnc_start(port);
    // No end of its own: the quit keys end the program from inside dispatch_key.
    for (;;) {
        int16_t m = 0;
        kiss_deframe(port_source, &port, m, frame_buf);
        kiss_take_frame(frame_buf, m);
    }
}
