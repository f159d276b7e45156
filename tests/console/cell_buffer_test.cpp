// The seven screen operations, read back from the cell buffer as whole rows.
#include "console/console.h"
#include "support/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A screen row's text colours, or its background colours, as hex digits.
std::string row_colours(int row, bool background)
{
    std::string s;
    for (int c = 1; c <= CON_COLS; ++c) {
        const con_cell cell = con_cell_at(row, c);
        // Colours run from 0 to 15, so each cell gives one hex digit and the string lines up with
        // the row's columns.
        s += "0123456789ABCDEF"[background ? cell.bg : cell.fg];
    }
    return s;
}

// A row of blanks with text placed at a column (from 1).
std::string row_with(std::initializer_list<std::pair<int, std::string>> parts, char fill = ' ')
{
    std::string s(CON_COLS, fill);
    for (const auto& [col, text] : parts)
        s.replace(static_cast<size_t>(col - 1), text.size(), text);
    return s;
}

const std::string BLANK_ROW(CON_COLS, ' ');

struct CellBuffer : ::testing::Test {
    // The cell buffer is shared by the whole process, so each test starts by clearing what the one
    // before it left: text, colours, attributes, window and position.
    void SetUp() override { con_reset_buffer(); }
};

TEST_F(CellBuffer, StartsBlankInGreyOnBlack)
{
    for (int r = 1; r <= CON_ROWS; ++r) {
        EXPECT_EQ(row_text(r), BLANK_ROW) << r;
        EXPECT_EQ(row_colours(r, false), std::string(CON_COLS, '7')) << r;
        EXPECT_EQ(row_colours(r, true), std::string(CON_COLS, '0')) << r;
    }
}

TEST_F(CellBuffer, PositionsCountWithinTheWindow)
{
    // Window rows 3 to 5 and columns 10 to 20. Position 2, 3 is therefore screen row 4, column 12,
    // and position 3, 11 is the last cell of the window. The first text needs no position, because
    // setting a window moves output to its top left corner.
    con_set_window(3, 10, 5, 20);
    con_output_text("top");
    con_set_position(2, 3);
    con_output_text("AB");
    con_set_position(3, 11);
    con_output_text("Z");
    EXPECT_EQ(row_text(3), row_with({{10, "top"}}));
    EXPECT_EQ(row_text(4), row_with({{12, "AB"}}));
    EXPECT_EQ(row_text(5), row_with({{20, "Z"}}));
    EXPECT_EQ(row_text(2), BLANK_ROW);
    EXPECT_EQ(row_text(6), BLANK_ROW);
}

TEST_F(CellBuffer, LineEndGoesToColumnOneOfTheNextWindowRow)
{
    con_set_window(3, 10, 6, 30);
    con_set_position(1, 5);
    // Starts at screen column 14, yet the text after each line end begins at column 10, the left
    // edge of the window. The doubled line end leaves row 5 empty.
    con_output_text("ab\ncd\n\nef");
    EXPECT_EQ(row_text(3), row_with({{14, "ab"}}));
    EXPECT_EQ(row_text(4), row_with({{10, "cd"}}));
    EXPECT_EQ(row_text(5), BLANK_ROW);
    EXPECT_EQ(row_text(6), row_with({{10, "ef"}}));
}

TEST_F(CellBuffer, TextGoesOnAfterItself)
{
    con_set_position(7, 70);
    con_output_text("Value");
    con_output_text(" 12.5");
    con_set_position(8, 1);
    // A carriage return goes back to column 1 of the same row, so the L overwrites only the first
    // letter.
    con_output_text("line\rL");
    EXPECT_EQ(row_text(7), row_with({{70, "Value 12.5"}}));
    EXPECT_EQ(row_text(8), row_with({{1, "Line"}}));
}

TEST_F(CellBuffer, OutputNeverLeavesTheWindow)
{
    con_set_window(2, 5, 3, 8);
    // The window is four columns wide and two rows high: abcd and efgh fill it, and the rest is
    // dropped. Scrolling would have moved efgh up to row 2.
    con_output_text("abcdefghijkl\nmnop");
    con_set_window(25, 1, 25, 80);
    con_set_position(1, 75);
    // Six cells are left from column 75 to 80, so just the first word fits, and nothing wraps to
    // another row.
    con_output_text("status line ends here");
    EXPECT_EQ(row_text(1), BLANK_ROW);
    EXPECT_EQ(row_text(2), row_with({{5, "abcd"}}));
    EXPECT_EQ(row_text(3), row_with({{5, "efgh"}}));
    EXPECT_EQ(row_text(4), BLANK_ROW);
    EXPECT_EQ(row_text(25), row_with({{75, "status"}}));
}

TEST_F(CellBuffer, TextEndingInTheLastCellTouchesNothingElse)
{
    con_set_window(1, 1, 24, 80);
    con_set_position(24, 1);
    const std::string full(CON_COLS, 'x');
    // Fills the row through its last column, at which the output must neither scroll row 24 up nor
    // run on into row 25, outside the window.
    con_output_text(full.c_str());
    EXPECT_EQ(row_text(24), full);
    EXPECT_EQ(row_text(23), BLANK_ROW);
    EXPECT_EQ(row_text(25), BLANK_ROW);
}

