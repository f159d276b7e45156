// The limit test of a shown value against the limits that the limits file gave its
// analog channel. Reads the channel table only; prints nothing.
#pragma once

#include <cstdint>

// 1 when value lies outside the limits of chan (strictly), 0 otherwise or without limits.
int16_t limit_test(int chan, double value);
