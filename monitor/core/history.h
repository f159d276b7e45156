// The channel history: for every analog channel of a satellite the last HIST_SIZE raw
// samples with the times of their packets, in a fixed ring of its profile allocated with
// the channel's other arrays while the configuration is read. Storing a sample allocates
// nothing. Nothing here draws.
#pragma once

#include <cstdint>

#include "sat/sat_profile.h"

constexpr int HIST_SIZE = 4096;

// The time that the samples stored next carry: set for every packet by the receive paths
// (its time, as the heading shows it); 0 takes the clock instead, read once per store
// (a sample stored alone, or a packet's samples stored together).
extern int32_t hist_sample_time;
// Whether samples are kept at all; always on in the programs (a benchmark turns it off
// to measure what keeping costs).
extern bool hist_keeping;

// Gives channel chan (0-79) of sat an empty ring, allocating it the first time. 0 ok, -2
// no memory (the ring is then absent), -1 a channel outside 0-79.
int hist_alloc(sat_profile& sat, int chan);
// Empties the ring of chan, keeping its memory.
void hist_clear(sat_profile& sat, int chan);
// Keeps raw with time t in the ring of chan of sat, overwriting the oldest when full.
// Does nothing for a channel without a ring, outside 0-79, or for raw -1. Inline: the
// sample store calls it for every analog sample.
inline void hist_put(hist_ring& h, int16_t raw, int32_t t);
inline void hist_store(sat_profile& sat, int chan, int16_t raw, int32_t t)
{
    if (!hist_keeping || static_cast<unsigned>(chan) >= 80u || raw == -1)
        return;
    hist_ring& h = sat.hist[chan];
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
// Entry i of chan of sat counted from the oldest (0 to count - 1); nullptr when there is none.
const hist_entry* hist_at(const sat_profile& sat, int chan, int i);
// How many entries chan holds.
int hist_count(const sat_profile& sat, int chan);
// How many entries chan was ever given: changes with every entry kept, also once the ring
// is full (0 for a channel without a ring or outside 0-79).
uint64_t hist_written(const sat_profile& sat, int chan);
