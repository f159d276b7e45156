// The telemetry and status pages, read back from the console's cell buffer: whole rows
// of text and the colours of the cells of each field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/test_sat.h"
#include "console/console.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "monitor/display/pages.h"
#include "support/screen.h"

namespace {

// The whole screen, characters and colours, for "nothing changed" checks.
std::string screen_dump() {
    // Three bytes per cell, so two dumps are equal only when characters and colours all match.
    // Bold and underline are not in the dump; tests that care about them use row_attributes.
    std::string s;
    for (int row = 1; row <= CON_ROWS; row++)
        for (int col = 1; col <= CON_COLS; col++) {
            con_cell cell = con_cell_at(row, col);
            s += static_cast<char>(cell.ch);
            s += static_cast<char>(cell.fg);
            s += static_cast<char>(cell.bg);
        }
    return s;
}

// Every cell of columns col .. col + width - 1 of row has these colours.
::testing::AssertionResult colours_are(int row, int col, int width, int fg, int bg) {
    // Stops at the first cell that differs and names its column, so a failure points at the edge
    // of a wrong field. The int casts make the colours print as numbers.
    for (int i = 0; i < width; i++) {
        con_cell cell = con_cell_at(row, col + i);
        if (cell.fg != fg || cell.bg != bg)
            return ::testing::AssertionFailure()
                   << "row " << row << " column " << col + i << ": colours " << int(cell.fg)
                   << " on " << int(cell.bg) << ", expected " << fg << " on " << bg;
    }
    return ::testing::AssertionSuccess();
}

// Fixture for page tests on the shared test_sat() and mon. A telemetry page holds 69 slots, three
// per row in rows 2 to 24: slot s goes to page s / 69, row 2 + (s % 69) / 3, and starts at column
// 1, 27 or 53. Status pages start at page 5 and hold 46 bit slots, two per row, starting at column
// 1 or 41.
class Pages : public ::testing::Test {
protected:
    // Owns the sample memory that the channels point to. Growing the outer vector moves the inner
    // ones but leaves their buffers in place, so pointers given out earlier by ring stay valid for
    // the rest of the test.
    std::vector<std::vector<int16_t>> rings;

    void SetUp() override {
        // The channel table outlives the fixture while the rings do not, so it is cleared before
        // anything can read a samples pointer left from the test before.
        for (auto& ch : test_sat().chan)
            ch = tlm_channel{};
        for (auto& b : test_sat().bits)
            b = status_bit{};
        mon = monitor_settings{};
        test_sat_reset_settings();
        // The screen is emptied here as well as by redraw, because some tests call draw_time
        // without calling show first.
        con_reset_buffer();
        con_set_window(1, 1, 24, 80);
        normal_colours();
        con_clear_window();
    }

    // A count of zero or less gives a null pointer, for a channel without storage. Every position
    // starts at -1, the raw value that means no sample yet and is drawn as blanks.
    int16_t* ring(int n) {
        rings.emplace_back(n > 0 ? n : 0, int16_t{-1});
        return n > 0 ? rings.back().data() : nullptr;
    }

    // An analog channel showing its raw counts (N * 1)+0.
    void analog(int c, const char* name, int slot, int nsamples) {
        // The other coefficients, the limits and next_sample keep the zeros from SetUp, so the
        // value shown equals the raw count and nothing is tested against limits until a test asks
        // for it.
        tlm_channel& ch = test_sat().chan[c];
        ch.type = CHAN_ANALOG;
        std::snprintf(ch.name, sizeof ch.name, "%s", name);
        ch.coef_lin = 1;
        ch.slot = static_cast<int16_t>(slot);
        ch.nsamples = static_cast<int16_t>(nsamples);
        ch.samples = ring(nsamples);
    }

    void status_word(int c, const char* name, int slot) {
        tlm_channel& ch = test_sat().chan[c];
        ch.type = CHAN_STATUS;
        std::snprintf(ch.name, sizeof ch.name, "%s", name);
        ch.slot = static_cast<int16_t>(slot);
        ch.nsamples = 1;
        ch.samples = ring(1);
    }

