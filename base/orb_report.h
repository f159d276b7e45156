// The report of a library call to the program that made it: a status and one line that
// says why, which the program shows as it decides. Library code fills it and returns; it
// never prints, waits for a key or ends the process. No dependencies, no state.
#pragma once

#include <cstdarg>
#include <cstdio>

constexpr int ORB_MESSAGE_MAX = 512;  // bytes of a message, its end included

struct orb_report {
    int status = 0;                      // 0 ok; else the call's own documented code
    char message[ORB_MESSAGE_MAX] = "";  // one line without its end; "" when none
};

// Sets report (when not null) to status and the printf-formatted message, cut to fit;
// returns status, so that a call can end with return orb_fail(report, -4, ...).
[[gnu::format(printf, 3, 4)]] inline int orb_fail(orb_report* report, int status,
                                                  const char* format, ...)
{
    if (report == nullptr)
        return status;
    report->status = status;
    va_list args;
    va_start(args, format);
    std::vsnprintf(report->message, sizeof report->message, format, args);
    va_end(args);
    return status;
}

// Sets report (when not null) to success: status 0, no message.
inline void orb_ok(orb_report* report)
{
    if (report != nullptr) {
        report->status = 0;
        report->message[0] = '\0';
    }
}
