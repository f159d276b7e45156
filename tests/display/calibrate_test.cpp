// Calibration and the value and bits fields: the equation, the field texts, the
// overflow marker, and agreement with "%9.2f " over the whole range shown.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "tests/support/test_sat.h"
#include "sat/sat_profile.h"
#include "sat/sat_calibrate.h"

namespace {

void set_coefs(int chan, double sq, double lin, double cst)
{
    test_sat().chan[chan] = tlm_channel{};
    test_sat().chan[chan].type = CHAN_ANALOG;
    test_sat().chan[chan].coef_sq = sq;
    test_sat().chan[chan].coef_lin = lin;
    test_sat().chan[chan].coef_const = cst;
}

// The field of format_value, checked for its terminator and for nothing written after it.
std::string value_field(int chan, int16_t raw, double* value = nullptr)
{
    char text[16];
    memset(text, '#', sizeof text);
    double v = format_value(text, test_sat(), chan, raw);
    if (value != nullptr)
        *value = v;
    EXPECT_EQ(text[VALUE_WIDTH], '\0');
    EXPECT_EQ(text[VALUE_WIDTH + 1], '#');
    return std::string(text, VALUE_WIDTH);
}

TEST(FormatValue, Fields)
{
    struct value_case {
        double sq, lin, cst;
        int16_t raw;
        const char* field;
        double value;
    };
    const value_case cases[] = {
        {0, 0.02, 1.5, -1, "          ", NO_VALUE},
        {0.001, 0.5, -2, 0, "    -2.00 ", -2},
        {0.001, 0.5, -2, 100, "    58.00 ", 58},
        {0, 1, 0, 4095, "  4095.00 ", 4095},
        {0, 0, 9999.99, 0, "  9999.99 ", 9999.99},
        {0, 0, -9999.99, 0, " -9999.99 ", -9999.99},
        {0, 0, 10000, 0, " >>>>>>>> ", 10000},
        {0, 0, -10000, 0, " >>>>>>>> ", -10000},
        {0, 0, 9999.995, 0, " >>>>>>>> ", 9999.995},
        {1, 0, 0, 4095, " >>>>>>>> ", 4095.0 * 4095.0},
        {0, 0.02, 1.5, 1234, "    26.18 ", 26.18},
        {0, 0.001, 0, 5, "     0.01 ", 0.005},  // 0.005 is just above, as printf sees it
        {0, -0.001, 0, 1, "    -0.00 ", -0.001},
        {0, 1, 0, -5, "    -5.00 ", -5},
    };
    for (const value_case& c : cases) {
        set_coefs(7, c.sq, c.lin, c.cst);
        double v = 0;
        EXPECT_EQ(value_field(7, c.raw, &v), c.field) << c.sq << " " << c.lin << " " << c.cst;
        EXPECT_DOUBLE_EQ(v, c.value) << c.field;
        EXPECT_DOUBLE_EQ(calibrate(test_sat(), 7, c.raw), c.value) << c.field;
    }
}

// Every value within +-9999.99 gives the text of "%9.2f ", rounding included.
TEST(FormatValue, AgreesWithPrintf)
{
    char expected[32];
    auto check = [&](double v) {
        set_coefs(3, 0, 0, v);
        snprintf(expected, sizeof expected, "%9.2f ", v);
        ASSERT_EQ(value_field(3, 0), expected) << v;
    };
    for (int k = -999999; k <= 999999; k += 3)  // every third step of 0.01 ...
        check(k / 100.0);
    for (int k = -9999985; k <= 9999985; k += 10)  // ... and the halfway points between
        check(k / 1000.0);
    for (int k = -79999; k <= 79999; ++k)  // exact binary halves of a hundredth: x.125, x.375 ...
        check(k / 8.0);
    for (double v : {-0.001, -0.004999, 0.004999, 0.005, -0.005, 1.005, 9999.985, 1e-300, -1e-300})
        check(v);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> any(-9999.99, 9999.99);
    for (int i = 0; i < 200000; ++i)
        check(any(rng));
    // Whole counts through typical equations.
    set_coefs(4, 0.0004, -0.31, 12.5);
    for (int raw = 0; raw <= 4095; ++raw) {
        snprintf(expected, sizeof expected, "%9.2f ",
                 calibrate(test_sat(), 4, static_cast<int16_t>(raw)));
        ASSERT_EQ(value_field(4, static_cast<int16_t>(raw)), expected) << raw;
    }
}

TEST(FormatBits, Fields)
{
    struct bits_case {
        int16_t raw;
        const char* field;
    };
    const bits_case cases[] = {
        {-1, "              "},
        {0x0FFF, " 111111111111 "},
        {static_cast<int16_t>(0xF000), " 000000000000 "},
        {0x0800, " 100000000000 "},
        {0x0001, " 000000000001 "},
        {0x0A5C, " 101001011100 "},
    };
    for (const bits_case& c : cases) {
        char text[18];
        memset(text, '#', sizeof text);
        format_bits(text, c.raw);
        EXPECT_STREQ(text, c.field) << c.raw;
        EXPECT_EQ(text[BITS_WIDTH + 1], '#');
    }
}

}  // namespace
