// Test support: text in fixed-width fields, and the rows of the console's cell buffer
// read back as text, for comparing whole rows and whole lines.
#pragma once

#include <cstddef>
#include <string>

// s cut or filled with blanks to exactly width characters.
std::string pad(const std::string& s, size_t width);
// n blanks.
std::string blanks(size_t n);
// The CON_COLS characters of row (from 1) of the cell buffer.
std::string row_text(int row);
