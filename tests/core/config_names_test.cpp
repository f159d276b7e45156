// Names and texts that the configuration reader cuts to their fields (16 and 14 bytes):
// the cut never splits a UTF-8 letter, whatever the letter's length, and bytes that are
// not UTF-8 are cut where they fall (at the field width).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_sat.h"
#include "monitor/core/config.h"
#include "sat/sat_profile.h"

namespace {

const std::string A15 = "Battery voltage";  // 15 ASCII letters

TEST(ConfigNames, CutAtALetterBoundary)
{
    struct {
        std::string name;  // as written in the file
        std::string kept;  // as stored
    } cases[] = {
        {A15.substr(0, 14) + "\xC3\xA9", A15.substr(0, 14) + "\xC3\xA9"},    // 16 bytes: whole
        {A15 + "\xC3\xA9", A15},                                             // é over the 16th byte
        {A15 + "x\xC3\xA9", A15 + "x"},                                      // é after it
        {A15.substr(0, 13) + "\xE2\x82\xAC", A15.substr(0, 13) + "\xE2\x82\xAC"},  // € ends at 16
        {A15.substr(0, 14) + "\xE2\x82\xAC", A15.substr(0, 14)},             // € over bytes 15-17
        {A15 + "\xE2\x82\xAC", A15},                                         // € over bytes 16-18
        {A15.substr(0, 12) + "\xF0\x9F\x9B\xB0", A15.substr(0, 12) + "\xF0\x9F\x9B\xB0"},
        {A15.substr(0, 13) + "\xF0\x9F\x9B\xB0", A15.substr(0, 13)},
        {A15 + "\xF0\x9F\x9B\xB0", A15},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},  // nine é: eight fit
        {"T\xC3\xA9mp\xC3\xA9rature batterie", "T\xC3\xA9mp\xC3\xA9rature ba"},
        // Not UTF-8 (Latin-1 and stray bytes): cut at 16 bytes.
        {A15 + "\xE9x", A15 + "\xE9"},
        {A15 + "\xB0\xB0", A15 + "\xB0"},
    };
    cfg_result result;
    for (const auto& c : cases) {
        int slots = 0;
        std::string analog = "a 7, " + c.name + ", 0, 1, 0, 1, 0, 0, V\n";
        read_analog_line(test_sat(), analog.c_str(), 1, slots, result);
        EXPECT_EQ(std::string(test_sat().chan[7].name), c.kept) << c.name;
        std::string word = "d 70, " + c.name + "\n";
        read_status_channel_line(test_sat(), word.c_str(), 2, slots, result);
        EXPECT_EQ(std::string(test_sat().chan[70].name), c.kept) << c.name;
    }
    // Units are cut at 14 bytes by the same rule.
    int slots = 0;
    read_analog_line(test_sat(), "a 8, Flow, 0, 1, 0, 1, 0, 0, litre/minutes\xC2\xB3\n", 3, slots,
                     result);
    EXPECT_EQ(std::string(test_sat().chan[8].units), "litre/minutes");
    read_analog_line(test_sat(), "a 8, Flow, 0, 1, 0, 1, 0, 0, litre/minute\xC2\xB3\n", 4, slots,
                     result);
    EXPECT_EQ(std::string(test_sat().chan[8].units), "litre/minute\xC2\xB3");
    // A status bit's texts: the second is cut at 14 bytes by the same rule (a longer first
    // one is a read error of its line).
    struct {
        const char* line;
        const char* text1;
    } bits[] = {
        {"s 3, Heater, OFF, ARRET PROLONG\xC3\x89\n", "ARRET PROLONG"},
        {"s 3, Heater, OFF, ARRET PROLON\xC3\x89\n", "ARRET PROLON\xC3\x89"},
        {"s 3, Heater, OFF, ABCDEFGHIJKLMNOP\n", "ABCDEFGHIJKLMN"},
        {"s 3, Heater, OFF, ON\n", "ON"},
    };
    for (const auto& b : bits) {
        int bit_slots = 0;
        read_status_bit_line(test_sat(), b.line, 5, bit_slots, result);
        EXPECT_EQ(std::string(test_sat().bits[3].text0), "OFF") << b.line;
        EXPECT_EQ(std::string(test_sat().bits[3].text1), b.text1) << b.line;
    }
    EXPECT_EQ(result.status, 0);
    test_sat().bits[3] = status_bit{};
    for (int c : {7, 8, 70}) {
        std::free(test_sat().chan[c].samples);
        test_sat().chan[c] = tlm_channel{};
    }
}

}  // namespace
