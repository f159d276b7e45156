/*
 * Formats expected text and reads console rows back as strings, so that a test can compare whole
 * lines. The row readers take the cell buffer as it stands at the call.
 */
#include "screen.h"

#include "console/console.h"

std::string pad(const std::string& s, size_t width)
{
    std::string out = s.substr(0, width);
    out.resize(width, ' ');
    return out;
}

std::string blanks(size_t n) { return std::string(n, ' '); }

bool is_time_between(const std::string& text, const char* format, time_t from, time_t to)
{
    // Trying each second in turn allows for the clock moving on while the text was produced; the
    // range includes both ends, and from after to gives false.
    for (time_t t = from; t <= to; t++) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        char want[32];
        std::strftime(want, sizeof want, format, &tm);
        if (text == want)
            return true;
    }
    return false;
}

std::string row_text(int row)
{
    std::string s;
    for (int col = 1; col <= CON_COLS; ++col)
        s += static_cast<char>(con_cell_at(row, col).ch);
    return s;
}

std::string row_attributes(int row)
{
    std::string s;
    for (int col = 1; col <= CON_COLS; ++col) {
        const int attr = con_cell_at(row, col).attr;
        const bool bold = (attr & CON_ATTR_BOLD) != 0;
        const bool under = (attr & CON_ATTR_UNDERLINE) != 0;
        s += bold && under ? '*' : bold ? 'B' : under ? 'U' : '-';
    }
    return s;
}