    // Bit k belongs to status word status + k / 12 and is counted from the top: k % 12 = 0 is bit
    // 11. With status at 64, k = 13 is bit 10 of channel 65. The slot is separate from k and
    // decides only the place on the status pages.
    void bit(int k, const char* name, const char* text0, const char* text1, int slot) {
        status_bit& b = test_sat().bits[k];
        b.defined = 1;
        std::snprintf(b.name, sizeof b.name, "%s", name);
        std::snprintf(b.text0, sizeof b.text0, "%s", text0);
        std::snprintf(b.text1, sizeof b.text1, "%s", text1);
        b.slot = static_cast<int16_t>(slot);
    }

    // Every foreground becomes 7 on 0, so colour can no longer tell a name from a value; the tests
    // then look for reverse video, 0 on 7. Call it before show, since what is already drawn does
    // not change.
    void monochrome() {
        mon.screen_mode = 7;
        mon.bkcolor = 0;
        mon.namecolor = mon.valcolor = mon.color1 = mon.color0 = 7;
    }

    // Draws the page from the stored samples. It also makes this the current page, and
    // store_sample draws at once only what lies on the current page.
    void show(int page) {
        mon.page = static_cast<int16_t>(page);
        redraw();
    }
};

TEST_F(Pages, HeadingRowInReverseColours) {
    show(0);
    EXPECT_EQ(row_text(1),
              "  Page =   0| Num. to change page | H for Help | S for status | Dec 27 00:00:00 ");
    EXPECT_TRUE(colours_are(1, 1, 80, 0, 1));
    show(9);
    EXPECT_EQ(row_text(1),
              "  Page =   9| Num. to change page | H for Help | S for status | Dec 27 00:00:00 ");
}

// A page with nothing on it says so in the middle of its window (row 13, columns 29-52)
// and shows nothing else; a page with anything on it does not.
TEST_F(Pages, EmptyPageSaysSoInItsMiddle) {
    test_sat().status = 64;
    analog(0, "Battery V", 0, 3);     // slots 0-2: page 0
    analog(1, "Spread", 137, 2);      // slots 137 and 138: the end of page 1, page 2
    status_word(64, "Status A", 3);
    bit(0, "Beacon", "OFF", "ON", 0);         // page 5
    bit(12, "No word", "OFF", "ON", 46);      // page 6: channel 65 is no status word
    bit(24, "Negative", "OFF", "ON", -1);     // on no page
    analog(2, "On page 7", 7 * 69 + 4, 1);    // a telemetry slot on a status page
    // 28 + 24 + 28 = 80 columns, so equality with the note also proves that the rest of the row is
    // blank.
    const std::string note = blanks(28) + "No channels on this page" + blanks(28);
    const struct {
        int page;
        bool empty;
    } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true},
                 {5, false}, {6, true},  {7, false}, {8, true}, {9, true}};
    for (const auto& c : cases) {
        show(c.page);
        EXPECT_EQ(row_text(13) == note, c.empty) << "page " << c.page << ": " << row_text(13);
        if (!c.empty)
            continue;
        // On an empty page each row below the heading is checked in full, in normal colours, so
        // nothing left from the page shown before can remain.
        for (int row = 2; row <= 24; row++) {
            EXPECT_EQ(row_text(row), row == 13 ? note : blanks(80)) << "row " << row;
            EXPECT_TRUE(colours_are(row, 1, 80, 1, 0));
        }
    }
    // Without a configuration every page is empty.
    for (auto& ch : test_sat().chan)
        ch = tlm_channel{};
    show(0);
    EXPECT_EQ(row_text(13), note);
}

