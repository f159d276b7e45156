// The channel history rings.
#include "monitor/core/history.h"

#include <cstdlib>

#include "monitor/core/tables.h"

static_assert(MAX_NCHANS == 80, "chan_hist holds one ring per channel");

hist_ring chan_hist[80];
int32_t hist_sample_time = 0;
bool hist_keeping = true;

int hist_alloc(int chan)
{
    if (chan < 0 || chan >= MAX_NCHANS)
        return -1;
    hist_ring& h = chan_hist[chan];
    if (h.entries == nullptr)
        h.entries = static_cast<hist_entry*>(calloc(HIST_SIZE, sizeof(hist_entry)));
    h.count = 0;
    h.next = 0;
    return h.entries != nullptr ? 0 : -2;
}

void hist_clear(int chan)
{
    if (chan < 0 || chan >= MAX_NCHANS)
        return;
    chan_hist[chan].count = 0;
    chan_hist[chan].next = 0;
}

const hist_entry* hist_at(int chan, int i)
{
    if (chan < 0 || chan >= MAX_NCHANS)
        return nullptr;
    const hist_ring& h = chan_hist[chan];
    if (h.entries == nullptr || i < 0 || i >= h.count)
        return nullptr;
    const int oldest = h.count < HIST_SIZE ? 0 : h.next;
    return &h.entries[(oldest + i) & (HIST_SIZE - 1)];
}

int hist_count(int chan)
{
    return chan >= 0 && chan < MAX_NCHANS && chan_hist[chan].entries != nullptr
               ? chan_hist[chan].count
               : 0;
}
