// The packet record: one standard packet decoded into the calibrated, limit-tested samples
// of its defined channels, and the JSON object of it that orbexport writes one to a line
// and MQTT publishes. Reads a satellite profile's channel tables and limits; no I/O, nothing
// printed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sat/sat_profile.h"
#include "monitor/packets/packets.h"

// Limit state of one value.
constexpr int8_t LIM_NONE = -1;  // channel without limits, or a status word
constexpr int8_t LIM_OK = 0;
constexpr int8_t LIM_LOW = 1;
constexpr int8_t LIM_HIGH = 2;

// More samples than any packet holds: one per two bytes of the longest frame.
constexpr int REC_SAMPLES_MAX = FRAME_BUF_SIZE / 2;

// One decoded sample of a defined channel, calibrated and tested.
struct rec_sample {
    int16_t chan;
    int16_t raw;
    double value;  // engineering value (analog); unused for a status word
    int8_t limit;  // LIM_*
};

// One packet, decoded: its time and its samples, in the packet's order.
struct rec_packet {
    const sat_profile* sat;  // the satellite whose tables decoded it (names, bits)
    uint32_t time;
    int count;
    rec_sample samples[REC_SAMPLES_MAX];
};

// What every record names: the satellite as the monitor's status line names it
// ("Quill-5") and the configuration's name ("orb5mon").
struct rec_ident {
    std::string satellite;
    std::string config;
};

// One accepted packet as every output of the station takes it: decoded once on the
// receive path into the samples of every defined channel (raw, calibrated, limit-tested;
// the status bits are in their words' raw samples), with the AX.25 frame that carried it,
// when it was received and the satellite it came from. Never changed once made, so the
// outputs' threads share one copy by reference.
struct rec_decoded {
    rec_packet record;     // the packet's time and samples
    int16_t frame_len;     // the AX.25 frame, first address byte to check bytes
    int16_t packet_at;     // where the packet starts in the frame
    int16_t packet_len;    // its length
    int64_t received_ms;   // when it was taken from the port, ms since 1970
    const rec_ident* sat;  // the satellite's names; lives as long as the outputs
    uint8_t frame[FRAME_BUF_SIZE];
    const uint8_t* packet() const
    {
        return frame + packet_at;
    }
};
using rec_decoded_ptr = std::shared_ptr<const rec_decoded>;

// Decodes the packet (len bytes, inside the AX.25 frame of n bytes) of the given time by
// the satellite's tables prof into a new decoded packet, received at received_ms, named by
// sat (both kept by pointer). Null
// when the sizes do not fit a frame.
rec_decoded_ptr rec_decode_accepted(const sat_profile& prof, const uint8_t* ax25, int16_t n,
                                    const uint8_t* packet, int16_t len, int32_t time,
                                    int64_t received_ms, const rec_ident* sat);
// How many packets rec_decode_packet has decoded in this process (any thread).
uint64_t rec_decode_count();

// Decodes a standard packet (len bytes) of the given time into p: the samples of every
// defined channel (with only, of the channels marked in it), calibrated and tested by the
// limits, by the monitor's decoder, calibration and limit test, with the tables of sat.
void rec_decode_packet(const sat_profile& sat, const uint8_t* packet, int16_t len, uint32_t time,
                       rec_packet& p, const std::array<bool, MAX_NCHANS>* only = nullptr);
// The satellite's name and number: HERON from number 10 on, Quill below, as "Quill-5".
std::string rec_satellite_name(int satnum);
// The word of a limit state: "ok", "low", "high", or "" for LIM_NONE.
const char* rec_limit_text(int8_t limit);
// The limit state of an analog value of chan by the monitor's limit test.
int8_t rec_limit_state(const sat_profile& sat, int chan, double value);
// The state (0 or 1) of status bit k in a sample of its word.
int rec_bit_state(int k, int16_t raw);
// The first status bit of status-word channel chan (its 12 bits follow), or -1 when the
// channel holds no status bits (before the first status word).
int rec_first_bit(const sat_profile& sat, int chan);
// Calls f(k) for each defined status bit k of the word of chan, in bit order.
template <typename F>
void rec_each_bit(const sat_profile& sat, int chan, F f)
{
    int k0 = rec_first_bit(sat, chan);
    if (k0 < 0)
        return;
    for (int k = k0; k < k0 + 12 && k < MAX_SBITS; k++)
        if (sat.bits[k].defined)
            f(k);
}

// Appends text as a JSON string: quotes, backslashes and control characters escaped,
// every byte that is not part of a whole UTF-8 sequence replaced by U+FFFD.
void rec_json_string(std::string& out, std::string_view text);
// Appends the shortest text that reads back to the same double, or null when v is not
// finite (JSON has no infinities).
void rec_json_value(std::string& out, double v);
// Appends the JSON object of a decoded packet: time (ISO 8601 UTC), satellite, config,
// samples (channel, name, raw, value, units, limit) and bits (channel, bit, name, state),
// then the members of more (JSON text such as "station":"N0CALL", without a leading
// comma) if it is not empty. No line end.
void rec_packet_json(std::string& out, const rec_packet& p, const rec_ident& id,
                     std::string_view more = {});
