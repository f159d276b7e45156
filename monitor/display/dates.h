// The names of months and weekdays in the monitor's time texts (page heading, dump), and
// the short UTC time text of the statistics page and the graph. Nothing here reads a clock.
#pragma once

#include <cstddef>
#include <cstdint>

// Month names by tm_mon (0 January).
inline constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Weekday names by tm_wday (0 Sunday).
inline constexpr const char* DAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Writes "Mmm DD hh:mm:ss" of t (seconds since 1970, UTC) and a NUL into text (at least
// 16 bytes), as the page heading shows times; fifteen blanks when t cannot be broken down.
void date_time_text(char* text, size_t size, int64_t t);
