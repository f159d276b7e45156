// Dates of the whole tree: the names of months and weekdays in the monitor's time texts,
// the short UTC text of the statistics page and the graph, and the one calendar
// arithmetic (proleptic Gregorian) behind the ISO 8601 texts. Nothing here reads a clock.
#pragma once

#include <cstddef>
#include <cstdint>

// Month names by tm_mon (0 January).
inline constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Weekday names by tm_wday (0 Sunday).
inline constexpr const char* DAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

constexpr int DATE_ISO_LEN = 20;  // "2026-12-20T14:02:00Z"

// Writes "Mmm DD hh:mm:ss" of t (seconds since 1970, UTC) and a NUL into text (at least
// 16 bytes), as the page heading shows times; fifteen blanks when t cannot be broken down.
void date_time_text(char* text, size_t size, int64_t t);
// Days since 1970-01-01 of year y, month m (1-12), day d (1-31); earlier dates negative.
int64_t date_days_from_civil(int64_t y, int m, int d);
// The days of month m (1-12) of year y.
int date_days_in_month(int64_t y, int m);
// Writes the DATE_ISO_LEN characters of the ISO 8601 UTC text of t and a NUL into out
// (at least DATE_ISO_LEN + 1 bytes). Every 32-bit time has a four-digit year (1970-2106).
void date_iso_text(char* out, uint32_t t);
