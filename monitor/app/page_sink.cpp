// The decoders' sink as the monitor wires it: times to the heading, samples to the
// sample store of the pages; and the store of a packet decoded once on the receive path.
#include "monitor/app/loops.h"

#include <algorithm>

#include "monitor/core/history.h"
#include "monitor/display/pages.h"

static void page_time(void*, int32_t t)
{
    hist_sample_time = t;
    store_time(t);
}

// The time of a satellite not shown: its history's, not the heading's.
static void page_time_unshown(void*, int32_t t)
{
    hist_sample_time = t;
}

static void page_sample(void* ctx, int chan, int16_t raw)
{
    store_sample(*static_cast<sat_profile*>(ctx), chan, raw);
}

// A packet's samples stored at once: the same as one by one, in order.
static void page_samples(void* ctx, std::span<const chan_sample> run)
{
    store_samples(*static_cast<sat_profile*>(ctx), run);
}

packet_sink page_sink(sat_profile& sat)
{
    return {&sat, page_time, page_sample, page_samples, &sat};
}

packet_sink page_sink_unshown(sat_profile& sat)
{
    return {&sat, page_time_unshown, page_sample, page_samples, &sat};
}

void page_store_decoded(sat_profile& sat, const rec_packet& p, int32_t time, bool shown)
{
    if (shown)
        page_time(nullptr, time);
    else
        page_time_unshown(nullptr, time);
    // The decoded samples are those of the defined channels, in the packet's order: the
    // very ones the store keeps of the packet's entries, a run at a time.
    chan_sample run[SAMPLE_RUN];
    for (int i = 0; i < p.count;) {
        const int k = std::min(p.count - i, SAMPLE_RUN);
        for (int j = 0; j < k; j++)
            run[j] = {p.samples[i + j].chan, p.samples[i + j].raw};
        store_samples(sat, std::span<const chan_sample>(run, static_cast<size_t>(k)));
        i += k;
    }
}