// Each time is drawn over the one before, without a redraw. The field fills columns 63 to 80: a
// bar and a blank, 15 characters of time, and a closing blank.
TEST_F(Pages, TimeFieldFromTheUtcBreakdown) {
    struct {
        int32_t t;
        const char* text;
    } cases[] = {
        {630720000, "Dec 27 00:00:00"},   // the time before the first packet
        {1, "Jan 01 00:00:01"},           // before 1980: shown like any other time
        {315532799, "Dec 31 23:59:59"},
        {315532800, "Jan 01 00:00:00"},
        {-1, "Dec 31 23:59:59"},
        {1718461845, "Jun 15 14:30:45"},
        {INT32_MAX, "Jan 19 03:14:07"},
    };
    for (const auto& c : cases) {
        draw_time(c.t);
        EXPECT_EQ(row_text(1).substr(62), std::string("| ") + c.text + " ") << c.t;
        EXPECT_TRUE(colours_are(1, 63, 18, 0, 1));
    }
}

TEST_F(Pages, TimeZeroShowsTheClock) {
    // Zero asks for the current time, so the expected text is not fixed. The clock is read on both
    // sides of the call, because the second may change in between.
    time_t before = std::time(nullptr);
    draw_time(0);
    time_t after = std::time(nullptr);
    std::string shown = row_text(1).substr(62);
    EXPECT_TRUE(is_time_between(shown, "| %b %d %H:%M:%S ", before, after)) << shown;
}

// Each ring position has a slot of its own, counted up from the channel's slot. Slots 10, 11 and
// 12 fall on row 5 at columns 27 and 53 and on row 6 at column 1, since 2 + 10 / 3 = 5 and 10 % 3
// = 1.
TEST_F(Pages, ChannelAtSlotTenWithThreeSamples) {
    analog(7, "Battery V", 10, 3);
    show(0);
    std::string name = pad("Battery V", 16);
    EXPECT_EQ(row_text(5), blanks(26) + name + blanks(10) + name + blanks(10) + "  ");
    EXPECT_EQ(row_text(6), name + blanks(10) + blanks(54));

    // No redraw follows these calls: storing a sample must itself update the field on the page
    // being shown.
    store_sample(test_sat(), 7, 100);
    store_sample(test_sat(), 7, 2);
    store_sample(test_sat(), 7, 3456);
    EXPECT_EQ(row_text(5), blanks(26) + name + "   100.00 " + name + "     2.00 " + "  ");
    EXPECT_EQ(row_text(6), name + "  3456.00 " + blanks(54));
    for (int col : {27, 53}) {
        EXPECT_TRUE(colours_are(5, col, 16, 1, 0));
        EXPECT_TRUE(colours_are(5, col + 16, 10, 3, 0));
    }
    EXPECT_TRUE(colours_are(6, 1, 16, 1, 0));
    EXPECT_TRUE(colours_are(6, 17, 10, 3, 0));

    // The fourth sample overwrites the first position, in the ring and on the screen.
    store_sample(test_sat(), 7, 4);
    EXPECT_EQ(row_text(5), blanks(26) + name + "     4.00 " + name + "     2.00 " + "  ");
    EXPECT_EQ(test_sat().chan[7].samples[0], 4);
    // The write index went 0, 1, 2, wrapped to 0 for the fourth sample, and now stands at 1.
    EXPECT_EQ(test_sat().chan[7].next_sample, 1);

    // A redraw shows the ring as stored.
    show(0);
    EXPECT_EQ(row_text(5), blanks(26) + name + "     4.00 " + name + "     2.00 " + "  ");
    EXPECT_EQ(row_text(6), name + "  3456.00 " + blanks(54));
}

// Slot 68 is the last of page 0, in row 24 at column 53; slot 69 is the first of page 1. One
// channel's samples may thus lie on two pages, and each store has to check the page for its own
// position.
TEST_F(Pages, SlotSixtyEightSpansPagesZeroAndOne) {
    analog(2, "Solar Panel +X", 68, 2);
    std::string name = pad("Solar Panel +X", 16);
    show(1);
    std::string page1_before = screen_dump();
    store_sample(test_sat(), 2, 11);  // slot 68, on page 0: not drawn now
    EXPECT_EQ(screen_dump(), page1_before);
    store_sample(test_sat(), 2, 22);  // slot 69, the first slot of page 1
    EXPECT_EQ(row_text(2), name + "    22.00 " + blanks(54));

    // The 11 stored while page 1 was showing must appear now, so a sample that is not drawn is
    // still kept.
    show(0);
    EXPECT_EQ(row_text(24), blanks(52) + name + "    11.00 " + "  ");
    EXPECT_EQ(row_text(2), blanks(80));
    EXPECT_TRUE(colours_are(24, 53, 16, 1, 0));
    EXPECT_TRUE(colours_are(24, 69, 10, 3, 0));
}

