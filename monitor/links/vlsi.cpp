// The VLSI frame receiver, check and decoder. The loop that feeds it from the port is
// the monitor's receive loop of mode s.
#include "monitor/links/vlsi.h"

#include "monitor/core/settings.h"
#include "monitor/core/stats.h"
#include "sat/sat_profile.h"

#include <array>
#include <ctime>

int16_t vlsi_last_chan = 0;

namespace {

// One step of the check: bit d into the 14-bit register r.
constexpr uint32_t check_step(uint32_t r, uint32_t d)
{
    const uint32_t f = (d ^ (r >> 13)) & 1;
    r = (r << 1) & VLSI_CHECK_MASK;
    return f ? r ^ VLSI_CHECK_POLY : r;
}

// The register's top nbits, taken together with nbits data bits (the first bit taken at
// the top), come out of nbits steps as this table says; the rest of the register only
// shifts. So a byte costs one look-up instead of eight steps.
template <int nbits>
constexpr std::array<uint16_t, (1 << nbits)> make_check_table()
{
    std::array<uint16_t, (1 << nbits)> table{};
    for (uint32_t i = 0; i < table.size(); ++i) {
        uint32_t r = i << (14 - nbits);
        for (int b = 0; b < nbits; ++b)
            r = check_step(r, 0);
        table[i] = static_cast<uint16_t>(r);
    }
    return table;
}

constexpr auto CHECK8 = make_check_table<8>();  // bytes 0-5: all eight bits
constexpr auto CHECK7 = make_check_table<7>();  // bytes 6 and 7: bits 0-6

// The bits of a byte in the order the check takes them (bit 0 first), first at the top.
constexpr std::array<uint8_t, 256> make_reversed()
{
    std::array<uint8_t, 256> rev{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = 0;
        for (int b = 0; b < 8; ++b)
            r |= ((i >> b) & 1) << (7 - b);
        rev[i] = static_cast<uint8_t>(r);
    }
    return rev;
}

constexpr auto REVERSED = make_reversed();

// The check bit by bit: 62 steps. The table form below must agree with it.
constexpr uint16_t check_bitwise(const uint8_t* frame)
{
    uint32_t r = VLSI_CHECK_INIT;
    for (int i = 0; i < VLSI_FRAME_SIZE; ++i) {
        const int nbits = i < 6 ? 8 : 7;  // bit 7 of bytes 6 and 7 is not covered
        for (int b = 0; b < nbits; ++b)
            r = check_step(r, frame[i] >> b);
    }
    return static_cast<uint16_t>(r);
}

constexpr uint16_t check_tables(const uint8_t* frame)
{
    uint32_t r = VLSI_CHECK_INIT;
    for (int i = 0; i < 6; ++i)
        r = ((r << 8) & VLSI_CHECK_MASK) ^ CHECK8[((r >> 6) ^ REVERSED[frame[i]]) & 0xFF];
    for (int i = 6; i < 8; ++i)
        r = ((r << 7) & VLSI_CHECK_MASK) ^ CHECK7[((r >> 7) ^ (REVERSED[frame[i]] >> 1)) & 0x7F];
    return static_cast<uint16_t>(r);
}

// A frame whose check comes out 0, and one with bits all over the frame.
constexpr uint8_t KNOWN_GOOD_FRAME[8] = {0x12, 0x34, 0x56, 0x08, 0x3A, 0x57, 0x4C, 0x53};
constexpr uint8_t SOME_FRAME[8] = {0xA5, 0x5A, 0x01, 0x80, 0x7E, 0xC3, 0xFF, 0x00};
static_assert(check_bitwise(KNOWN_GOOD_FRAME) == 0 && check_tables(KNOWN_GOOD_FRAME) == 0);
static_assert(check_bitwise(SOME_FRAME) == check_tables(SOME_FRAME));

}  // namespace

uint16_t vlsi_check(const uint8_t* frame)
{
    return check_tables(frame);
}

int vlsi_channel(const uint8_t* frame)
{
    // An OR, not a sum: bit 3 of both parts lands on the same bit of the channel.
    return ((frame[3] >> 4) * 8) | (frame[4] & 0x0F);
}

int16_t vlsi_value(const sat_profile* sat, const uint8_t* frame, int chan)
{
    const int hundreds = frame[4] >> 4;
    // Channels 80-127 have no channel record to say whether they are analog: they are
    // taken as 12-bit values, as every channel is from satellite 5 on.
    // Without a profile the satellite is taken as one of satellite 5 on.
    const bool analog = sat != nullptr && chan >= 0 && chan < MAX_NCHANS &&
                        sat->chan[chan].type == CHAN_ANALOG;
    if (analog && sat->satnum < 5) {
        // Nibbles above 9 count as they are, so the value can reach 1665.
        return static_cast<int16_t>(100 * hundreds + 10 * (frame[5] >> 4) + (frame[5] & 0x0F));
    }
    return static_cast<int16_t>(hundreds * 256 + frame[5]);
}

void vlsi_decode(const uint8_t* frame, const packet_sink& sink)
{
    const int chan = vlsi_channel(frame);
    const int16_t value = vlsi_value(sink.sat, frame, chan);
    // The stream carries no time: a good frame's time is the clock when it came, and
    // the heading shows it as it shows a packet's time in mode p (once a second).
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    if (now != mon.last_packet_time) {
        mon.last_packet_time = now;
        if (sink.time)
            sink.time(sink.ctx, now);
    }
    if (chan == vlsi_last_chan) {
        stats.vlsi_repeats++;
        return;
    }
    stats.vlsi_samples++;
    stats_count_packet(static_cast<int64_t>(std::time(nullptr)));
    if (mon.archiving && sink.sat != nullptr)
        vlsi_packet_add(*sink.sat, chan, value);
    if (sink.sample)
        sink.sample(sink.ctx, chan, value);
    vlsi_last_chan = static_cast<int16_t>(chan);
}

int vlsi_receive(vlsi_receiver& rx, uint8_t byte, const packet_sink& sink)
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
        stats.vlsi_frames++;
        stats_count_frame(static_cast<int64_t>(std::time(nullptr)));
        if (vlsi_check(rx.frame) != 0) {
            stats.vlsi_bad++;
            return VLSI_BAD;
        }
        vlsi_decode(rx.frame, sink);
        return VLSI_GOOD;
    }
}
