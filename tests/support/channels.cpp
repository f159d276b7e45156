#include "channels.h"

#include <cstdio>

#include "sat/sat_profile.h"

void define_sample_channels(int16_t (&store)[10])
{
    for (int c = 0; c < 10; c++) {
        sat_default().chan[c] = {};
        sat_default().chan[c].type = CHAN_ANALOG;
        std::snprintf(sat_default().chan[c].name, sizeof sat_default().chan[c].name, "CH%d", c);
        sat_default().chan[c].nsamples = 1;
        sat_default().chan[c].slot = static_cast<int16_t>(c);
        sat_default().chan[c].samples = &store[c];
        store[c] = -1;
    }
}
