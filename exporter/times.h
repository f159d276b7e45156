// orbexport's times: the command line's --from/--to texts read into seconds since 1970.
// (The ISO 8601 text of an archive time is date_iso_text of monitor/core/dates.h.) Pure
// functions; nothing is printed.
#pragma once

#include <cstdint>
#include <string_view>

// The forms exp_parse_time takes, as one line for a message about a bad time.
extern const char EXP_TIME_FORMS[];

// Reads a time: seconds since 1970, or a date 2026-12-20, optionally followed by T (or a
// blank) and hh:mm or hh:mm:ss, and by Z or an offset from UTC (+01:00, -0530, +02);
// without one the time is UTC. first becomes the first second the text names and last
// the last one: a date names its whole day, hh:mm its whole minute. False if the text
// is none of these or names no real date or time of day.
bool exp_parse_time(std::string_view text, int64_t& first, int64_t& last);
