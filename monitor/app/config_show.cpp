// What loading the configuration said, shown on the console streams before the screen
// is set up, with the key wait after each faulty line.
#include "monitor/app/monitor.h"

#include <unistd.h>

#include <cstdio>

#include "console/console.h"
#include "monitor/core/config.h"
#include "monitor/core/messages.h"

namespace {

int told = 0;  // the diagnostics mon_show_config told in this run (every satellite's)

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
    // A progress text ends in a carriage return, so that the next text overwrites it. On
    // a terminal what a longer text left behind would show through a shorter one, and the
    // last would stay under whatever comes next: each progress text is cleared (the
    // terminal's own clear-to-end-of-line, written at the start of its line) before the
    // next text is written, and once everything is shown. Files and pipes get no clears,
    // and standard output is flushed before a fault report only; on a terminal it is
    // flushed before every text on standard error, so that the two streams reach the
    // screen in the order they were written.
    const char* clear = con_clear_to_eol(STDOUT_FILENO);
    const bool out_terminal = clear[0] != '\0';
    bool standing = false;  // a progress text stands on the terminal's line
    bool err_mid_line = false;  // the last text on standard error has no line end
    for (const cfg_diag& d : result.diags) {
        if (d.text.empty())
            continue;  // a note: told below only
        if (standing) {
            std::fputs(clear, stdout);
            standing = false;
        }
        if (d.on_stderr) {
            if (out_terminal || (d.kind == CFG_FAULT && !d.fatal))
                std::fflush(stdout);
            std::fputs(d.text.c_str(), stderr);
            err_mid_line = d.text.back() != '\n';
        } else {
            std::fputs(d.text.c_str(), stdout);
            standing = out_terminal && d.kind == CFG_PROGRESS;
        }
        if (d.kind == CFG_FAULT && !d.fatal) {
            wait_for_key();
            err_mid_line = true;
        }
    }
    if (standing)
        std::fputs(clear, stdout);
    // The last progress text has no line end; it reaches the terminal now, before the
    // screen is set up, and not at some later line end.
    std::fflush(stdout);
    // Then each faulty line and each line that took no effect is told as one line, as
    // every start-up message is: on standard error (the journal when headless, where no
    // key is ever waited for), on row 25 and on the statistics page. A fatal fault ends
    // the run before there is a screen: its text above says it.
    if (result.status != 0)
        return result.status;
    for (const cfg_diag& d : result.diags) {
        if (d.what.empty() || d.fatal)
            continue;
        if (err_mid_line) {
            std::fputc('\n', stderr);
            err_mid_line = false;
        }
        mon_tell(cfg_diag_line(d).c_str(), MSG_KEEP);
        ++told;
    }
    return result.status;
}

int mon_config_told()
{
    return told;
}
