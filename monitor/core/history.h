// The channel history: for every analog channel the last HIST_SIZE raw samples with the
// times of their packets, in a fixed ring allocated with the channel's other arrays
// while the configuration is read. Storing a sample allocates nothing. Nothing here draws.
#pragma once

#include <cstdint>

constexpr int HIST_SIZE = 4096;

// One kept sample: its packet's time (seconds since 1970) and its raw count.
struct hist_entry {
    int32_t time;
    int16_t raw;
};

// The ring of one channel: written counts every entry ever kept, so the next one goes
// to entries[written % HIST_SIZE] and the ring holds min(written, HIST_SIZE) of them.
// (64 bits: no run of the monitor can wrap it.)
struct hist_ring {
    hist_entry* entries;  // HIST_SIZE entries, or nullptr for a channel without history
    uint64_t written;
};

extern hist_ring chan_hist[80];
// The time that the samples stored next carry: set for every packet by the receive paths
// (its time, as the heading shows it); 0 takes the clock instead, read once per store
// (a sample stored alone, or a packet's samples stored together).
extern int32_t hist_sample_time;
// Whether samples are kept at all; always on in the programs (a benchmark turns it off
// to measure what keeping costs).
extern bool hist_keeping;

// Gives channel chan (0-79) an empty ring, allocating it the first time. 0 ok, -2 no
// memory (the ring is then absent).
int hist_alloc(int chan);
// Empties the ring of chan, keeping its memory.
void hist_clear(int chan);
// Keeps raw with time t in the ring of chan, overwriting the oldest when full. Does
// nothing for a channel without a ring, outside 0-79, or for raw -1. Inline: the
// sample store calls it for every analog sample.
inline void hist_put(hist_ring& h, int16_t raw, int32_t t);
inline void hist_store(int chan, int16_t raw, int32_t t)
{
    if (!hist_keeping || static_cast<unsigned>(chan) >= 80u || raw == -1)
        return;
    hist_ring& h = chan_hist[chan];
    if (h.entries != nullptr)
        hist_put(h, raw, t);
}
// Keeps raw with time t in ring h, which has its entries: hist_store without its tests,
// for a caller that made them.
inline void hist_put(hist_ring& h, int16_t raw, int32_t t)
{
    h.entries[h.written & (HIST_SIZE - 1)] = {t, raw};
    h.written++;
}
// Entry i of chan counted from the oldest (0 to count - 1); nullptr when there is none.
const hist_entry* hist_at(int chan, int i);
// How many entries chan holds.
int hist_count(int chan);
// How many entries chan was ever given: changes with every entry kept, also once the ring
// is full (0 for a channel without a ring or outside 0-79).
uint64_t hist_written(int chan);
