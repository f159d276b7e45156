// Decoding a packet into its record: the monitor's decode_std_packet hands each sample to
// a sink here, its calibrate and limit_test give the value and its state, so a record and
// the screen can never disagree.
#include "record/packet_record.h"

#include "sat/sat_calibrate.h"
#include "monitor/core/settings.h"

namespace {

struct decode_target {
    const sat_profile* sat;
    rec_packet* packet;
    const std::array<bool, MAX_NCHANS>* only;
};

// The sink of decode_std_packet: keeps the samples of defined (and chosen) channels.
void sink_sample(void* ctx, int chan, int16_t raw)
{
    const decode_target& to = *static_cast<const decode_target*>(ctx);
    const sat_profile& sat = *to.sat;
    if (chan < 0 || chan >= MAX_NCHANS || sat.chan[chan].type == CHAN_UNDEFINED)
        return;
    if (to.only != nullptr && !(*to.only)[chan])
        return;
    rec_packet& p = *to.packet;
    rec_sample& s = p.samples[p.count++];
    s.chan = static_cast<int16_t>(chan);
    s.raw = raw;
    s.value = 0;
    s.limit = LIM_NONE;
    if (sat.chan[chan].type == CHAN_ANALOG) {
        s.value = calibrate(sat, chan, raw);
        s.limit = rec_limit_state(sat, chan, s.value);
    }
}

}  // namespace

void rec_decode_packet(const sat_profile& sat, const uint8_t* packet, int16_t len, uint32_t time,
                       rec_packet& p, const std::array<bool, MAX_NCHANS>* only)
{
    p.sat = &sat;
    p.time = time;
    p.count = 0;
    decode_target to = {&sat, &p, only};
    const packet_sink sink = {&to, nullptr, sink_sample, nullptr, nullptr};
    decode_std_packet(packet, len, sink);
}

std::string rec_satellite_name(int satnum)
{
    return (satnum >= 10 ? "HERON-" : "Quill-") + std::to_string(satnum);
}

const char* rec_limit_text(int8_t limit)
{
    switch (limit) {
    case LIM_OK: return "ok";
    case LIM_LOW: return "low";
    case LIM_HIGH: return "high";
    default: return "";
    }
}

int8_t rec_limit_state(const sat_profile& sat, int chan, double value)
{
    if (chan < 0 || chan >= MAX_NCHANS || sat.chan[chan].type != CHAN_ANALOG ||
        !sat.chan[chan].has_limits)
        return LIM_NONE;
    if (limit_test(sat, chan, value) == 0)
        return LIM_OK;
    return value > sat.chan[chan].hi_limit ? LIM_HIGH : LIM_LOW;
}

int rec_bit_state(int k, int16_t raw)
{
    return (raw >> (11 - k % 12)) & 1;
}

int rec_first_bit(const sat_profile& sat, int chan)
{
    int k = (chan - sat.status) * 12;
    return chan < sat.status || k >= MAX_SBITS ? -1 : k;
}
