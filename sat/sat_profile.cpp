// The profile's own storage: the sample arrays and history rings of its channels.

#include "sat/sat_profile.h"

#include <cstdlib>

sat_profile::~sat_profile()
{
    sat_clear_channels(*this);
    for (hist_ring& h : hist)
        free(h.entries);
}

void sat_clear_channels(sat_profile& p)
{
    for (tlm_channel& ch : p.chan) {
        if (p.owns_samples)
            free(ch.samples);
        ch = tlm_channel{};
        ch.nsamples = 1;
    }
    p.owns_samples = false;
}
