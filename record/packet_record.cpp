// Decoding a packet into its record: the monitor's decode_std_packet hands each sample to
// a sink here, its calibrate and limit_test give the value and its state, so a record and
// the screen can never disagree.
#include "record/packet_record.h"

#include <atomic>
#include <cstring>

#include "monitor/core/limits.h"
#include "monitor/core/settings.h"
#include "monitor/display/calibrate.h"

namespace {

std::atomic<uint64_t> decodes{0};

struct decode_target {
    rec_packet* packet;
    const std::array<bool, MAX_NCHANS>* only;
};

// The sink of decode_std_packet: keeps the samples of defined (and chosen) channels.
void sink_sample(void* ctx, int chan, int16_t raw)
{
    const decode_target& to = *static_cast<const decode_target*>(ctx);
    if (chan < 0 || chan >= MAX_NCHANS || tlm_chan[chan].type == CHAN_UNDEFINED)
        return;
    if (to.only != nullptr && !(*to.only)[chan])
        return;
    rec_packet& p = *to.packet;
    rec_sample& s = p.samples[p.count++];
    s.chan = static_cast<int16_t>(chan);
    s.raw = raw;
    s.value = 0;
    s.limit = LIM_NONE;
    if (tlm_chan[chan].type == CHAN_ANALOG) {
        s.value = calibrate(chan, raw);
        s.limit = rec_limit_state(chan, s.value);
    }
}

}  // namespace

void rec_decode_packet(const uint8_t* packet, int16_t len, uint32_t time, rec_packet& p,
                       const std::array<bool, MAX_NCHANS>* only)
{
    decodes.fetch_add(1, std::memory_order_relaxed);
    p.time = time;
    p.count = 0;
    decode_target to = {&p, only};
    const packet_sink sink = {&to, nullptr, sink_sample, nullptr};
    decode_std_packet(packet, len, sink);
}

uint64_t rec_decode_count()
{
    return decodes.load(std::memory_order_relaxed);
}

rec_decoded_ptr rec_decode_accepted(const uint8_t* ax25, int16_t n, const uint8_t* packet,
                                    int16_t len, int32_t time, int64_t received_ms,
                                    const rec_ident* sat)
{
    if (n <= 0 || n > FRAME_BUF_SIZE || len <= 0 || packet < ax25 || packet + len > ax25 + n)
        return nullptr;
    // Made without zeroing its buffers: the decoder writes every sample it counts.
    std::shared_ptr<rec_decoded> d = std::make_shared_for_overwrite<rec_decoded>();
    rec_decode_packet(packet, len, static_cast<uint32_t>(time), d->record);
    d->frame_len = n;
    d->packet_at = static_cast<int16_t>(packet - ax25);
    d->packet_len = len;
    d->received_ms = received_ms;
    d->sat = sat;
    std::memcpy(d->frame, ax25, static_cast<size_t>(n));
    return d;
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

int8_t rec_limit_state(int chan, double value)
{
    if (chan < 0 || chan >= MAX_NCHANS || tlm_chan[chan].type != CHAN_ANALOG ||
        !tlm_chan[chan].has_limits)
        return LIM_NONE;
    if (limit_test(chan, value) == 0)
        return LIM_OK;
    return value > tlm_chan[chan].hi_limit ? LIM_HIGH : LIM_LOW;
}

int rec_bit_state(int k, int16_t raw)
{
    return (raw >> (11 - k % 12)) & 1;
}

int rec_first_bit(int chan)
{
    int k = (chan - mon.status) * 12;
    return chan < mon.status || k >= MAX_SBITS ? -1 : k;
}
