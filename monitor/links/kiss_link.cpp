// The KISS link's pieces: the de-framer, the start of the TNC, and the taking of one
// frame (checks, archive, decoder). The loop that feeds them from the port is above.
#include "monitor/links/kiss.h"

#include "monitor/core/settings.h"
#include "monitor/core/stats.h"
#include "serial/serial.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// A frame dropped by the de-framer for a FEND after FESC: counted as a frame, in its
// minute, and as rejected for a bad escape, as kiss_take_frame counts the frames it drops.
// Rare, and kept out of the de-framer's loop.
[[gnu::cold, gnu::noinline]] void kiss_count_bad_escape()
{
    stats.kiss_frames++;
    stats_count_frame(static_cast<int64_t>(std::time(nullptr)));
    stats.rejects[REJECT_ESCAPE]++;
}

}  // namespace

size_t kiss_deframe_span(kiss_deframer& df, std::span<const uint8_t> bytes, int16_t& length,
                         uint8_t* buffer)
{
    length = -1;
    const size_t size = bytes.size();
    const uint8_t* in = bytes.data();
    size_t i = 0;
    int16_t n = df.stored;
    kiss_deframe_stage st = df.stage;
    while (i < size) {
        const uint8_t b = in[i++];
        switch (st) {
        case DF_HUNT:
            if (b == FEND)
                st = DF_OPEN;
            continue;
        case DF_OPEN:
            if (b == FEND)
                continue;
            n = 0;
            [[fallthrough]];
        case DF_DATA:
            if (b == FEND) {
                st = DF_OPEN;
                length = n;
                break;
            }
            if (b == FESC) {
                st = DF_ESC;
                continue;
            }
            buffer[n++] = b;
            {
                // The plain bytes that follow, up to a special byte, the bound or the
                // end of the span, in one run: it ends before the first FEND and, within
                // that, before the first FESC (both found by memchr), and is copied at once.
                const uint8_t* const from = in + i;
                size_t run = std::min(size - i, static_cast<size_t>(KISS_MAX_FRAME - n));
                if (const void* f = std::memchr(from, FEND, run); f != nullptr)
                    run = static_cast<size_t>(static_cast<const uint8_t*>(f) - from);
                if (const void* e = std::memchr(from, FESC, run); e != nullptr)
                    run = static_cast<size_t>(static_cast<const uint8_t*>(e) - from);
                std::memcpy(buffer + n, from, run);
                n = static_cast<int16_t>(n + static_cast<int>(run));
                i += run;
            }
            st = n >= KISS_MAX_FRAME ? DF_FULL : DF_DATA;
            continue;
        case DF_ESC:
            // A FEND after FESC ends the frame, which is dropped as a bad escape (what
            // came before the escape is no frame one can trust), and opens the next one.
            if (b == FEND) {
                kiss_count_bad_escape();
                st = DF_OPEN;
                continue;
            }
            // Only TFEND and TFESC stand for data; any other byte is dropped.
            if (b == TFEND)
                buffer[n++] = FEND;
            else if (b == TFESC)
                buffer[n++] = FESC;
            st = n >= KISS_MAX_FRAME ? DF_FULL : DF_DATA;
            continue;
        case DF_FULL:
            // A FEND right after the bound closes the frame and opens the next one; any
            // other byte is the frame's rest, skipped up to the next FEND.
            st = b == FEND ? DF_OPEN : DF_HUNT;
            length = n;
            break;
        }
        break;
    }
    df.stage = st;
    df.stored = length >= 0 ? 0 : n;
    return i;
}

void kiss_deframe(kiss_deframer& df, kiss_source next, void* ctx, int16_t& length, uint8_t* buffer)
{
    // The same steps, one byte at a time.
    int16_t m = -1;
    while (m < 0) {
        const uint8_t b = next(ctx);
        kiss_deframe_span(df, std::span<const uint8_t>(&b, 1), m, buffer);
    }
    length = m;
}

void tnc_start(int port)
{
    com_break(port);
    for (const char* p = "\rkiss on\rrestart\r"; *p != '\0'; p++)
        com_putc(port, static_cast<unsigned char>(*p));
}

int kiss_take_frame(const ax25_filter& want, const uint8_t* frame, int16_t m, const packet_sink& sink)
{
    // The KISS command byte is not looked at: frames of every command and TNC port
    // are taken alike.
    const uint8_t* ax25 = frame + 1;
    int16_t n = static_cast<int16_t>(m - 1);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    stats.kiss_frames++;
    stats_count_frame(now);
    if (const int why = ax25_header_check(want, ax25, n); why != AX25_HEADER_GOOD) {
        // A frame cut at the de-framer's bound counts as too long, whatever else failed.
        stats.rejects[m >= KISS_MAX_FRAME ? REJECT_LONG : why]++;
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
    if (mon.archiving && sink.sat != nullptr)
        archive_packet(*sink.sat, packet, len, mon.last_packet_time);
    decode_std_packet(packet, len, sink);
    return 1;
}
