// Fuzz harness of the configuration and limits files: the input is an orb5mon.cfg,
// optionally followed by the line "=lim" and an orb5mon.lim; both are written to a
// temporary SATCFG directory and loaded by load_config. The tables loaded are then
// used as the monitor uses them: limit tests, every page drawn with a sample in every
// channel, the snapshot dump and the channel report (in the temporary directory). A
// fatal fault (a channel or bit number beyond the tables, an engineering line past the
// last record) comes back in the result like any other: the tables are used as loading
// left them.
#include "tests/support/test_sat.h"
#include "fuzz/fuzz_support.h"

#include "monitor/core/config.h"
#include "sat/sat_calibrate.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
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
    const std::string& dir = fuzz_temp_dir();
    fuzz_write_file(dir + "/orb5mon.cfg", reinterpret_cast<const uint8_t*>(cfg.data()), cfg.size());
    if (mark != std::string_view::npos)
        fuzz_write_file(dir + "/orb5mon.lim", reinterpret_cast<const uint8_t*>(lim.data()), lim.size());
    else
        unlink((dir + "/orb5mon.lim").c_str());

    mon = monitor_settings{};
    set_data_dir("", dir.c_str());
    cfg_result result = load_config(test_sat(), "orb5mon");
    // Every fault names its line, and a fatal one is the last thing loading said.
    for (size_t i = 0; i < result.diags.size(); ++i) {
        const cfg_diag& d = result.diags[i];
        if (d.fatal != (result.status != 0 && i + 1 == result.diags.size()))
            std::abort();
        if (d.kind == CFG_FAULT && !d.fatal && d.line <= 0)
            std::abort();
    }

    constexpr double values[] = {-1e300, -40.0, 0.0, 3.3, 55.0, 1e300};
    for (int c = -1; c <= MAX_NCHANS; c++)
        for (double v : values)
            limit_test(test_sat(), c, v);
    for (int16_t page = 0; page < 10; page++) {
        mon.page = page;
        redraw();
        for (int c = 0; c < MAX_NCHANS; c++)
            store_sample(test_sat(), c, static_cast<int16_t>(c * 51 + page));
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
