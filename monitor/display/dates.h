// The names of months and weekdays in the monitor's time texts (page heading, dump).
// Tables only; nothing here formats or reads a clock.
#pragma once

// Month names by tm_mon (0 January).
inline constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Weekday names by tm_wday (0 Sunday).
inline constexpr const char* DAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
