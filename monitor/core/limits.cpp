// Reader of the limits file (lower and upper limits of analog channels) and the limit
// test of a shown value.

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "monitor/core/config.h"
#include "monitor/core/limits.h"
#include "monitor/core/tables.h"

void load_limits(const char* path, cfg_result& result)
{
    result.diags.push_back({0, CFG_HEADING, false, true,
                            std::string("Reading limits from ") + path + "\n"});
    std::string content;
    if (!cfg_read_file(path, content))
        return;
    size_t pos = 0;
    int line_no = 0;
    // A line that gives no channel its limits is skipped, as ever, and told as a note:
    // a comment and a line of blanks alone are meant to give none.
    auto note = [&](const char* what, const char* line) {
        std::string text = what;
        text += ": '";
        for (const char* c = line; *c != '\0' && *c != '\n' && !(c[0] == '\r' && c[1] == '\n'); ++c)
            text += static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F ? '?' : *c;
        text += '\'';
        result.diags.push_back({line_no, CFG_NOTE, false, true, "", path, std::move(text)});
    };
    for (;;) {
        std::string_view piece = cfg_next_line(content, pos, LIM_LINE_MAX);
        if (piece.empty())
            break;
        ++line_no;
        if (piece[0] == ':')
            continue;
        char line[LIM_LINE_MAX + 3];  // the characters, "\r\n" and the NUL
        memcpy(line, piece.data(), piece.size());
        line[piece.size()] = '\0';
        int chan = 0;
        double hi = 0.0;
        double lo = 0.0;
        // A channel number past the range of an int is a line that does not convert.
        if (sscanf(line, "%d %lf %lf \n", &chan, &hi, &lo) < 3 || !cfg_int_fits(line)) {
            if (strspn(line, " \t\r\n") != strlen(line))
                note("not a limits line (channel, two limits)", line);
            continue;
        }
        if (lo > hi)
            std::swap(hi, lo);
        if (chan < 0 || chan >= MAX_NCHANS || tlm_chan[chan].type != CHAN_ANALOG) {
            note(("channel " + std::to_string(chan) + " is no analog channel").c_str(), line);
            continue;
        }
        tlm_channel& ch = tlm_chan[chan];
        ch.has_limits = 1;
        ch.hi_limit = hi;
        ch.lo_limit = lo;
        const char* format = "Limiting %d from %f to %f                \r";
        std::string text(static_cast<size_t>(snprintf(nullptr, 0, format, chan, hi, lo)), '\0');
        snprintf(text.data(), text.size() + 1, format, chan, hi, lo);
        result.diags.push_back({0, CFG_PROGRESS, false, false, std::move(text)});
    }
}

int16_t limit_test(int chan, double value)
{
    if (chan < 0 || chan >= MAX_NCHANS)
        return 0;
    const tlm_channel& ch = tlm_chan[chan];
    if (ch.type != CHAN_ANALOG || ch.has_limits == 0)
        return 0;
    if (value > ch.hi_limit)
        return 1;
    if (value < ch.lo_limit)
        return 1;
    return 0;
}