TEST_F(CellBuffer, WritesInTheCurrentColours)
{
    con_set_position(1, 1);
    con_set_text_colour(14);
    con_set_background(1);
    con_output_text("AB");
    con_set_text_colour(4 + 16);  // only the PC's four colour bits count
    con_set_background(12);
    con_output_text("C");
    EXPECT_EQ(row_text(1), row_with({{1, "ABC"}}));
    // Cells that were not written keep grey on black, hence the fill digits 7 and 0.
    EXPECT_EQ(row_colours(1, false), row_with({{1, "EE4"}}, '7'));
    EXPECT_EQ(row_colours(1, true), row_with({{1, "11C"}}, '0'));
}

TEST_F(CellBuffer, AttributesGoWithOutputNotWithClearing)
{
    const std::string NONE(CON_COLS, '-');
    con_set_position(1, 1);
    con_output_text("a");
    con_set_attributes(CON_ATTR_BOLD | CON_ATTR_UNDERLINE);
    con_output_text("bc");
    con_set_attributes(CON_ATTR_UNDERLINE | 0x40);  // only the known bits count
    con_output_text("d");
    con_set_attributes(CON_ATTR_BOLD);
    con_output_text("e");
    con_set_attributes(0);
    con_output_text("f");
    EXPECT_EQ(row_text(1), row_with({{1, "abcdef"}}));
    // One character per cell: a star for bold and underline together, U or B for one of them, a
    // dash for none. The a and the f around them were written without attributes.
    EXPECT_EQ(row_attributes(1), row_with({{2, "**UB"}}, '-'));

    // Clearing makes plain blanks, whatever the attributes set.
    con_set_attributes(CON_ATTR_BOLD | CON_ATTR_UNDERLINE);
    con_set_window(1, 1, 2, 80);
    con_clear_window();
    EXPECT_EQ(row_attributes(1), NONE);
    con_clear_screen();
    EXPECT_EQ(row_attributes(3), NONE);
    // A reset sets none for later output.
    con_reset_buffer();
    // Bold and underline were still set when the buffer was reset, so a plain g shows that the
    // reset dropped them.
    con_output_text("g");
    EXPECT_EQ(row_attributes(1), NONE);
}

TEST_F(CellBuffer, ClearingFillsWithTheCurrentBackground)
{
    con_set_position(1, 1);
    con_output_text("kept outside the window");
    con_set_window(2, 3, 4, 6);
    con_output_text("wxyz");
    con_set_text_colour(2);
    con_set_background(4);
    con_clear_window();
    for (int r = 2; r <= 4; ++r) {
        EXPECT_EQ(row_text(r), BLANK_ROW) << r;
        // Clearing the window recolours only its columns 3 to 6, in text colour as well as
        // background.
        EXPECT_EQ(row_colours(r, true), row_with({{3, "4444"}}, '0')) << r;
        EXPECT_EQ(row_colours(r, false), row_with({{3, "2222"}}, '7')) << r;
    }
    EXPECT_EQ(row_text(1), row_with({{1, "kept outside the window"}}));

    con_set_background(3);
    // Clears all 25 rows, beyond the window too, and moves output back to the window's first cell,
    // as the text below lands there without a new position.
    con_clear_screen();
    for (int r = 1; r <= CON_ROWS; ++r) {
        EXPECT_EQ(row_text(r), BLANK_ROW) << r;
        EXPECT_EQ(row_colours(r, true), std::string(CON_COLS, '3')) << r;
    }
    // The window stays, and positions still count within it.
    con_output_text("in");
    EXPECT_EQ(row_text(2), row_with({{3, "in"}}));
}

TEST_F(CellBuffer, BadWindowsAndPositionsAreIgnored)
{
    con_set_window(5, 5, 10, 20);
    // Each entry breaks one rule: a row or column below 1, a row past 25, a column past 80, a top
    // below the bottom, a left edge beyond the right one.
    const int bad_windows[][4] = {{0, 1, 24, 80}, {1, 0, 24, 80}, {1, 1, 26, 80},
                                  {1, 1, 24, 81}, {10, 1, 9, 80}, {1, 30, 24, 29}};
    for (const auto& w : bad_windows)
        con_set_window(w[0], w[1], w[2], w[3]);
    // The one valid position, screen row 6 and column 6 in this window of 6 rows by 16 columns.
    // The calls after it are refused without moving it, so the text still lands there.
    con_set_position(2, 2);
    con_set_position(7, 1);   // below the window
    con_set_position(1, 17);  // right of it
    con_set_position(0, 1);
    con_output_text("ok");
    EXPECT_EQ(row_text(6), row_with({{6, "ok"}}));
}

TEST_F(CellBuffer, CellsOutsideTheScreenReadAsBlanks)
{
    // One step past each of the four edges of the 25 by 80 screen.
    const int outside[][2] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}};
    for (const auto& p : outside) {
        const con_cell cell = con_cell_at(p[0], p[1]);
        EXPECT_EQ(cell.ch, ' ');
        EXPECT_EQ(cell.fg, 7);
        EXPECT_EQ(cell.bg, 0);
    }
}

TEST_F(CellBuffer, ResetGoesBackToTheStartState)
{
    con_set_window(3, 3, 4, 4);
    con_set_text_colour(1);
    con_set_background(2);
    con_output_text("x");
    con_reset_buffer();
    // Written without setting a window or position, so it reaches row 1, column 1 only if the
    // reset restored both, and grey on black only if it restored the colours.
    con_output_text("y");
    EXPECT_EQ(row_text(3), BLANK_ROW);
    EXPECT_EQ(row_text(1), row_with({{1, "y"}}));
    EXPECT_EQ(row_colours(1, false), std::string(CON_COLS, '7'));
    EXPECT_EQ(row_colours(1, true), std::string(CON_COLS, '0'));
}

}  // namespace
