// The limit test of a value against the limits that the limits file gave its analog
// channel. Reads the channel table; changes nothing, never prints.
#pragma once

#include <cstdint>

// 1 when value lies outside the limits of chan (strictly), 0 otherwise or without limits.
int16_t limit_test(int chan, double value);
