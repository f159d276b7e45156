// Calibration equation of analog channels, the fixed-width value and bits fields, and
// the limit test.

#include "sat/sat_calibrate.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Writes value (within +-9999.99, or a NaN) with two decimals as printf's "%.2f" does
// and returns the length (at most 8: "-9999.99"). printf rounds the exact binary value;
// value * 100 is within a ten-thousandth of a millionth of it, so its nearest integer is
// printf's except close to a half, where std::to_chars (exact, and slower) decides.
size_t fixed2_digits(char* out, double value)
{
    const double scaled = std::fabs(value) * 100.0;
    const double whole = std::floor(scaled);
    const double frac = scaled - whole;
    if (std::isnan(value) || std::fabs(frac - 0.5) < 1e-6) {
        auto [end, ec] = std::to_chars(out, out + VALUE_WIDTH, value, std::chars_format::fixed, 2);
        return ec == std::errc{} ? static_cast<size_t>(end - out) : 0;
    }
    const auto n = static_cast<long>(frac > 0.5 ? whole + 1 : whole);
    char* p = out;
    if (std::signbit(value))
        *p++ = '-';  // printf keeps the sign of a value that rounds to 0.00
    auto [end, ec] = std::to_chars(p, out + VALUE_WIDTH, n / 100);
    (void)ec;
    end[0] = '.';
    end[1] = static_cast<char>('0' + n % 100 / 10);
    end[2] = static_cast<char>('0' + n % 10);
    return static_cast<size_t>(end + 3 - out);
}

}  // namespace

double calibrate(const sat_profile& sat, int chan, int16_t raw)
{
    if (raw == -1)
        return NO_VALUE;
    const tlm_channel& ch = sat.chan[chan];
    double n = raw;
    double square = std::pow(n, CAL_EXPONENT) * ch.coef_sq;
    double value = ch.coef_lin * n + square;
    return value + ch.coef_const;
}

double format_value(char* text, const sat_profile& sat, int chan, int16_t raw)
{
    if (raw == -1) {
        memset(text, ' ', VALUE_WIDTH);
        text[VALUE_WIDTH] = '\0';
        return NO_VALUE;
    }
    double value = calibrate(sat, chan, raw);
    if (std::fabs(value) > FIELD_MAX) {
        memcpy(text, " >>>>>>>> ", VALUE_WIDTH + 1);
        return value;
    }
    // The digits of "%9.2f", right-aligned in nine characters, then a blank.
    char digits[VALUE_WIDTH];
    size_t len = fixed2_digits(digits, value);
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
    for (int bit = 11; bit >= 0; --bit)
        text[12 - bit] = (word >> bit) & 1 ? '1' : '0';
    text[BITS_WIDTH - 1] = ' ';
    text[BITS_WIDTH] = '\0';
}

int16_t limit_test(const sat_profile& sat, int chan, double value)
{
    if (chan < 0 || chan >= MAX_NCHANS)
        return 0;
    const tlm_channel& ch = sat.chan[chan];
    if (ch.type != CHAN_ANALOG || ch.has_limits == 0)
        return 0;
    if (value > ch.hi_limit)
        return 1;
    if (value < ch.lo_limit)
        return 1;
    return 0;
}
