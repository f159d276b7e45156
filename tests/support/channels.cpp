/*
 * Fills the first ten entries of the global channel table for a test.
 */
#include "channels.h"

#include <cstdio>

#include "monitor/core/tables.h"

void define_sample_channels(int16_t (&store)[10])
{
    for (int c = 0; c < 10; c++) {
        tlm_chan[c] = {};
        tlm_chan[c].type = CHAN_ANALOG;
        std::snprintf(tlm_chan[c].name, sizeof tlm_chan[c].name, "CH%d", c);
        tlm_chan[c].nsamples = 1;
        tlm_chan[c].slot = static_cast<int16_t>(c);
        // The table holds a pointer into store, so store must outlive the use of these channels.
        tlm_chan[c].samples = &store[c];
        store[c] = -1;
    }
}
