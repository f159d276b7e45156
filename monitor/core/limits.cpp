// Reader of the limits file: the lower and upper limits of a profile's analog channels.

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "monitor/core/config.h"
#include "sat/sat_profile.h"

void load_limits(sat_profile& sat, const char* path, cfg_result& result)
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
        if (chan < 0 || chan >= MAX_NCHANS || sat.chan[chan].type != CHAN_ANALOG) {
            note(("channel " + std::to_string(chan) + " is no analog channel").c_str(), line);
            continue;
        }
        tlm_channel& ch = sat.chan[chan];
        ch.has_limits = 1;
        ch.hi_limit = hi;
        ch.lo_limit = lo;
        const char* format = "Limiting %d from %f to %f                \r";
        std::string text(static_cast<size_t>(snprintf(nullptr, 0, format, chan, hi, lo)), '\0');
        snprintf(text.data(), text.size() + 1, format, chan, hi, lo);
        result.diags.push_back({0, CFG_PROGRESS, false, false, std::move(text)});
    }
}