// A status word takes the same 26 columns as an analog field but divides them as 12 for the name
// and 14 for the bits. 0x8A5 is 1000 1010 0101, shown between two blanks.
TEST_F(Pages, StatusWordOnATelemetryPage) {
    test_sat().status = 64;
    status_word(64, "Status A", 1);
    show(0);
    EXPECT_EQ(row_text(2), blanks(26) + pad("Status A", 12) + blanks(14) + blanks(28));
    store_sample(test_sat(), 64, 0x8A5);
    EXPECT_EQ(row_text(2), blanks(26) + pad("Status A", 12) + " 100010100101 " + blanks(28));
    EXPECT_TRUE(colours_are(2, 27, 12, 1, 0));
    EXPECT_TRUE(colours_are(2, 39, 14, 3, 0));
}

TEST_F(Pages, StatusWordWithoutSampleShowsNamesAndNineBlanks) {
    test_sat().status = 64;
    status_word(64, "Status A", 3);
    bit(0, "Beacon", "OFF", "ON", 0);
    // The name has 36 characters and is cut to 29, so that name, blank, nine characters of state
    // and blank fill exactly 40 columns.
    bit(1, "Receiver B selected for command link", "NO", "YES", 1);
    // Slot 4 is the left half of row 4, as 2 + 4 / 2 = 4. Slots 2 and 3 are unused, which leaves
    // row 3 blank.
    bit(5, "Charger", "IDLE", "CHARGING", 4);
    show(5);
    std::string b0 = pad("Beacon", 29) + " ";
    std::string b1 = pad("Receiver B selected for command link", 29) + " ";
    EXPECT_EQ(row_text(2), b0 + blanks(9) + " " + b1 + blanks(9) + " ");
    EXPECT_EQ(row_text(3), blanks(80));
    EXPECT_EQ(row_text(4), pad("Charger", 29) + " " + blanks(9) + blanks(41));
    // Without a sample the state field keeps the name's colours; neither state colour may show
    // before the state is known.
    EXPECT_TRUE(colours_are(2, 1, 39, 1, 0));
    EXPECT_TRUE(colours_are(2, 41, 39, 1, 0));
}

TEST_F(Pages, StatusBitNumberingAndStateColours) {
    test_sat().status = 64;
    status_word(64, "Status A", 3);
    status_word(65, "Status B", 4);
    bit(0, "Bit 11 of A", "OFF", "ON", 0);
    bit(13, "Bit 10 of B", "IDLE", "CHARGING", 1);
    show(5);
    std::string b0 = pad("Bit 11 of A", 29) + " ";
    std::string b13 = pad("Bit 10 of B", 29) + " ";

    store_sample(test_sat(), 64, 0x800);
    store_sample(test_sat(), 65, 0x400);
    EXPECT_EQ(row_text(2), b0 + pad("ON", 9) + " " + b13 + pad("CHARGING", 9) + " ");
    EXPECT_TRUE(colours_are(2, 31, 9, 4, 0));
    EXPECT_TRUE(colours_are(2, 71, 9, 4, 0));

    // These are the complements of the masks above within 12 bits: 0xFFF - 0x800 = 0x7FF and 0xFFF
    // - 0x400 = 0xBFF. A test of any wrong bit would still show ON or CHARGING.
    store_sample(test_sat(), 64, 0x7FF);  // every bit but bit 11
    store_sample(test_sat(), 65, 0xBFF);  // every bit but bit 10
    EXPECT_EQ(row_text(2), b0 + pad("OFF", 9) + " " + b13 + pad("IDLE", 9) + " ");
    EXPECT_TRUE(colours_are(2, 1, 30, 1, 0));
    EXPECT_TRUE(colours_are(2, 31, 9, 2, 0));
    EXPECT_TRUE(colours_are(2, 41, 30, 1, 0));
    EXPECT_TRUE(colours_are(2, 71, 9, 2, 0));
}

