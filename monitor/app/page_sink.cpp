// The decoders' sink as the monitor wires it: times to the heading, samples to the
// sample store of the pages.
#include "monitor/app/loops.h"

#include "monitor/core/history.h"
#include "monitor/display/pages.h"

static void page_time(void*, int32_t t)
{
    hist_sample_time = t;
    store_time(t);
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
