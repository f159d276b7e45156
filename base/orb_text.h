// Small pieces of text handling that several readers of line-based files share. Header
// only, no dependencies, no state.
#pragma once

#include <string_view>

// s without the blanks and tabs before it and the blanks, tabs and CR after it (a line
// read from a file whose lines end in CR LF keeps no CR).
inline std::string_view orb_trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}
