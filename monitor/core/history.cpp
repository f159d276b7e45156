// The channel history rings of a profile.
#include "monitor/core/history.h"

#include <cstdlib>

static_assert(MAX_NCHANS == 80, "a profile holds one ring per channel");

int32_t hist_sample_time = 0;
bool hist_keeping = true;

int hist_alloc(sat_profile& sat, int chan)
{
    if (chan < 0 || chan >= MAX_NCHANS)
        return -1;
    hist_ring& h = sat.hist[chan];
    if (h.entries == nullptr)
        h.entries = static_cast<hist_entry*>(calloc(HIST_SIZE, sizeof(hist_entry)));
    h.written = 0;
    return h.entries != nullptr ? 0 : -2;
}

void hist_clear(sat_profile& sat, int chan)
{
    if (chan < 0 || chan >= MAX_NCHANS)
        return;
    sat.hist[chan].written = 0;
}

namespace {

// The ring of chan when it has entries, or nullptr.
const hist_ring* ring_of(const sat_profile& sat, int chan)
{
    if (chan < 0 || chan >= MAX_NCHANS || sat.hist[chan].entries == nullptr)
        return nullptr;
    return &sat.hist[chan];
}

int count_of(const hist_ring& h)
{
    return h.written < HIST_SIZE ? static_cast<int>(h.written) : HIST_SIZE;
}

}  // namespace

const hist_entry* hist_at(const sat_profile& sat, int chan, int i)
{
    const hist_ring* h = ring_of(sat, chan);
    if (h == nullptr || i < 0 || i >= count_of(*h))
        return nullptr;
    // The oldest entry is the one written next once the ring is full; 0 until then.
    const uint64_t oldest = h->written < HIST_SIZE ? 0 : h->written;
    return &h->entries[(oldest + static_cast<uint64_t>(i)) & (HIST_SIZE - 1)];
}

int hist_count(const sat_profile& sat, int chan)
{
    const hist_ring* h = ring_of(sat, chan);
    return h != nullptr ? count_of(*h) : 0;
}

uint64_t hist_written(const sat_profile& sat, int chan)
{
    const hist_ring* h = ring_of(sat, chan);
    return h != nullptr ? h->written : 0;
}
