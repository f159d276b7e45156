/*
 * Fills ten entries of the shared test profile's channel table and points each at the caller's
 * array, which must outlive any use of those channels.
 */
#include "tests/support/test_sat.h"
#include "channels.h"

#include <cstdio>

#include "sat/sat_profile.h"

void define_sample_channels(int16_t (&store)[10])
{
    for (int c = 0; c < 10; c++) {
        test_sat().chan[c] = {};
        test_sat().chan[c].type = CHAN_ANALOG;
        std::snprintf(test_sat().chan[c].name, sizeof test_sat().chan[c].name, "CH%d", c);
        test_sat().chan[c].nsamples = 1;
        test_sat().chan[c].slot = static_cast<int16_t>(c);
        test_sat().chan[c].samples = &store[c];
        store[c] = -1;
    }
}
