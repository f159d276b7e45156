// The VLSI frame receiver, check and decoder. The loop that feeds it from the port is
// in vlsi_link.cpp.
#include "monitor/links/vlsi.h"

#include "monitor/core/settings.h"
#include "monitor/core/tables.h"
#include "monitor/display/pages.h"
#include "monitor/packets/packets.h"

int16_t vlsi_last_chan = 0;

uint16_t vlsi_check(const uint8_t* frame)
{
    uint32_t r = VLSI_CHECK_INIT;
    for (int i = 0; i < VLSI_FRAME_SIZE; ++i) {
        const int nbits = i < 6 ? 8 : 7;  // bit 7 of bytes 6 and 7 is not covered
        for (int b = 0; b < nbits; ++b) {
            const uint32_t f = ((frame[i] >> b) ^ (r >> 13)) & 1;
            r = (r << 1) & VLSI_CHECK_MASK;
            if (f)
                r ^= VLSI_CHECK_POLY;
        }
    }
    return static_cast<uint16_t>(r);
}

int vlsi_channel(const uint8_t* frame)
{
    // An OR, not a sum: bit 3 of both parts lands on the same bit of the channel.
    return ((frame[3] >> 4) * 8) | (frame[4] & 0x0F);
}

int16_t vlsi_value(const uint8_t* frame, int chan)
{
    const int hundreds = frame[4] >> 4;
    // Channels 80-127 have no channel record to say whether they are analog: they are
    // taken as 12-bit values, as every channel is from satellite 5 on.
    const bool analog = chan >= 0 && chan < MAX_NCHANS && tlm_chan[chan].type == CHAN_ANALOG;
    if (mon.satnum < 5 && analog) {
        // Nibbles above 9 count as they are, so the value can reach 1665.
        return static_cast<int16_t>(100 * hundreds + 10 * (frame[5] >> 4) + (frame[5] & 0x0F));
    }
    return static_cast<int16_t>(hundreds * 256 + frame[5]);
}

void vlsi_decode(const uint8_t* frame)
{
    const int chan = vlsi_channel(frame);
    const int16_t value = vlsi_value(frame, chan);
    if (chan == vlsi_last_chan)
        return;
    if (mon.archiving)
        vlsi_packet_add(chan, value);
    store_sample(chan, value);
    vlsi_last_chan = static_cast<int16_t>(chan);
}

int vlsi_receive(vlsi_receiver& rx, uint8_t byte)
{
    switch (rx.state) {
    case VLSI_HUNT:
        if (byte == VLSI_SYNC)
            rx.state = VLSI_SYNC1;
        return VLSI_NO_FRAME;
    case VLSI_SYNC1:
        if (byte == VLSI_SYNC) {
            rx.state = VLSI_COLLECT;
            rx.count = 0;
        } else {
            rx.state = VLSI_HUNT;
        }
        return VLSI_NO_FRAME;
    default:
        rx.frame[rx.count++] = byte;
        if (rx.count < VLSI_FRAME_SIZE)
            return VLSI_NO_FRAME;
        rx.state = VLSI_HUNT;
        rx.count = 0;
        if (vlsi_check(rx.frame) != 0)
            return VLSI_BAD;
        vlsi_decode(rx.frame);
        return VLSI_GOOD;
    }
}
