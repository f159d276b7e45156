// Test support for the monitor's channel table: ten analog channels whose samples the
// test reads back.
#pragma once

#include <cstdint>

// Channels 0-9 analog, named CH0 to CH9, one sample each from slot c, every other field
// cleared; channel c keeps its sample in store[c], which is set to -1 (none yet).
void define_sample_channels(int16_t (&store)[10]);
