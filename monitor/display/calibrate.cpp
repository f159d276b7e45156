// Calibration equation of analog channels and the fixed-width value and bits fields.

#include "monitor/display/calibrate.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "monitor/core/tables.h"

// The table is indexed without a test, so chan must be 0 to MAX_NCHANS - 1.
double calibrate(int chan, int16_t raw)
{
    if (raw == -1)
        return NO_VALUE;
    const tlm_channel& ch = tlm_chan[chan];
    double n = raw;
    double square = std::pow(n, CAL_EXPONENT) * ch.coef_sq;
    double value = ch.coef_lin * n + square;
    return value + ch.coef_const;
}

double format_value(char* text, int chan, int16_t raw)
{
    if (raw == -1) {
        memset(text, ' ', VALUE_WIDTH);
        text[VALUE_WIDTH] = '\0';
        return NO_VALUE;
    }
    double value = calibrate(chan, raw);
    // A value too large either way shows as arrows; a NaN compares false here and goes on to be
    // formatted.
    if (std::fabs(value) > FIELD_MAX) {
        memcpy(text, " >>>>>>>> ", VALUE_WIDTH + 1);
        return value;
    }
    // Fixed notation with two decimals rounds exactly as "%9.2f" does; within +-9999.99
    // the digits take at most 8 characters ("-9999.99"), a NaN 4 ("-nan").
    char digits[VALUE_WIDTH];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value,
                                   std::chars_format::fixed, 2);
    size_t len = ec == std::errc{} ? static_cast<size_t>(end - digits) : 0;
    // Right-aligns the digits and keeps the last cell blank: in the field of 10, "12.34" gets 4
    // blanks before it and one after. A failed conversion has len 0 and leaves the field blank.
    size_t pad = VALUE_WIDTH - 1 - len;
    memset(text, ' ', pad);
    memcpy(text + pad, digits, len);
    text[VALUE_WIDTH - 1] = ' ';
    text[VALUE_WIDTH] = '\0';
    return value;
}

void format_bits(char* text, int16_t raw)
{
    if (raw == -1) {
        memset(text, ' ', BITS_WIDTH);
        text[BITS_WIDTH] = '\0';
        return;
    }
    auto word = static_cast<uint16_t>(raw);
    text[0] = ' ';
    // Bit 11 goes to text[1] and bit 0 to text[12], so raw 0x801 shows 100000000001 between two
    // blanks; bits 12-15 are ignored.
    for (int bit = 11; bit >= 0; --bit)
        text[12 - bit] = (word >> bit) & 1 ? '1' : '0';
    text[BITS_WIDTH - 1] = ' ';
    text[BITS_WIDTH] = '\0';
}
