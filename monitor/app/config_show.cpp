// What loading the configuration said, shown on the console streams before the screen
// is set up, with the key wait after each faulty line.
#include "monitor/app/monitor.h"

#include <cstdio>

#include "console/console.h"
#include "monitor/core/config.h"

namespace {

// "Any key to continue..." on standard error; reads and discards one key.
void wait_for_key()
{
    std::fputs("Any key to continue...", stderr);
    std::fflush(stderr);
    // A key without a character code comes as 0 and then its scan code: take both.
    if (con_read_key() == 0 && con_key_waiting())
        con_read_key();
}

}  // namespace

int mon_show_config(const cfg_result& result)
{
    for (const cfg_diag& d : result.diags) {
        if (d.on_stderr) {
            // The progress texts printed before a fault report come first.
            if (d.kind == CFG_FAULT && !d.fatal)
                std::fflush(stdout);
            std::fputs(d.text.c_str(), stderr);
        } else {
            std::fputs(d.text.c_str(), stdout);
        }
        if (d.kind == CFG_FAULT && !d.fatal)
            wait_for_key();
    }
    // The last progress text has no line end; it reaches the terminal now, before the
    // screen is set up, and not at some later line end.
    std::fflush(stdout);
    return result.status;
}
