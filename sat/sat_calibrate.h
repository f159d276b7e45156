// Calibration of a satellite's raw counts, the fixed-width texts of values and status
// words, and the limit test of a value. Reads the profile's channel table; changes
// nothing, allocates nothing, never prints.
#pragma once

#include <cfloat>
#include <cstdint>

#include "sat/sat_profile.h"

constexpr double NO_VALUE = DBL_MAX;  // engineering value of a raw sample of -1
constexpr double CAL_EXPONENT = 2.0;
constexpr double FIELD_MAX = 9999.99;
constexpr int VALUE_WIDTH = 10;
constexpr int BITS_WIDTH = 14;

// Engineering value of one raw sample of analog channel chan (0-79): coef_sq * N^2 +
// coef_lin * N + coef_const; NO_VALUE for raw -1.
double calibrate(const sat_profile& sat, int chan, int16_t raw);
// Writes the 10-character value field (and a NUL) into text (at least 11 bytes):
// ten blanks for -1, " >>>>>>>> " beyond +-9999.99, else "%9.2f ". Returns the value.
double format_value(char* text, const sat_profile& sat, int chan, int16_t raw);
// Writes the 14-character bits field (and a NUL) into text (at least 15 bytes):
// fourteen blanks for -1, else a blank, bits 11..0 as '1'/'0', a blank.
void format_bits(char* text, int16_t raw);
// 1 when value lies outside the limits of chan (strictly), 0 otherwise or without limits
// (or for a channel number past the table).
int16_t limit_test(const sat_profile& sat, int chan, double value);
