// Standard packets into samples: the packet's time and its entry words go to the sink.
#include "monitor/packets/packets.h"

#include <algorithm>
#include <array>
#include <atomic>

uint8_t frame_buf[FRAME_BUF_SIZE];

int32_t std_packet_time(const uint8_t* packet)
{
    uint32_t t = packet[0] | packet[1] << 8 | packet[2] << 16 |
                 static_cast<uint32_t>(packet[3]) << 24;
    return static_cast<int32_t>(t);
}

namespace {

// The entry words of a standard packet (len >= 4) by their rules, in runs: each run of
// up to SAMPLE_RUN words gives its sample entries, in order, to put(run). Every packet
// starts at channel 0: a lost packet cannot shift the channels of later ones, and the
// channel is always 0 or more.
template <class Put>
[[gnu::always_inline]] inline void each_run(const uint8_t* packet, int16_t len, Put put)
{
    std::array<chan_sample, SAMPLE_RUN> samples;
    int chan = 0;
    const uint8_t* p = packet + 4;
    for (int left = (len - 4) / 2; left > 0; left -= SAMPLE_RUN) {
        const uint8_t* const end = p + 2 * std::min(left, SAMPLE_RUN);
        size_t taken = 0;
        for (; p < end; p += 2) {
            const unsigned word = static_cast<unsigned>(p[0] | p[1] << 8);
            const unsigned type = word >> 12;
            const int value = static_cast<int>(word & 0x0FFF);
            if (type <= 1) {  // 0 a sample and the next channel, 1 a sample
                samples[taken++] = {chan, static_cast<int16_t>(value)};
                chan += type == 0 ? 1 : 0;
            } else if (type == 2) {  // set the channel
                chan = value;
            }  // types 3-15 mean nothing here
        }
        if (taken > 0)
            put(std::span<const chan_sample>(samples.data(), taken));
    }
}

// How many packets decode_std_packet has decoded: a count for the tests that make sure a
// packet's bytes are decoded once. Counted without a locked add (the receive path pays
// for every packet): exact while one thread decodes at a time, as in the monitor.
std::atomic<uint64_t> std_decodes{0};

}  // namespace

uint64_t std_decode_count()
{
    return std_decodes.load(std::memory_order_relaxed);
}

void decode_std_packet(const uint8_t* packet, int16_t len, const packet_sink& sink)
{
    // Both callers drop packets without a whole time field; nothing is read past len.
    if (len < 4 || (sink.time == nullptr && sink.sample == nullptr && sink.samples == nullptr))
        return;
    std_decodes.store(std_decodes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (sink.time)
        sink.time(sink.ctx, std_packet_time(packet));
    void* const ctx = sink.ctx;
    if (void (*const samples)(void*, std::span<const chan_sample>) = sink.samples; samples != nullptr) {
        each_run(packet, len, [=](std::span<const chan_sample> run) { samples(ctx, run); });
        return;
    }
    void (*const sample)(void*, int, int16_t) = sink.sample;
    if (sample != nullptr)
        each_run(packet, len, [=](std::span<const chan_sample> run) {
            for (const chan_sample& s : run)
                sample(ctx, s.chan, s.raw);
        });
}