TEST_F(Pages, StatusBitSlotsAcrossStatusPages) {
    test_sat().status = 64;
    status_word(75, "Status L", 3);
    // Slot 140 = 3 * 46 + 2, so it is on page 5 + 3 = 8 in row 3, left half. Slot 45 below is the
    // last of page 5, the right half of row 24.
    bit(132, "Last word, bit 11", "OFF", "ON", 140);  // (75 - 64) * 12 = 132
    bit(133, "Last word, bit 10", "OFF", "ON", 45);
    // Stored before the pages are shown, so both states below come from redraw reading the ring.
    // 0x800 sets bit 11 and leaves bit 10 clear, hence ON and OFF.
    store_sample(test_sat(), 75, 0x800);
    show(8);
    EXPECT_EQ(row_text(3), pad("Last word, bit 11", 29) + " " + pad("ON", 9) + blanks(41));
    for (int row : {2, 4, 24}) EXPECT_EQ(row_text(row), blanks(80)) << row;
    show(5);
    EXPECT_EQ(row_text(24), blanks(40) + pad("Last word, bit 10", 29) + " " + pad("OFF", 9) + " ");
    EXPECT_EQ(row_text(3), blanks(80));
}

// Word 63 would give bit index (63 - 64) * 12 = -12 and word 76 would give 144, one past 143, the
// last bit of word 75. Neither may be used to look up a bit.
TEST_F(Pages, StatusWordsOutsideTheBitTableAreNotDrawn) {
    test_sat().status = 64;
    status_word(63, "Below", 3);   // below the first status word
    status_word(76, "Above", 4);   // twelve words above it
    status_word(64, "Status A", 5);
    bit(0, "First bit", "OFF", "ON", 0);
    bit(1, "No slot", "OFF", "ON", -1);  // a negative bit slot is on no page
    show(5);
    std::string before = screen_dump();
    store_sample(test_sat(), 63, 0xFFF);
    store_sample(test_sat(), 76, 0xFFF);
    EXPECT_EQ(screen_dump(), before);
    // A word inside the range still draws, so the unchanged screen above was not due to drawing
    // being off.
    store_sample(test_sat(), 64, 0xFFF);
    EXPECT_EQ(row_text(1).substr(0, 12), "  Page =   5");
    EXPECT_EQ(row_text(2), pad("First bit", 29) + " " + pad("ON", 9) + blanks(41));
    for (int row = 3; row <= 24; row++) EXPECT_EQ(row_text(row), blanks(80)) << row;
}

TEST_F(Pages, ValueOutsideLimitsInLimitColours) {
    analog(0, "Battery V", 0, 3);
    tlm_channel& ch = test_sat().chan[0];
    ch.has_limits = 1;
    ch.lo_limit = 10;
    ch.hi_limit = 50;
    analog(1, "Temp", 3, 1);
    show(0);
    // A blank value is never tested against the limits.
    EXPECT_TRUE(colours_are(2, 17, 10, 3, 0));

    // With limits 10 and 50, the three samples land side by side in row 2, so one value within the
    // limits stands between two outside.
    store_sample(test_sat(), 0, 60);  // above
    store_sample(test_sat(), 0, 20);  // within
    store_sample(test_sat(), 0, 5);   // below
    store_sample(test_sat(), 1, 99);  // a channel without limits
    std::string name = pad("Battery V", 16);
    EXPECT_EQ(row_text(2), name + "    60.00 " + name + "    20.00 " + name + "     5.00 " + "  ");
    EXPECT_TRUE(colours_are(2, 17, 10, 4, 15));
    EXPECT_TRUE(colours_are(2, 43, 10, 3, 0));
    EXPECT_TRUE(colours_are(2, 69, 10, 4, 15));
    EXPECT_TRUE(colours_are(3, 17, 10, 3, 0));

    // Normal colours are back after the field: the next redraw's names and clearing.
    show(0);
    // The value at column 17 was drawn in limit colours. If they stayed set, the names and blank
    // cells drawn after it would show them too.
    EXPECT_TRUE(colours_are(2, 1, 16, 1, 0));
    EXPECT_TRUE(colours_are(2, 17, 10, 4, 15));
    EXPECT_TRUE(colours_are(2, 79, 2, 1, 0));
    EXPECT_TRUE(colours_are(3, 27, 54, 1, 0));
}

