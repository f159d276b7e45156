// Standard packets into samples: the packet's time to the heading, its entry words to
// the sample store.
#include "monitor/packets/packets.h"

#include "monitor/display/pages.h"

uint8_t frame_buf[FRAME_BUF_SIZE];

void decode_std_packet(const uint8_t* packet, int16_t len)
{
    // Both callers drop packets without a whole time field; nothing is read past len.
    if (len < 4)
        return;
    uint32_t t = packet[0] | packet[1] << 8 | packet[2] << 16 | static_cast<uint32_t>(packet[3]) << 24;
    draw_time(static_cast<int32_t>(t));

    // Every packet starts at channel 0: a lost packet cannot shift the channels of later
    // ones, and the channel is always 0 or more.
    int chan = 0;
    int n = (len - 4) / 2;
    const uint8_t* p = packet + 4;
    for (int i = 0; i < n; i++, p += 2) {
        uint16_t word = static_cast<uint16_t>(p[0] | p[1] << 8);
        int16_t value = static_cast<int16_t>(word & 0x0FFF);
        switch (word >> 12) {
        case 0:
            store_sample(chan, value);
            chan++;
            break;
        case 1:
            store_sample(chan, value);
            break;
        case 2:
            chan = value;
            break;
        default:  // types 3-15 mean nothing here
            break;
        }
    }
}
