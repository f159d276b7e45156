// Test support: text in fixed-width fields, the clock's time as text, and the rows of
// the console's cell buffer read back as text, for comparing whole rows and whole lines.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// s cut or filled with blanks to exactly width characters.
std::string pad(const std::string& s, size_t width);
// n blanks.
std::string blanks(size_t n);
// Whether text is the UTC time of some second from `from` to `to`, written by strftime
// with format (the result at most 31 characters).
bool is_time_between(const std::string& text, const char* format, time_t from, time_t to);
// The CON_COLS characters of row (from 1) of the cell buffer.
std::string row_text(int row);
// The attributes of the CON_COLS cells of row, one character a cell: '-' none, 'B' bold,
// 'U' underlined, '*' both.
std::string row_attributes(int row);