TEST_F(Pages, MonochromeDrawsValuesInReverseVideo) {
    monochrome();
    analog(0, "Battery V", 0, 2);
    test_sat().chan[0].has_limits = 1;
    test_sat().chan[0].hi_limit = 50;
    test_sat().status = 64;
    status_word(64, "Status A", 2);
    bit(0, "Beacon", "OFF", "ON", 0);
    bit(1, "Charger", "IDLE", "CHARGING", 1);
    show(0);
    EXPECT_TRUE(colours_are(1, 1, 80, 0, 7));
    EXPECT_TRUE(colours_are(2, 17, 10, 0, 7));  // blank value
    store_sample(test_sat(), 0, 60);            // outside its limits: no limit colours
    store_sample(test_sat(), 0, 20);
    // 0x800 serves both pages: twelve binary digits here, and on page 5 bit 11 set for Beacon and
    // bit 10 clear for Charger.
    store_sample(test_sat(), 64, 0x800);
    std::string name = pad("Battery V", 16);
    EXPECT_EQ(row_text(2), name + "    60.00 " + name + "    20.00 " + pad("Status A", 12) +
                               " 100000000000 " + "  ");
    EXPECT_TRUE(colours_are(2, 1, 16, 7, 0));
    EXPECT_TRUE(colours_are(2, 17, 10, 0, 7));
    EXPECT_TRUE(colours_are(2, 43, 10, 0, 7));
    EXPECT_TRUE(colours_are(2, 53, 12, 7, 0));
    EXPECT_TRUE(colours_are(2, 65, 14, 0, 7));

    show(5);
    EXPECT_EQ(row_text(2), pad("Beacon", 29) + " " + pad("ON", 9) + " " + pad("Charger", 29) +
                               " " + pad("IDLE", 9) + " ");
    EXPECT_TRUE(colours_are(2, 1, 30, 7, 0));
    EXPECT_TRUE(colours_are(2, 31, 9, 0, 7));   // a 1 in reverse video
    EXPECT_TRUE(colours_are(2, 41, 39, 7, 0));  // a 0 in 0color, then normal colours
}

