// The 80x25 cell buffer and the screen operations on it: clearing, the text window,
// the position, output, the two colours and the attributes (setting a video mode, the
// seventh operation, is the presenter's; it resets this buffer). Positions count from 1
// within the text window; output and clearing never leave the window. Nothing here
// talks to a terminal.
#include "console/console.h"
#include "console/con_internal.h"

#include <array>

void con_draw_owed(void (*hook)())
{
    con_term.owed_hook = hook;
}

namespace {

constexpr con_cell BLANK = {' ', 7, 0, 0};

using screen_cells = con_cells;

constexpr screen_cells blank_screen()
{
    screen_cells cells{};
    for (auto& row : cells)
        row.fill(BLANK);
    return cells;
}

}  // namespace

constinit con_terminal con_term = {.screen = blank_screen()};

namespace {

void fill(int top, int left, int bottom, int right)
{
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            con_term.screen[r - 1][c - 1] = {' ', con_term.text_colour, con_term.back_colour, 0};
    con_term.changed = true;
}

}  // namespace

void con_clear_screen()
{
    con_pay_owed();
    fill(1, 1, CON_ROWS, CON_COLS);
    con_term.pos_row = con_term.pos_col = 1;
}

void con_clear_window()
{
    con_pay_owed();
    fill(con_term.win_top, con_term.win_left, con_term.win_bottom, con_term.win_right);
    con_term.pos_row = con_term.pos_col = 1;
}

// A window that does not fit the screen, or whose corners are the wrong way round, is
// ignored: the window in force stays.
void con_set_window(int top, int left, int bottom, int right)
{
    con_pay_owed();
    if (top < 1 || left < 1 || bottom > CON_ROWS || right > CON_COLS || top > bottom ||
        left > right)
        return;
    con_term.win_top = top;
    con_term.win_left = left;
    con_term.win_bottom = bottom;
    con_term.win_right = right;
    con_term.pos_row = con_term.pos_col = 1;
}

// A position outside the window is ignored: the position stays where it was.
void con_set_position(int row, int col)
{
    con_pay_owed();
    if (row < 1 || col < 1 || row > con_term.win_bottom - con_term.win_top + 1 ||
        col > con_term.win_right - con_term.win_left + 1)
        return;
    con_term.pos_row = row;
    con_term.pos_col = col;
}

// A text longer than the row goes on at column 1 of the next window row; below the last
// row of the window nothing is written, so the window never scrolls and the rows around
// it (the status line) are never touched. '\r' goes back to column 1 of the row.
void con_output_text(const char* text)
{
    con_pay_owed();
    // The position and colours are kept in locals while the text is written: the cells
    // are bytes, which the compiler must otherwise assume may alias them.
    const int height = con_term.win_bottom - con_term.win_top + 1;
    const int width = con_term.win_right - con_term.win_left + 1;
    const con_cell blank_cell = {' ', con_term.text_colour, con_term.back_colour,
                                 con_term.attributes};
    int row = con_term.pos_row;
    int col = con_term.pos_col;
    bool changed = false;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '\n') {
            col = 1;
            ++row;
            continue;
        }
        if (ch == '\r') {
            col = 1;
            continue;
        }
        if (col > width) {
            col = 1;
            ++row;
        }
        if (row > height)
            continue;
        con_cell cell = blank_cell;
        cell.ch = ch;
        con_term.screen[con_term.win_top + row - 2][con_term.win_left + col - 2] = cell;
        ++col;
        changed = true;
    }
    con_term.pos_row = row;
    con_term.pos_col = col;
    if (changed)
        con_term.changed = true;
}

// Colours are the PC's sixteen: only the low four bits count.
void con_set_text_colour(int colour)
{
    con_pay_owed();
    con_term.text_colour = static_cast<uint8_t>(colour & 0x0F);
}

void con_set_background(int colour)
{
    con_pay_owed();
    con_term.back_colour = static_cast<uint8_t>(colour & 0x0F);
}

// Only the attribute bits the console knows count.
void con_set_attributes(int attrs)
{
    con_pay_owed();
    con_term.attributes = static_cast<uint8_t>(attrs & (CON_ATTR_BOLD | CON_ATTR_UNDERLINE));
}

con_cell con_cell_at(int row, int col)
{
    con_pay_owed();
    if (row < 1 || col < 1 || row > CON_ROWS || col > CON_COLS)
        return BLANK;
    return con_term.screen[row - 1][col - 1];
}

void con_reset_buffer()
{
    con_pay_owed();
    con_term.screen = blank_screen();
    con_term.win_top = con_term.win_left = 1;
    con_term.win_bottom = CON_ROWS;
    con_term.win_right = CON_COLS;
    con_term.pos_row = con_term.pos_col = 1;
    con_term.text_colour = 7;
    con_term.back_colour = 0;
    con_term.attributes = 0;
    con_term.changed = true;
}
