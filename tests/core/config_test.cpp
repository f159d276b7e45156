// The configuration file: paths, line pieces, every line kind, the diagnostics of a
// load, the error reports as the monitor shows them with their key wait, the fatal
// faults and whole files with LF and CR LF line ends.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/test_sat.h"
#include "console/console.h"
#include "monitor/app/monitor.h"
#include "monitor/core/config.h"
#include "monitor/core/messages.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "support/run.h"

namespace {

// Tables empty and settings as at program start.
void reset_state()
{
    // The sample buffers are heap memory owned by the channel table, so each one is freed before
    // its entry is overwritten. The fresh entry carries no old pointer, so a second reset in a row
    // frees nothing twice.
    for (tlm_channel& ch : test_sat().chan) {
        free(ch.samples);
        ch = tlm_channel{};
    }
    for (status_bit& sb : test_sat().bits)
        sb = status_bit{};
    // These settings are globals that option lines write to, so a value left by one test would
    // otherwise show up in the next one run in this process.
    mon = monitor_settings{};
    test_sat_reset_settings();
}

// A directory holding orb5mon.cfg (and optionally orb5mon.lim), named by SATCFG.
struct cfg_dir {
    // Must stay the first member: members are initialised in declaration order, and the
    // initialisers of cfg and lim call dir.file().
    temp_dir dir;
    std::string cfg = dir.file("orb5mon.cfg");
    std::string lim = dir.file("orb5mon.lim");
    explicit cfg_dir(std::string_view text)
    {
        // Only the configuration file is written here. A test that wants limits writes lim itself;
        // without it the load still announces the limits path, which is why limits_msg() is
        // expected in tests that have no such file.
        write_file(cfg, text);
        // The variable belongs to the whole process and a forked child inherits it, so both
        // load_config() in this process and load_in_child() find this directory. Because the
        // destructor unsets it, only one cfg_dir should be alive at a time; the loops below make a
        // new one per case for that reason.
        setenv("SATCFG", (dir.path + "/").c_str(), 1);
    }
    ~cfg_dir() { unsetenv("SATCFG"); }
    // The standard output of a load of this file that reports nothing but progress.
    std::string out(std::string_view progress) const
    {
        // The heading of the configuration file goes to standard output, while the heading of the
        // limits file goes to standard error. Tests therefore compare this string with r.out and
        // limits_msg() with r.err.
        return "Reading configuration data from " + cfg + ".\n" + std::string(progress);
    }
    std::string limits_msg() const { return "Reading limits from " + lim + "\n"; }
};

// Loads orb5mon's configuration and shows what loading said as the monitor does; a
// fatal fault ends the process with its status, as the monitor ends.
void load_and_show()
{
    // Loading only collects diagnostics; mon_show_config() prints them, waits for keys where a
    // report asks for one, and gives back the status. exit() rather than _exit() flushes the
    // standard streams, so text printed just before a fatal fault still reaches the captured
    // output.
    if (int status = mon_show_config(load_config(test_sat(), "orb5mon")); status != 0)
        exit(status);
}

// Loads the file of dir in a child, stdin fed with keys; after the load the child runs
// probe, which may write to the streams.
run_result load_in_child(const cfg_dir&, std::string_view keys = {},
                         const std::function<void()>& probe = {})
{
    // The cfg_dir parameter has no name because nothing is read from it: it makes the caller hold
    // one, and with it SATCFG, while the child runs. Tables filled by the load live in the child
    // alone, so a test has to look at them through probe, not after the call returns.
    return run_in_child([&] {
        reset_state();
        load_and_show();
        // Pushes out what the load printed before the probe runs, so that the load's text comes
        // first even if the probe writes to the descriptor directly.
        fflush(stdout);
        // An empty std::function throws when called, and the default argument is an empty one.
        if (probe)
            probe();
    }, keys);
}

// Checks how the value of SATCFG, the program name and an extension become one path. config_path()
// takes the value as an argument, so no environment is touched here; a null pointer stands for a
// variable that is not set.
TEST(ConfigPath, SatcfgCases)
{
    struct path_case {
        const char* satcfg;
        const char* ext;
        const char* path;
    };
    // Backslashes turn into slashes, and a slash is added unless the value already ends in one or
    // is a bare drive such as C:. An extension on the last component is cut, so CFG.DIR becomes
    // CFG and .orb.d becomes .orb, but a dot that starts the name stays (.orb), as do the names .
    // and .. and a dot in an earlier component (/home/op.d/sat).
    const path_case cases[] = {
        {nullptr, ".cfg", "orb5mon.cfg"},
        {"", ".cfg", "orb5mon.cfg"},
        {"C:\\SAT\\CFG", ".cfg", "C:/SAT/CFG/orb5mon.cfg"},
        {"C:\\SAT\\CFG\\", ".cfg", "C:/SAT/CFG/orb5mon.cfg"},
        {"C:\\SAT\\CFG.DIR", ".lim", "C:/SAT/CFG/orb5mon.lim"},
        {"C:", ".cfg", "C:orb5mon.cfg"},
        {"C:\\", ".cfg", "C:/orb5mon.cfg"},
        {"/home/op/sat", ".cfg", "/home/op/sat/orb5mon.cfg"},
        {"/home/op/sat/", ".lim", "/home/op/sat/orb5mon.lim"},
        {"/home/op.d/sat", ".cfg", "/home/op.d/sat/orb5mon.cfg"},
        {"sat", ".cfg", "sat/orb5mon.cfg"},
        {"/", ".cfg", "/orb5mon.cfg"},
        {"a\\b/c", ".cfg", "a/b/c/orb5mon.cfg"},
        {"/home/op/.orb", ".cfg", "/home/op/.orb/orb5mon.cfg"},
        {"/home/op/.orb.d", ".cfg", "/home/op/.orb/orb5mon.cfg"},
        {"..", ".lim", "../orb5mon.lim"},
        {".", ".cfg", "./orb5mon.cfg"},
        {"C:..", ".cfg", "C:../orb5mon.cfg"},
    };
    for (const path_case& c : cases)
        EXPECT_EQ(config_path(c.satcfg, "orb5mon", c.ext), c.path)
            << (c.satcfg ? c.satcfg : "(unset)");
}

// Checks how a text is cut into lines. A piece keeps its line end, and that end does not count
// towards the limit: 99 characters plus CR LF are one piece of 101 bytes, while 100 characters
// give a piece of 99 without a line end and then the last character with it. A carriage return
// without a line feed after it ends nothing.
TEST(ConfigLines, PiecesAndLineEnds)
{
    std::string s99(99, 'x');
    std::string s100(100, 'y');
    struct piece_case {
        std::string text;
        std::vector<std::string> pieces;
    };
    const piece_case cases[] = {
        {"", {}},
        {"abc", {"abc"}},
        {"abc\ndef\n", {"abc\n", "def\n"}},
        {"abc\r\ndef\r\n", {"abc\r\n", "def\r\n"}},
        {"\n\r\n", {"\n", "\r\n"}},
        {"a\rb\n", {"a\rb\n"}},
        {s99 + "\n", {s99 + "\n"}},
        {s99 + "\r\n", {s99 + "\r\n"}},
        {s100 + "\n", {s100.substr(0, 99), "y\n"}},
        {s100 + "\r\n", {s100.substr(0, 99), "y\r\n"}},
    };
    for (const piece_case& c : cases) {
        std::vector<std::string> got;
        size_t pos = 0;
        // The position moves forward inside cfg_next_line(). An empty piece can serve as the end
        // mark because a blank line still yields its line end and so is never empty.
        for (;;) {
            std::string_view piece = cfg_next_line(c.text, pos, CFG_LINE_MAX);
            if (piece.empty())
                break;
            // The piece is a view, so it is copied into a string of its own before the next call.
            got.emplace_back(piece);
        }
        EXPECT_EQ(got, c.pieces) << c.text;
    }
}

// One analog line and the channel it must produce. The calibration can be written as three plain
// numbers or as a formula with X; both end in the same three coefficients, so one set of expected
// fields serves both forms.
struct analog_case {
    const char* line;
    int chan;
    const char* name;
    const char* units;
    // The factors of the square, the linear and the constant term, in the order of the plain form:
    // "0, 0.02, 1.5" means 0.02 * x + 1.5. The formula "(X * 0.5) -20" gives 0, 0.5 and -20.
    double sq, lin, cst;
    // The number that follows the calibration. It sets the length of the sample buffer and also
    // how many slots the channel takes.
    int nsamples;
};

TEST(ConfigLines, AnalogForms)
{
    // Between them the lines cover a lower and an upper case first letter, missing blanks after
    // commas, CR LF, no line end at all, an extra field after the units, a name cut to 16
    // characters, units cut to 14, and 79 as the highest channel number.
    const analog_case cases[] = {
        {"a 0, Battery V, 0, 0.02, 1.5, 3, 0, 0, V\n", 0, "Battery V", "V", 0, 0.02, 1.5, 3},
        {"a 1, Temp, (X * 0.5) -20, 1, 0, 0, degC\n", 1, "Temp", "degC", 0, 0.5, -20, 1},
        {"A 2, Current, (x ^ 2 * 0.001) + (X * 0.1) +5, 1, 0, 0, mA\n", 2, "Current", "mA",
         0.001, 0.1, 5, 1},
        {"a 3, Panel +X current , 0,1,0, 2, 0, 0, mA, spare\r\n", 3, "Panel +X current",
         "mA", 0, 1, 0, 2},
        {"a 4,Temp,(X*2)-1,1,0,0,degC\r\n", 4, "Temp", "degC", 0, 2, -1, 1},
        {"a 5, Twenty characters, 0, 1, 0, 1, 0, 0, fifteen chars!!\n", 5, "Twenty character",
         "fifteen chars!", 0, 1, 0, 1},
        {"a 79, Last, 0, 1, 0, 1, 0, 0, V", 79, "Last", "V", 0, 1, 0, 1},
    };
    reset_state();
    cfg_result result;
    // Shared by all the lines, as it is during a load: each channel takes the current count as its
    // first slot and moves it on by its samples. With 3, 1, 1, 2, 1, 1 and 1 samples the slots are
    // 0, 3, 4, 5, 7, 8 and 9, and the counter ends at 10.
    int slot_counter = 0;
    int expected_slot = 0;
    for (const analog_case& c : cases) {
        read_analog_line(test_sat(), c.line, 1, slot_counter, result);
        const tlm_channel& ch = test_sat().chan[c.chan];
        EXPECT_EQ(ch.type, CHAN_ANALOG) << c.line;
        EXPECT_STREQ(ch.name, c.name) << c.line;
        EXPECT_STREQ(ch.units, c.units) << c.line;
        EXPECT_DOUBLE_EQ(ch.coef_sq, c.sq) << c.line;
        EXPECT_DOUBLE_EQ(ch.coef_lin, c.lin) << c.line;
        EXPECT_DOUBLE_EQ(ch.coef_const, c.cst) << c.line;
        EXPECT_EQ(ch.nsamples, c.nsamples) << c.line;
        EXPECT_EQ(ch.slot, expected_slot) << c.line;
        EXPECT_EQ(ch.next_sample, 0);
        // Stops the test on a null buffer, because the loop below reads through the pointer.
        ASSERT_NE(ch.samples, nullptr);
        for (int i = 0; i < ch.nsamples; ++i)
            EXPECT_EQ(ch.samples[i], -1);
        expected_slot += c.nsamples;
        EXPECT_EQ(slot_counter, expected_slot);
    }
}

// With raw_counts set, the calibration written in the line is passed over and 0, 1, 0 is stored,
// so a value equals its count. The flag has to be set before the line is read, since the
// coefficients are settled at that moment.
TEST(ConfigLines, RawCountsGiveIdentityCalibration)
{
    reset_state();
    mon.raw_counts = true;
    cfg_result result;
    int slot_counter = 0;
    read_analog_line(test_sat(), "a 2, Current, (x ^ 2 * 0.001) + (X * 0.1) +5, 1, 0, 0, mA\n", 1,
                     slot_counter, result);
    EXPECT_EQ(test_sat().chan[2].coef_sq, 0.0);
    EXPECT_EQ(test_sat().chan[2].coef_lin, 1.0);
    EXPECT_EQ(test_sat().chan[2].coef_const, 0.0);
    // raw_counts is global; left on, it would change the calibration that later tests in this
    // process expect.
    reset_state();
}

// Status words, status bits and engineering lines read one at a time, without a file. Words take
// their slots from a counter passed by the caller, bits from a second one, and engineering lines
// only count themselves and report progress.
TEST(ConfigLines, StatusWordsBitsAndEngineering)
{
    reset_state();
    cfg_result result;
    // Starts above 0 to show that the slot comes from the caller's counter: channel 64 must get
    // slot 5, and a word takes one slot, which leaves 6.
    int slot_counter = 5;
    read_status_channel_line(test_sat(), "d 64, RX status\n", 1, slot_counter, result);
    EXPECT_EQ(test_sat().chan[64].type, CHAN_STATUS);
    EXPECT_STREQ(test_sat().chan[64].name, "RX status");
    EXPECT_EQ(test_sat().chan[64].slot, 5);
    EXPECT_EQ(test_sat().chan[64].nsamples, 1);
    ASSERT_NE(test_sat().chan[64].samples, nullptr);
    EXPECT_EQ(test_sat().chan[64].samples[0], -1);
    EXPECT_EQ(slot_counter, 6);
    // Four ways to write the same channel: with a spare field, with CR LF, without blanks or line
    // end, and with a name that is cut at 16 characters. Each definition replaces the one before
    // and takes slots 6, 7, 8 and 9 in turn.
    const char* same_name[] = {"d 65, RX status, spare\n", "d 65, RX status\r\n",
                               "D 65,RX status", "d 65, A twenty characters long\n"};
    const char* names[] = {"RX status", "RX status", "RX status", "A twenty charact"};
    for (int i = 0; i < 4; ++i) {
        read_status_channel_line(test_sat(), same_name[i], 1, slot_counter, result);
        EXPECT_STREQ(test_sat().chan[65].name, names[i]) << same_name[i];
    }
    EXPECT_EQ(test_sat().chan[65].slot, 9);  // the later line takes a new slot

    // Bits number their slots apart from the channels, so this starts at 0 although the words
    // above have already used some.
    int bit_slot = 0;
    struct bit_case {
        const char* line;
        int bit;
        const char* name;
        const char* text0;
        const char* text1;
    };
    // The bit number and the slot are independent: bits 5, 0, 143 and 7 get slots 0, 1, 2 and 3 by
    // the order of their lines. The last name has 49 characters, the longest that is accepted; one
    // more is a read error, as the error reports below show. An extra field after the second text
    // is ignored.
    const bit_case bits[] = {
        {"s 5, Transmitter power, LOW, HIGH\n", 5, "Transmitter power", "LOW", "HIGH"},
        {"S 0,Receiver,OFF,ON\r\n", 0, "Receiver", "OFF", "ON"},
        {"s 143, Battery heater, OFF, fifteen chars!!, x\n", 143, "Battery heater", "OFF",
         "fifteen chars!"},
        {"s 7, 0123456789012345678901234567890123456789012345678, a, b\n", 7,
         "0123456789012345678901234567890123456789012345678", "a", "b"},
    };
    for (const bit_case& b : bits) {
        read_status_bit_line(test_sat(), b.line, 1, bit_slot, result);
        const status_bit& sb = test_sat().bits[b.bit];
        EXPECT_EQ(sb.defined, 1) << b.line;
        EXPECT_STREQ(sb.name, b.name) << b.line;
        EXPECT_STREQ(sb.text0, b.text0) << b.line;
        EXPECT_STREQ(sb.text1, b.text1) << b.line;
        // The distance from the start of the array is the index of the case, and thus the slot
        // expected for its line.
        EXPECT_EQ(sb.slot, &b - bits) << b.line;
    }
    EXPECT_EQ(bit_slot, 4);

    int eng_count = 0;
    read_eng_line("e 12, 3, Bus voltage , Volts\r\n", 1, eng_count, result);
    read_eng_line("e 7,1,A name of more than forty-nine characters that is cut,mAmps_total "
                  "x\n", 1, eng_count, result);
    EXPECT_EQ(eng_count, 2);
    // Guards the subtraction below, as size() is unsigned and would wrap round on a shorter list.
    // The two texts are taken from the end because the same result object was handed to all the
    // earlier reads too.
    ASSERT_GE(result.diags.size(), 2u);
    EXPECT_EQ(result.diags[result.diags.size() - 2].text, "Engineering 012\r");
    EXPECT_EQ(result.diags.back().text, "Engineering 007\r");
    EXPECT_EQ(result.status, 0);
    reset_state();
}

// Checks option lines against two targets: display settings land in the global mon, satellite
// settings in the profile passed to the call. Each case starts from fresh values of both, so an
// expected value can only come from its own line or from the defaults.
TEST(ConfigLines, Options)
{
    struct option_case {
        const char* line;
        // A pointer to member lets the table name the field that a line must change, so one loop
        // can check them all.
        int16_t monitor_settings::*setting;
        int16_t value;
    };
    // Option names match in either case, and blanks around the equals sign are optional. The
    // colours are decimal and may be negative, but the two fadsyn values are hexadecimal: "1F" is
    // 31 and "ab" is 171.
    const option_case cases[] = {
        {"o NameColor = 14\n", &monitor_settings::namecolor, 14},
        {"o valcolor=5\r\n", &monitor_settings::valcolor, 5},
        {"O LIMCOLOR = 12", &monitor_settings::limcolor, 12},
        {"o 0color = 9\n", &monitor_settings::color0, 9},
        {"o 1color =  -3\n", &monitor_settings::color1, -3},
        {"o fadsyn0 = 1F\n", &monitor_settings::fadsyn0, 0x1F},
        {"o fadsyn1=ab\n", &monitor_settings::fadsyn1, 0xAB},
    };
    for (const option_case& c : cases) {
        mon = monitor_settings{};
        test_sat_reset_settings();
        sat_profile sat;
        read_option_line(sat, c.line);
        EXPECT_EQ(mon.*c.setting, c.value) << c.line;
    }
    struct sat_option_case {
        const char* line;
        int16_t sat_profile::*setting;
        int16_t value;
    };
    // The second line shows that the name may follow the letter o with no blank between them.
    const sat_option_case sat_cases[] = {
        {"o satnum = 5\n", &sat_profile::satnum, 5},
        {"oSTATUS=70\n", &sat_profile::status, 70},
    };
    for (const sat_option_case& c : sat_cases) {
        mon = monitor_settings{};
        test_sat_reset_settings();
        sat_profile sat;
        read_option_line(sat, c.line);
        EXPECT_EQ(sat.*c.setting, c.value) << c.line;
    }

    struct archive_case {
        const char* line;
        const char* archive;
    };
    // The value is stored in lower case and ends at the first blank, so "q5 spare" gives q5. An
    // option without a value ends up as tp.
    const archive_case archives[] = {
        {"o archive = TP2\n", "tp2"},
        {"o archive=5tp\r\n", "5tp"},
        {"o archive = q5 spare\n", "q5"},
        {"o archive =\n", "tp"},
    };
    for (const archive_case& c : archives) {
        mon = monitor_settings{};
        test_sat_reset_settings();
        sat_profile sat;
        read_option_line(sat, c.line);
        EXPECT_STREQ(sat.archive, c.archive) << c.line;
    }

    // The satellite's addresses, upper case; a text that is no address changes nothing.
    struct address_case {
        const char* line;
        const char* source;
        const char* destination;
    };
    // An accepted address has at most six letters or digits and may carry a suffix from 0 to 15; a
    // suffix of 0 is dropped, so quill6-0 becomes QUILL6. The last five lines break a rule each:
    // suffix 16, seven characters, an underscore, a dash with no number, and no value. They leave
    // the defaults QUILL5-11 and TLM.
    const address_case addresses[] = {
        {"o source = N0CALL-5\r\n", "N0CALL-5", "TLM"},
        {"O SOURCE=quill6-0\n", "QUILL6", "TLM"},
        {"o destination = beacon-15\n", "QUILL5-11", "BEACON-15"},
        {"o destination = tlm-1 spare\n", "QUILL5-11", "TLM-1"},
        {"o source = QUILL5-16\n", "QUILL5-11", "TLM"},
        {"o source = QUILLS5\n", "QUILL5-11", "TLM"},
        {"o source = QU_LL\n", "QUILL5-11", "TLM"},
        {"o destination = TLM-\n", "QUILL5-11", "TLM"},
        {"o destination =\n", "QUILL5-11", "TLM"},
    };
    for (const address_case& c : addresses) {
        mon = monitor_settings{};
        test_sat_reset_settings();
        sat_profile sat;
        read_option_line(sat, c.line);
        EXPECT_STREQ(sat.source, c.source) << c.line;
        EXPECT_STREQ(sat.destination, c.destination) << c.line;
    }

    // The seconds between two frames: above 0, up to a day, nothing after the number.
    const struct {
        const char* line;
        // What the call itself returns. It tells a value that was stored from one that was
        // refused, which the field alone could not: a refused 0 and an untouched field look the
        // same.
        int result;
        double period;
    } beacons[] = {
        {"o beacon_period = 30\n", CFG_OPTION_SET, 30},
        {"O Beacon_Period=7.5 \r\n", CFG_OPTION_SET, 7.5},
        {"o beacon_period = 86400\n", CFG_OPTION_SET, 86400},
        {"o beacon_period = 0\n", CFG_OPTION_BAD, 0},
        {"o beacon_period = -5\n", CFG_OPTION_BAD, 0},
        {"o beacon_period = 86401\n", CFG_OPTION_BAD, 0},
        {"o beacon_period = nan\n", CFG_OPTION_BAD, 0},
        {"o beacon_period = 30 s\n", CFG_OPTION_BAD, 0},
    };
    for (const auto& c : beacons) {
        // A new profile for each line has a period of 0, so 0 after a refused line means that
        // nothing was stored. Blanks and the line end after the number are accepted, while another
        // word such as "s" is not.
        sat_profile sat;
        EXPECT_EQ(read_option_line(sat, c.line), c.result) << c.line;
        EXPECT_EQ(sat.beacon_period, c.period) << c.line;
    }
    {
        sat_profile sat;
        // For a value that is no number at all, the test only demands that the result is not
        // "set"; it leaves open which of the other results is returned.
        EXPECT_NE(read_option_line(sat, "o beacon_period = x\n"), CFG_OPTION_SET);
        EXPECT_EQ(sat.beacon_period, 0);
    }

    // Lines that match no format change nothing.
    for (const char* line : {"o colour = 3\n", "o namecolor = x\n", "o satnum\n", "o\n"}) {
        // The four lines fail in different ways: an unknown name, a value that is no number, a
        // name without an equals sign, and no name at all. All of them have to leave every listed
        // setting at its default.
        mon = monitor_settings{};
        test_sat_reset_settings();
        sat_profile sat;
        read_option_line(sat, line);
        const monitor_settings fresh{};
        EXPECT_EQ(mon.namecolor, fresh.namecolor) << line;
        EXPECT_EQ(mon.valcolor, fresh.valcolor) << line;
        EXPECT_EQ(mon.limcolor, fresh.limcolor) << line;
        EXPECT_EQ(mon.color0, fresh.color0) << line;
        EXPECT_EQ(mon.color1, fresh.color1) << line;
        EXPECT_EQ(sat.satnum, sat_profile{}.satnum) << line;
        EXPECT_EQ(sat.status, sat_profile{}.status) << line;
        EXPECT_STREQ(sat.archive, sat_profile{}.archive) << line;
    }
    mon = monitor_settings{};
    test_sat_reset_settings();
}

// A whole file with slot lines, every kind of line and CR LF line ends, loaded in this
// process (it has no faulty line, so nothing waits for a key).
TEST(ConfigFile, SlotLinesAndCrLf)
{
    // The same lines are loaded with both line ends and must fill the tables alike; a carriage
    // return left in a field would show in the compared units, names and texts.
    for (const char* eol : {"\n", "\r\n"}) {
        std::string text;
        for (const char* line :
             {": Quill test file", "a 0, Battery V, 0, 0.02, 1.5, 3, 0, 0, V", "+ 3",
              "a 1, Temp, (X * 0.5) -20, 1, 0, 0, degC", "+", "p 69", "d 64, RX status",
              "P 70", "+2", "a 2, Current, (x ^ 2 * 0.001) + (X * 0.1) +5, 2, 0, 0, mA",
              "p -1", "+ -100", "d 65, TX status", "s 0, Receiver, OFF, ON",
              "s 1, Transmitter power, LOW, HIGH", "e 1, 2, Bus, V", "o archive = TP2"}) {
            text += line;
            text += eol;
        }
        reset_state();
        cfg_dir dir(text);
        // Traced through the slot counter: channel 0 takes 0 to 2 and "+ 3" moves it from 3 to 6,
        // which channel 1 takes. "p 69" sets it outright, so channel 64 gets 69. "P 70" repeats
        // the count already reached, "+2" makes it 72, and the two samples of channel 2 leave 74
        // for channel 65.
        EXPECT_EQ(load_config(test_sat(), "orb5mon").status, 0);
        EXPECT_EQ(test_sat().chan[0].slot, 0);
        EXPECT_EQ(test_sat().chan[1].slot, 6);
        EXPECT_EQ(test_sat().chan[64].slot, 69);
        EXPECT_EQ(test_sat().chan[2].slot, 72);
        EXPECT_EQ(test_sat().chan[65].slot, 74);  // p -1 and + -100 change nothing
        EXPECT_STREQ(test_sat().chan[1].units, "degC");
        EXPECT_STREQ(test_sat().chan[2].units, "mA");
        EXPECT_STREQ(test_sat().chan[65].name, "TX status");
        EXPECT_STREQ(test_sat().bits[1].text1, "HIGH");
        // Slot 1 although the channels have used slots up to 74 by then: the p and + lines and the
        // channel lines do not move the counter of the bits.
        EXPECT_EQ(test_sat().bits[1].slot, 1);
        EXPECT_STREQ(test_sat().archive, "tp2");
        // No slot line, comment or refused position may have defined a channel by accident, so all
        // the others are checked up to the end of the table.
        for (int c = 3; c < MAX_NCHANS; ++c) {
            if (c != 64 && c != 65) {
                EXPECT_EQ(test_sat().chan[c].type, CHAN_UNDEFINED) << c;
            }
        }
    }
    reset_state();
}

TEST(ConfigFile, ProgressTexts)
{
    // One line of each kind that loads without a fault. Only analog, status channel and
    // engineering lines report progress; the comment, the status bit and the option add nothing to
    // the expected output.
    std::string text =
        ": comment\n"
        "a 0, Battery V, 0, 0.02, 1.5, 3, 0, 0, V\n"
        "d 64, RX status\n"
        "s 5, Transmitter power, LOW, HIGH\n"
        "e 7, 1, Bus, V\n"
        "o satnum = 5\n"
        "a 12, Temp, (X * 0.5) -20, 1, 0, 0, degC";  // no line end after the last line
    cfg_dir dir(text);
    run_result r = load_in_child(dir);
    EXPECT_EQ(r.status, 0);
    // Each text ends in a carriage return, so on a screen the next one overwrites it. The blanks
    // after an analog channel number are part of the text and have to match.
    EXPECT_EQ(r.out, dir.out("Channel 000          \rChannel 064\rEngineering 007\r"
                             "Channel 012          \r"));
    // The directory holds no limits file, yet its path is still announced and its absence is not
    // reported as a fault.
    EXPECT_EQ(r.err, dir.limits_msg());
}

// Each faulty line gets its report, waits for one key and defines nothing.
TEST(ConfigFile, LineErrorReports)
{
    // One character more than the longest status bit name that is accepted.
    std::string name50(50, 'n');
    struct error_case {
        std::string line;
        std::string report;  // standard error before the key wait
        std::string kind;    // what the one line told after loading calls the line
    };
    // The one line: the line as read without its line end, in quotes.
    auto told = [](const cfg_dir& dir, const error_case& c) {
        // Only the line end is removed. The report shown before the key wait keeps it, which is
        // why the expected reports have a line break in front of the closing quote.
        std::string line = c.line;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return dir.cfg + ":1: " + c.kind + ": '" + line + "'\n";
    };
    // The count in a report is the number of fields converted, and -1 means that the line ended
    // before the first one. A full count can still be a fault: "a -3" reads all 7 fields and "d
    // -3" both of its 2, and they are refused for the value. A zero or negative number of samples
    // is refused in the same way. 4294967296 is 2 to the power of 32, whose low 32 bits are all 0.
    const error_case cases[] = {
        {"a 3, Volts, 0, 1, 0, 2 , 0, 0, V\n",
         "Error reading analog channel.  File line 1.\n"
         "Input buffer shows 'a 3, Volts, 0, 1, 0, 2 , 0, 0, V\n'\n"
         "Only 2 numbers assigned.\n", "error reading analog channel"},
        {"a\r\n",
         "Error reading analog channel.  File line 1.\n"
         "Input buffer shows 'a\r\n'\n"
         "Only -1 numbers assigned.\n", "error reading analog channel"},
        {"a 3, Volts, 0, 1, 0, 2, 0, 0,\n",
         "Error reading analog channel.  File line 1.\n"
         "Input buffer shows 'a 3, Volts, 0, 1, 0, 2, 0, 0,\n'\n"
         "Only 2 numbers assigned.\n", "error reading analog channel"},
        {"a 3, Temp, (X * 0.5) - 20, 1, 0, 0, degC\n",
         "Error reading analog channel.  File line 1.\n"
         "Input buffer shows 'a 3, Temp, (X * 0.5) - 20, 1, 0, 0, degC\n'\n"
         "Only 2 numbers assigned.\n", "error reading analog channel"},
        {"a -3, Volts, 0, 1, 0, 2, 0, 0, V\n",
         "Error reading analog channel.  File line 1.\n"
         "Input buffer shows 'a -3, Volts, 0, 1, 0, 2, 0, 0, V\n'\n"
         "Only 7 numbers assigned.\n", "error reading analog channel"},
        {"a 3, Temp, (X * 0.5) -20, 0, 0, 0, degC\n",
         "Error reading analog channel.  File line 1.\n"
         "Input buffer shows 'a 3, Temp, (X * 0.5) -20, 0, 0, 0, degC\n'\n"
         "Only 6 numbers assigned.\n", "error reading analog channel"},
        {"a 3, Volts, 0, 1, 0, -2, 0, 0, V\n",
         "Error reading analog channel.  File line 1.\n"
         "Input buffer shows 'a 3, Volts, 0, 1, 0, -2, 0, 0, V\n'\n"
         "Only 7 numbers assigned.\n", "error reading analog channel"},
        {"d\n",
         "Error reading status channel.  File line 1.\n"
         "Input buffer shows 'd\n'\n"
         "Only -1 numbers assigned.\n", "error reading status channel"},
        {"d 3\n",
         "Error reading status channel.  File line 1.\n"
         "Input buffer shows 'd 3\n'\n"
         "Only 1 numbers assigned.\n", "error reading status channel"},
        {"d -3, RX status\n",
         "Error reading status channel.  File line 1.\n"
         "Input buffer shows 'd -3, RX status\n'\n"
         "Only 2 numbers assigned.\n", "error reading status channel"},
        {"s 3, " + name50 + ", LOW, HIGH\n",
         "Error reading status bit.  File line 1.\n"
         "Input buffer shows 's 3, " + name50 + ", LOW, HIGH\n'\n"
         "Only 2 numbers assigned.\n", "error reading status bit"},
        {"s 3, Heater, fifteen chars!!, ON\n",
         "Error reading status bit.  File line 1.\n"
         "Input buffer shows 's 3, Heater, fifteen chars!!, ON\n'\n"
         "Only 3 numbers assigned.\n", "error reading status bit"},
        {"s -3, Heater, OFF, ON\n",
         "Error reading status bit.  File line 1.\n"
         "Input buffer shows 's -3, Heater, OFF, ON\n'\n"
         "Only 4 numbers assigned.\n", "error reading status bit"},
        // Numbers past the range of an int are read errors, never wrapped to channel 0.
        {"a 4294967296, Volts, 0, 1, 0, 2, 0, 0, V\n",
         "Error reading analog channel.  File line 1.\n"
         "Input buffer shows 'a 4294967296, Volts, 0, 1, 0, 2, 0, 0, V\n'\n"
         "Only 7 numbers assigned.\n", "error reading analog channel"},
        {"d 99999999999999999999999, RX status\n",
         "Error reading status channel.  File line 1.\n"
         "Input buffer shows 'd 99999999999999999999999, RX status\n'\n"
         "Only 2 numbers assigned.\n", "error reading status channel"},
        {"s 4294967296, Heater, OFF, ON\n",
         "Error reading status bit.  File line 1.\n"
         "Input buffer shows 's 4294967296, Heater, OFF, ON\n'\n"
         "Only 4 numbers assigned.\n", "error reading status bit"},
        {"e 1, 2, Bus\n",
         "Error reading engineering channel.  File line 1.\n"
         "Input buffer shows 'e 1, 2, Bus\n'\n", "error reading engineering channel"},
        {"\n", "ERROR: bad first char.  File line 1.\nInput buffer shows '\n'\n", "unknown line kind"},
        {"\r\n", "ERROR: bad first char.  File line 1.\nInput buffer shows '\r\n'\n", "unknown line kind"},
        {" a 3, Volts, 0, 1, 0, 2, 0, 0, V\n",
         "ERROR: bad first char.  File line 1.\n"
         "Input buffer shows ' a 3, Volts, 0, 1, 0, 2, 0, 0, V\n'\n", "unknown line kind"},
        {"x", "ERROR: bad first char.  File line 1.\nInput buffer shows 'x'\n", "unknown line kind"},
    };
    for (const error_case& c : cases) {
        cfg_dir dir(c.line);
        // One key is enough because each file has a single faulty line. The probe counts the
        // defined channels and bits in the child, where the tables were filled.
        run_result r = load_in_child(dir, "k", [] {
            int defined = 0;
            for (const tlm_channel& ch : test_sat().chan)
                defined += ch.type != CHAN_UNDEFINED;
            for (const status_bit& sb : test_sat().bits)
                defined += sb.defined;
            printf("defined %d", defined);
        });
        EXPECT_EQ(r.status, 0) << c.line;
        EXPECT_EQ(r.out, dir.out("defined 0")) << c.line;
        // The order matters: the report and its prompt come first, then the limits heading, and
        // the one-line form of the fault only after both files have been dealt with.
        EXPECT_EQ(r.err, c.report + "Any key to continue..." + dir.limits_msg() + told(dir, c))
            << c.line;
    }
}

// Lines of the full 99 characters with the longest fields they can hold fit every
// buffer (the sanitizer build would catch a byte too many); long fields are cut.
TEST(ConfigFile, FullLengthLinesStayInBounds)
{
    // Pads a line start to the longest length that is still read as one piece, so the line end
    // added here stays with its line and the line numbers in the reports remain those of the
    // array.
    auto full = [](std::string head, char fill) {
        head.resize(CFG_LINE_MAX, fill);
        return head + "\n";
    };
    std::string lines[] = {full("a 1, ", 'n'), full("a 2, Name, 0, 1, 0, 1, 0, 0, ", 'u'),
                           full("d 64, ", 'n'), full("s 1, ", 'n'),
                           full("s 2, Name, Zero, ", 'o'), full("e 1, 2, ", 'n'),
                           full("e 3, 4, Name, ", 'u'), full("o archive = ", 'x'),
                           full("p ", '0'), full("x", ',')};
    std::string text;
    for (const std::string& line : lines)
        text += line;
    cfg_dir dir(text);
    // No keys are given, so the four waits must all end on the closed input instead of hanging the
    // child.
    run_result r = load_in_child(dir, {}, [] {
        printf("|%s|%s|%s|%zu", test_sat().chan[2].units, test_sat().chan[64].name,
               test_sat().bits[2].text1, strlen(test_sat().archive));
    });
    EXPECT_EQ(r.status, 0);
    // The units are cut to 14 characters, the status channel name to 16 and the second bit text to
    // 14. The archive name is kept whole: its line start takes 12 of the 99 characters, which
    // leaves 87.
    EXPECT_EQ(r.out, dir.out("Channel 002          \rChannel 064\rEngineering 003\r"
                             "|uuuuuuuuuuuuuu|nnnnnnnnnnnnnnnn|oooooooooooooo|87"));
    const char* any_key = "Any key to continue...";
    EXPECT_EQ(r.err, "Error reading analog channel.  File line 1.\nInput buffer shows '" +
                         lines[0] + "'\nOnly 2 numbers assigned.\n" + any_key +
                         "Error reading status bit.  File line 4.\nInput buffer shows '" +
                         lines[3] + "'\nOnly 2 numbers assigned.\n" + any_key +
                         "Error reading engineering channel.  File line 6.\n"
                         "Input buffer shows '" + lines[5] + "'\n" + any_key +
                         "ERROR: bad first char.  File line 10.\nInput buffer shows '" +
                         lines[9] + "'\n" + any_key + dir.limits_msg() +
                         // then each faulty line as one line, without its line end
                         dir.cfg + ":1: error reading analog channel: '" +
                         lines[0].substr(0, CFG_LINE_MAX) + "'\n" + dir.cfg +
                         ":4: error reading status bit: '" + lines[3].substr(0, CFG_LINE_MAX) +
                         "'\n" + dir.cfg + ":6: error reading engineering channel: '" +
                         lines[5].substr(0, CFG_LINE_MAX) + "'\n" + dir.cfg +
                         ":10: unknown line kind: '" + lines[9].substr(0, CFG_LINE_MAX) +
                         "'\n");
}

// The wait takes exactly one key per report, and a standard input at its end makes
// every later wait go on at once.
TEST(ConfigFile, KeyWaitTakesOneKeyAndEndsOnClosedInput)
{
    std::string text = "x\na 0, Battery V, 0, 0.02, 1.5, 3, 0, 0, V\ny\n";
    std::string report1 = "ERROR: bad first char.  File line 1.\nInput buffer shows 'x\n'\n"
                          "Any key to continue...";
    std::string report3 = "ERROR: bad first char.  File line 3.\nInput buffer shows 'y\n'\n"
                          "Any key to continue...";
    cfg_dir dir(text);
    std::string told = dir.cfg + ":1: unknown line kind: 'x'\n" + dir.cfg +
                       ":3: unknown line kind: 'y'\n";
    // The two reports take the keys 1 and 2, so the probe must read 3. A wait that took none or
    // more than one would show up as another character here.
    run_result r = load_in_child(dir, "123", [] { printf("next %c", con_read_key()); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dir.out("Channel 000          \rnext 3"));
    EXPECT_EQ(r.err, report1 + report3 + dir.limits_msg() + told);

    // With nothing to read, a key reads as a blank, which is what the probe prints. The reports
    // and prompts must be the same as in the run with keys.
    r = load_in_child(dir, "", [] { printf("next '%c'", con_read_key()); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dir.out("Channel 000          \rnext ' '"));
    EXPECT_EQ(r.err, report1 + report3 + dir.limits_msg() + told);
}

// load_config_files takes the two paths as given (any names, any directories, SATCFG
// unused) and returns what it has to say, in order, without printing or reading a key.
TEST(ConfigFile, ExplicitPathsGiveTheirDiagnostics)
{
    temp_dir dir;
    std::string cfg = dir.file("pass.conf");
    std::string lim = dir.file("other/limits.txt");
    write_file(cfg, "x\na 12, Temp, (X * 0.5) -20, 1, 0, 0, degC\n");
    // The subdirectory has to exist before a file can be written into it. Putting the limits
    // elsewhere shows that the second path is not derived from the first.
    ASSERT_EQ(mkdir(dir.file("other").c_str(), 0700), 0);
    write_file(lim, "12 5.0 1.0\n");
    // Points at a directory that is not there, so the load could not succeed if it looked at the
    // variable.
    setenv("SATCFG", "/nonexistent", 1);
    reset_state();
    cfg_result r = load_config_files(test_sat(), cfg.c_str(), lim.c_str());
    unsetenv("SATCFG");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(test_sat().chan[12].has_limits, 1);
    EXPECT_EQ(test_sat().chan[12].hi_limit, 5);
    EXPECT_EQ(test_sat().chan[12].lo_limit, 1);
    const cfg_diag expected[] = {
        {0, CFG_HEADING, false, false, "Reading configuration data from " + cfg + ".\n"},
        {1, CFG_FAULT, false, true,
         "ERROR: bad first char.  File line 1.\nInput buffer shows 'x\n'\n"},
        {2, CFG_PROGRESS, false, false, "Channel 012          \r"},
        {0, CFG_HEADING, false, true, "Reading limits from " + lim + "\n"},
        {0, CFG_PROGRESS, false, false, "Limiting 12 from 5.000000 to 1.000000                \r"},
    };
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(r.diags.size(), std::size(expected));
    for (size_t i = 0; i < r.diags.size(); ++i) {
        EXPECT_EQ(r.diags[i].line, expected[i].line) << i;
        EXPECT_EQ(r.diags[i].kind, expected[i].kind) << i;
        EXPECT_EQ(r.diags[i].fatal, expected[i].fatal) << i;
        EXPECT_EQ(r.diags[i].on_stderr, expected[i].on_stderr) << i;
        EXPECT_EQ(r.diags[i].text, expected[i].text) << i;
    }
    reset_state();
}

// A fatal fault is the last diagnostic, with its line; nothing after it is read (no
// later line, no limits file), and what came before stays loaded.
TEST(ConfigFile, FatalFaultEndsTheDiagnostics)
{
    struct fatal_case {
        const char* text;
        int line;
        bool on_stderr;
        const char* message;
    };
    const fatal_case cases[] = {
        {"a 1, Temp, (X * 0.5) -20, 1, 0, 0, degC\nd 80, RX\na 2, T, 0, 1, 0, 1, 0, 0, V\n",
         2, false, "ERROR: You must increase MAX_NCHANS and recompile.\n"},
        {"a 1, Temp, (X * 0.5) -20, 1, 0, 0, degC\ns 144, Heater, OFF, ON\nx\n", 2, false,
         "ERROR: You must increase MAX_SBITS and recompile.\n"},
    };
    for (const fatal_case& c : cases) {
        reset_state();
        cfg_dir dir(c.text);
        // Gives channel 1 limits that would set has_limits if the file were read, so the check for
        // 0 below proves that loading stopped before it.
        write_file(dir.lim, "1 5 0\n");
        cfg_result r = load_config(test_sat(), "orb5mon");
        EXPECT_EQ(r.status, 1) << c.text;
        // Must hold before back() is used, and it also shows that no limits heading was added
        // after the fault.
        ASSERT_EQ(r.diags.size(), 3u) << c.text;  // heading, channel 1, the fatal fault
        const cfg_diag& last = r.diags.back();
        EXPECT_TRUE(last.fatal) << c.text;
        EXPECT_EQ(last.kind, CFG_FAULT) << c.text;
        EXPECT_EQ(last.line, c.line) << c.text;
        EXPECT_EQ(last.on_stderr, c.on_stderr) << c.text;
        EXPECT_EQ(last.text, c.message) << c.text;
        EXPECT_EQ(test_sat().chan[1].type, CHAN_ANALOG) << c.text;
        EXPECT_EQ(test_sat().chan[1].has_limits, 0) << c.text;
        EXPECT_EQ(test_sat().chan[2].type, CHAN_UNDEFINED) << c.text;
    }
    reset_state();

    temp_dir empty;
    cfg_result r = load_config_files(test_sat(), empty.file("none.cfg").c_str(),
                                     empty.file("none.lim").c_str());
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.diags.size(), 1u);
    EXPECT_TRUE(r.diags[0].fatal);
    EXPECT_EQ(r.diags[0].line, 0);
    EXPECT_FALSE(r.diags[0].on_stderr);
    EXPECT_EQ(r.diags[0].text,
              "ERROR: Configuration file " + empty.file("none.cfg") + " doesn't exist.\n");
}

TEST(ConfigFile, FatalFaults)
{
    // Holds as many engineering lines as the limit allows, and eng_progress the texts that they
    // print. The case below adds one more line, so it shows both that the full number loads and
    // that the next one ends the load.
    std::string e32;
    std::string eng_progress;
    for (int i = 0; i < MAX_ENG; ++i) {
        e32 += "e " + std::to_string(i) + ", 0, Eng, V\n";
        char text[32];
        // The number is padded with zeros to three digits, as in the loader's own progress text,
        // so 7 becomes 007.
        snprintf(text, sizeof text, "Engineering %03d\r", i);
        eng_progress += text;
    }
    struct fatal_case {
        std::string text;
        std::string out;  // after "Reading configuration data from ..."
    };
    const fatal_case cases[] = {
        {"a 1, Temp, (X * 0.5) -20, 1, 0, 0, degC\na 80, Volts, 0, 1, 0, 2, 0, 0, V\n",
         "Channel 001          \rERROR: You must increase MAX_NCHANS and recompile.\n"},
        {"d 80, RX status\n", "ERROR: You must increase MAX_NCHANS and recompile.\n"},
        {"s 144, Heater, OFF, ON\n", "ERROR: You must increase MAX_SBITS and recompile.\n"},
        {e32 + "e 32, 0, Eng, V\n",
         eng_progress + "ERROR: You must increase MAX_ENG and recompile.\n"},
    };
    for (const fatal_case& c : cases) {
        cfg_dir dir(c.text);
        // The probe must not run: load_and_show() ends the child first. If it came back,
        // "returned" would appear in the output and the status would be 0.
        run_result r = load_in_child(dir, {}, [] { printf("returned"); });
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_EQ(r.out, dir.out(c.out)) << c.text;
        // Fatal faults are told on standard output, and the limits heading is missing because that
        // file is not reached.
        EXPECT_EQ(r.err, "") << c.text;
    }
}

TEST(ConfigFile, MissingFile)
{
    temp_dir dir;
    // The child changes its own working directory and environment, so neither change reaches this
    // process or the tests that follow. If chdir() fails, the child ends with status 0 and the
    // check for 1 reports it.
    run_result r = run_in_child([&] {
        unsetenv("SATCFG");
        if (chdir(dir.path.c_str()) != 0)
            return;
        load_and_show();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR: Configuration file orb5mon.cfg doesn't exist.\n");
    EXPECT_EQ(r.err, "");

    // This directory is never created. The expected message shows the path that was tried, with
    // the slash added between the directory and the file name.
    std::string satcfg = dir.path + "/quill5";
    r = run_in_child([&] {
        setenv("SATCFG", satcfg.c_str(), 1);
        load_and_show();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR: Configuration file " + satcfg + "/orb5mon.cfg doesn't exist.\n");

    // A directory in the file's place cannot be read: the same fault.
    r = run_in_child([&] {
        unsetenv("SATCFG");
        if (chdir(dir.path.c_str()) != 0 || mkdir("orb5mon.cfg", 0700) != 0)
            return;
        load_and_show();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR: Configuration file orb5mon.cfg doesn't exist.\n");
}

// Without SATCFG both files come from the current directory.
TEST(ConfigFile, CurrentDirectoryAndLimits)
{
    temp_dir dir;
    write_file(dir.file("orb5mon.cfg"), "a 12, Temp, (X * 0.5) -20, 1, 0, 0, degC\r\n");
    write_file(dir.file("orb5mon.lim"), "12 5.0 1.0\r\n");
    // Both files end their lines in CR LF, so this also covers the limits reader with that line
    // end.
    run_result r = run_in_child([&] {
        unsetenv("SATCFG");
        if (chdir(dir.path.c_str()) != 0)
            return;
        reset_state();
        load_and_show();
        // %g prints 5.0 and 1.0 as 5 and 1, while the progress text in front of it uses six
        // decimals. The bar separates the probe's own output from that of the load.
        printf("|%d %g %g", test_sat().chan[12].has_limits, test_sat().chan[12].hi_limit,
               test_sat().chan[12].lo_limit);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Reading configuration data from orb5mon.cfg.\nChannel 012          \r"
                     "Limiting 12 from 5.000000 to 1.000000                \r|1 5 1");
    EXPECT_EQ(r.err, "Reading limits from orb5mon.lim\n");
}

// Lines that took no effect are told after the texts, one line each, on standard error
// and kept for the statistics page (the oldest dropped once it is full); they change
// nothing on standard output, wait for no key and set nothing. Blank and comment lines
// of the limits file are meant to give no limits and are not told.
TEST(ConfigFile, LinesThatSetNothingAreTold)
{
    cfg_dir dir("o archvie = 5tp\n"
                "o archive = 5tp\n"
                "o satnum = x\n"
                "o SatNum=7\r\n"
                "o norad = 1234567890\n"
                "o source = QU_LL\n"
                "O Colour = 3\r\n"
                "o = 5\n"
                "o status\n"
                "o arch\x1bive = 1\n"
                "a 12, Temp, 0, 1, 0, 1, 0, 0, degC\n"
                "d 64, RX\n");
    // "12 1 5" is accepted although the smaller number comes first: the progress text still runs
    // from 5 to 1, so the two limits may stand in either order. Channel 64 exists but is a status
    // channel, and 80 is past the table; here that is only told, not fatal as it is in the
    // configuration file.
    write_file(dir.lim, ": limits\n\n   \r\n12 1 5\n12, 1, 5\n64 0 1\n80 0 1\n12 1\n");
    run_result r = load_in_child(dir, {}, [] {
        printf("|%s %d %d %d|", test_sat().archive, test_sat().satnum, test_sat().status,
               msg_kept_count());
        for (int i = 0; i < msg_kept_count(); i++)
            printf("%s|", msg_kept(i));
        msg_reset();
    });
    const std::string c = dir.cfg, l = dir.lim;
    const std::string told[] = {
        c + ":1: unknown option 'archvie': 'o archvie = 5tp'",
        c + ":3: bad value of option 'satnum': 'o satnum = x'",
        c + ":5: bad value of option 'norad': 'o norad = 1234567890'",
        c + ":6: bad value of option 'source': 'o source = QU_LL'",
        c + ":7: unknown option 'Colour': 'O Colour = 3'",
        c + ":8: option without a name: 'o = 5'",
        c + ":9: bad value of option 'status': 'o status'",
        c + ":10: unknown option 'arch?ive': 'o arch?ive = 1'",
        l + ":5: not a limits line (channel, two limits): '12, 1, 5'",
        l + ":6: channel 64 is no analog channel: '64 0 1'",
        l + ":7: channel 80 is no analog channel: '80 0 1'",
        l + ":8: not a limits line (channel, two limits): '12 1'",
    };
    std::string err = dir.limits_msg();
    for (const std::string& line : told)
        err += line + "\n";
    // The archive and satellite number come from the good lines, and the status is still 64 after
    // the line that gave it no value. The final 8 is the number of messages kept.
    std::string kept = "|5tp 7 64 8|";
    // Twelve lines are told and eight are kept, so the list starts at index 4, with the line about
    // "Colour"; the four before it have been dropped.
    for (size_t i = std::size(told) - MSG_KEPT; i < std::size(told); i++)
        kept += told[i] + "|";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dir.out("Channel 012          \rChannel 064\r"
                             "Limiting 12 from 5.000000 to 1.000000                \r" + kept));
    EXPECT_EQ(r.err, err);
}

// The bundled example loads without a single report.
TEST(ConfigFile, ExampleLoadsClean)
{
    run_result r = run_in_child([] {
        // The directory is put together from string literals at compile time, so the test finds
        // the example whatever the working directory is.
        setenv("SATCFG", ORB_SOURCE_DIR "/examples/", 1);
        reset_state();
        load_and_show();
        int analog = 0, words = 0, bits = 0, limited = 0;
        for (const tlm_channel& ch : test_sat().chan) {
            analog += ch.type == CHAN_ANALOG;
            words += ch.type == CHAN_STATUS;
            limited += ch.has_limits;
        }
        for (const status_bit& sb : test_sat().bits)
            bits += sb.defined;
        // The counts go to standard error, which should hold nothing but the limits heading; the
        // bar marks where they begin. Standard output, with its many progress texts, is not
        // compared.
        fprintf(stderr, "|%d %d %d %d %d %s", analog, words, bits, limited, test_sat().satnum,
                test_sat().archive);
    });
    EXPECT_EQ(r.status, 0);
    std::string lim = ORB_SOURCE_DIR "/examples/orb5mon.lim";
    // Everything in front of the bar must be the heading alone, so any fault report, key prompt or
    // told line would make this fail.
    EXPECT_EQ(r.err.substr(0, r.err.find('|')), "Reading limits from " + lim + "\n");
    // In order: 20 analog channels, 3 status words, 20 status bits, 8 channels with limits,
    // satellite number 5 and archive 5tp. A change to the example files has to be followed here.
    EXPECT_EQ(r.err.substr(r.err.find('|')), "|20 3 20 8 5 5tp");
}

}  // namespace
