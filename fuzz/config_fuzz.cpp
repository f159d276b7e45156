// Fuzz harness of the configuration and limits files: the input is an orb5mon.cfg,
// optionally followed by the line "=lim" and an orb5mon.lim; both are written to a
// temporary SATCFG directory and loaded by load_config. The tables loaded are then
// used as the monitor uses them: limit tests, every page drawn with a sample in every
// channel, the snapshot dump and the channel report (in the temporary directory).
//
// A line that would end the program (a channel or bit number beyond the tables, an
// engineering line past the last record) is made a comment of the same length first, so
// the line split and numbering stay the same: exit(1) is the program's answer to those,
// and a harness cannot return from it.
#include "fuzz/fuzz_support.h"

#include "monitor/core/config.h"
#include "monitor/core/limits.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "monitor/core/tables.h"
#include "monitor/display/pages.h"
#include "monitor/display/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view LIMITS_MARK = "\n=lim\n";

// Turns every line of text (split as load_config splits it) that could end the program
// into a comment line.
void comment_fatal_lines(std::string& text)
{
    size_t pos = 0;
    int eng_lines = 0;
    for (;;) {
        size_t start = pos;
        std::string_view piece = cfg_next_line(text, pos, CFG_LINE_MAX);
        if (piece.empty())
            break;
        char line[CFG_LINE_MAX + 3];
        std::memcpy(line, piece.data(), piece.size());
        line[piece.size()] = '\0';
        int kind = std::tolower(static_cast<unsigned char>(line[0]));
        int number = 0;
        // Every line reader's format starts with the kind and one number.
        bool numbered = std::sscanf(line, "%*c %d", &number) == 1;
        bool fatal = false;
        if (kind == 'a' || kind == 'd')
            fatal = numbered && number >= MAX_NCHANS;
        else if (kind == 's')
            fatal = numbered && number >= MAX_SBITS;
        else if (kind == 'e')
            fatal = ++eng_lines > MAX_ENG;
        if (fatal)
            text[start] = ':';
    }
}

// Empties the file at path, if there is one.
void empty_file(const std::string& path)
{
    if (truncate(path.c_str(), 0) != 0)
        return;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_quiet();
    setenv("SATCFG", fuzz_temp_dir().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t mark = input.find(LIMITS_MARK);
    std::string cfg(input.substr(0, mark));
    std::string lim;
    if (mark != std::string_view::npos)
        lim = input.substr(mark + LIMITS_MARK.size());
    comment_fatal_lines(cfg);
    const std::string& dir = fuzz_temp_dir();
    fuzz_write_file(dir + "/orb5mon.cfg", reinterpret_cast<const uint8_t*>(cfg.data()), cfg.size());
    if (mark != std::string_view::npos)
        fuzz_write_file(dir + "/orb5mon.lim", reinterpret_cast<const uint8_t*>(lim.data()), lim.size());
    else
        unlink((dir + "/orb5mon.lim").c_str());

    mon = monitor_settings{};
    set_data_dir("", dir.c_str());
    load_config("orb5mon");

    constexpr double values[] = {-1e300, -40.0, 0.0, 3.3, 55.0, 1e300};
    for (int c = -1; c <= MAX_NCHANS; c++)
        for (double v : values)
            limit_test(c, v);
    for (int16_t page = 0; page < 10; page++) {
        mon.page = page;
        redraw();
        for (int c = 0; c < MAX_NCHANS; c++)
            store_sample(c, static_cast<int16_t>(c * 51 + page));
    }
    filesave();
    // The channel report goes to the current directory: the temporary one, for the call.
    int here = open(".", O_RDONLY | O_DIRECTORY);
    if (here < 0 || chdir(dir.c_str()) != 0)
        std::abort();
    write_report();
    if (fchdir(here) != 0)
        std::abort();
    close(here);
    empty_file(dir + "/spool.tlm");
    empty_file(dir + "/cfgspool");
    return 0;
}
