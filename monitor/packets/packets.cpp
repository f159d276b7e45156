// Standard packets into samples: the packet's time and its entry words handed to a sink;
// the monitor's sink shows the time in the heading and stores the samples.
#include "monitor/packets/packets.h"

#include "monitor/display/pages.h"

uint8_t frame_buf[FRAME_BUF_SIZE];

int32_t std_packet_time(const uint8_t* packet)
{
    uint32_t t = packet[0] | packet[1] << 8 | packet[2] << 16 | static_cast<uint32_t>(packet[3]) << 24;
    return static_cast<int32_t>(t);
}

void decode_std_packet(const uint8_t* packet, int16_t len, const packet_sink& sink)
{
    // Both callers drop packets without a whole time field; nothing is read past len.
    if (len < 4)
        return;
    if (sink.time != nullptr)
        sink.time(sink.ctx, std_packet_time(packet));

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
            if (sink.sample != nullptr)
                sink.sample(sink.ctx, chan, value);
            chan++;
            break;
        case 1:
            if (sink.sample != nullptr)
                sink.sample(sink.ctx, chan, value);
            break;
        case 2:
            chan = value;
            break;
        default:  // types 3-15 mean nothing here
            break;
        }
    }
}

void decode_std_packet(const uint8_t* packet, int16_t len)
{
    static const packet_sink screen = {
        nullptr,
        [](void*, int32_t t) { draw_time(t); },
        [](void*, int chan, int16_t raw) { store_sample(chan, raw); },
    };
    decode_std_packet(packet, len, screen);
}