// In monochrome no colour tells a value outside its limits: it is drawn bold and
// underlined besides the reverse video of every value; nothing else has attributes.
TEST_F(Pages, MonochromeMarksValuesOutsideLimitsBoldAndUnderlined) {
    monochrome();
    analog(0, "Battery V", 0, 3);
    tlm_channel& ch = test_sat().chan[0];
    ch.has_limits = 1;
    ch.lo_limit = 10;
    ch.hi_limit = 50;
    analog(1, "Temp", 3, 1);  // no limits
    show(0);
    // One character per column: '-' for a cell without attributes, '*' for a marked one. The marks
    // must cover the ten columns of the value field and no part of the name.
    const std::string none(80, '-');
    EXPECT_EQ(row_attributes(2), none);  // blank values are never tested

    store_sample(test_sat(), 0, 60);  // above
    store_sample(test_sat(), 0, 50);  // equal is inside
    store_sample(test_sat(), 0, 5);   // below
    store_sample(test_sat(), 1, 9999);
    const std::string name = pad("Battery V", 16);
    const std::string marked(10, '*');
    EXPECT_EQ(row_text(2), name + "    60.00 " + name + "    50.00 " + name + "     5.00 " + "  ");
    EXPECT_EQ(row_attributes(2),
              std::string(16, '-') + marked + std::string(42, '-') + marked + "--");
    EXPECT_TRUE(colours_are(2, 1, 16, 7, 0));
    EXPECT_TRUE(colours_are(2, 17, 10, 0, 7));
    EXPECT_TRUE(colours_are(2, 27, 16, 7, 0));
    EXPECT_TRUE(colours_are(2, 43, 10, 0, 7));
    EXPECT_TRUE(colours_are(2, 69, 10, 0, 7));
    EXPECT_TRUE(colours_are(2, 79, 2, 7, 0));
    EXPECT_EQ(row_text(3), pad("Temp", 16) + "  9999.00 " + blanks(54));
    EXPECT_EQ(row_attributes(3), none);

    // A redraw shows the same; a value back inside its limits loses the attributes.
    show(0);
    EXPECT_EQ(row_attributes(2),
              std::string(16, '-') + marked + std::string(42, '-') + marked + "--");
    // The fourth sample wraps to position 0 and replaces the 60 at columns 17 to 26. Only the 5 at
    // columns 69 to 78 stays marked, which gives 68 plain columns before it.
    store_sample(test_sat(), 0, 20);
    EXPECT_EQ(row_attributes(2), std::string(68, '-') + marked + "--");
    for (int row = 1; row <= 24; row++) {
        if (row != 2) {
            EXPECT_EQ(row_attributes(row), none) << row;
        }
    }

    // In colour the limit colours tell it: no attributes.
    mon = monitor_settings{};
    test_sat_reset_settings();
    show(0);
    for (int row = 1; row <= 24; row++) EXPECT_EQ(row_attributes(row), none) << row;
    EXPECT_TRUE(colours_are(2, 69, 10, 4, 15));
}

// The heading swaps the name and background colours, 1 on 14 here, while names and empty cells use
// 14 on 1. Values differently chosen from the defaults catch a colour fixed in the drawing code.
TEST_F(Pages, ColourSettingsAreUsedAsSet) {
    mon.namecolor = 14;
    mon.valcolor = 10;
    mon.bkcolor = 1;
    analog(0, "Battery V", 0, 1);
    show(0);
    store_sample(test_sat(), 0, 1);
    EXPECT_TRUE(colours_are(1, 1, 80, 1, 14));
    EXPECT_TRUE(colours_are(2, 1, 16, 14, 1));
    EXPECT_TRUE(colours_are(2, 17, 10, 10, 1));
    EXPECT_TRUE(colours_are(3, 1, 80, 14, 1));
}

TEST_F(Pages, IgnoredChannelsAndOddConfigurations) {
    analog(0, "Negative", -1, 2);   // sample 0 at slot -1 is on no page
    analog(1, "No samples", 5, 0);  // never stored nor drawn
    show(0);
    std::string name = pad("Negative", 16);
    // The slot is judged per sample, not per channel: position 0 would be at slot -1, but position
    // 1 is at slot 0 and gets the first field of the page.
    EXPECT_EQ(row_text(2), name + blanks(10) + blanks(54));
    std::string before = screen_dump();

    // None of these four calls has a ring to write to: no samples, no type, and two numbers
    // outside the table. Each must return before it touches a ring or the screen.
    store_sample(test_sat(), 1, 7);
    store_sample(test_sat(), 3, 7);   // undefined
    store_sample(test_sat(), 80, 7);  // outside the table
    store_sample(test_sat(), -1, 7);
    EXPECT_EQ(screen_dump(), before);
    EXPECT_EQ(test_sat().chan[3].samples, nullptr);

    store_sample(test_sat(), 0, 5);  // slot -1: kept, not drawn
    EXPECT_EQ(screen_dump(), before);
    EXPECT_EQ(test_sat().chan[0].samples[0], 5);
    // The undrawn sample still moved the write index on, so this one goes to position 1, which is
    // visible at slot 0.
    store_sample(test_sat(), 0, 6);
    EXPECT_EQ(row_text(2), name + "     6.00 " + blanks(54));
    for (int row = 3; row <= 24; row++) EXPECT_EQ(row_text(row), blanks(80)) << row;
}

}  // namespace
