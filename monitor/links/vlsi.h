// The VLSI serial link of mode s: finds the 8 frame bytes after two 0xFF sync bytes,
// checks their 14-bit cyclic code, decodes channel and raw value and hands each new
// sample to the packet builder (while archiving) and to the packet_sink it is given.
// Nothing here prints, reads keys or waits; the receive loop above feeds it bytes.
#pragma once

#include <cstdint>

#include "monitor/packets/packets.h"

constexpr int VLSI_FRAME_SIZE = 8;           // frame bytes after the two sync bytes
constexpr uint8_t VLSI_SYNC = 0xFF;
constexpr uint16_t VLSI_CHECK_INIT = 0x324A;
constexpr uint16_t VLSI_CHECK_POLY = 0x3001; // x^14 + x^13 + x^12 + 1 without its top term
constexpr uint16_t VLSI_CHECK_MASK = 0x3FFF;

// Receiver states.
constexpr int VLSI_HUNT = 0;     // hunting for the sync
constexpr int VLSI_SYNC1 = 1;    // one 0xFF seen
constexpr int VLSI_COLLECT = 2;  // collecting the 8 frame bytes (0xFF included)

// The receiver of one run of the link: its state and the frame under collection.
struct vlsi_receiver {
    int state = VLSI_HUNT;
    int count = 0;                        // frame bytes stored so far
    uint8_t frame[VLSI_FRAME_SIZE] = {};
};

// Results of vlsi_receive.
constexpr int VLSI_NO_FRAME = 0;   // no frame completed by this byte
constexpr int VLSI_GOOD = 1;       // a good frame completed and was decoded
constexpr int VLSI_BAD = -1;       // a frame completed and failed its check (dropped)

// Channel of the last sample passed on; 0 at start, kept for the whole run.
extern int16_t vlsi_last_chan;

// The 14-bit check remainder of the 8 frame bytes (0-0x3FFF); 0 means good.
uint16_t vlsi_check(const uint8_t* frame);
// Channel 0-127 of a frame: high nibble of byte 3 times 8, OR the low nibble of byte 4.
int vlsi_channel(const uint8_t* frame);
// Raw value of a frame for its channel: three BCD digits while the satellite's satnum is
// below 5 and the channel is analog in its table, else a 12-bit number (also without a
// profile).
int16_t vlsi_value(const sat_profile* sat, const uint8_t* frame, int chan);
// Decodes a good frame: its time is the clock, which becomes last_packet_time and goes
// to sink.time when the second changed; a channel equal to vlsi_last_chan is dropped,
// any other goes to vlsi_packet_add (while archiving) and to sink.sample, and becomes
// vlsi_last_chan.
void vlsi_decode(const uint8_t* frame, const packet_sink& sink);
// Takes one received byte through the receiver; a completed frame is checked, decoded
// into sink when good, and the receiver goes back to hunting. Returns VLSI_NO_FRAME,
// VLSI_GOOD or VLSI_BAD.
int vlsi_receive(vlsi_receiver& rx, uint8_t byte, const packet_sink& sink);
