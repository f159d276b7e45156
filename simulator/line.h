// The output side of orbsim: it puts the pieces of a pass on a line (a file or standard
// output, a pseudo-terminal it creates, or a KISS-over-TCP server on a port), paced at a
// line speed or as fast as the far end takes them, and answers the TNC start on a
// pseudo-terminal. It makes no bytes of its own beyond the TNC's echo.
#pragma once

#include "simulator/pass.h"

#include <cstdint>
#include <span>
#include <string>

enum line_kind { LINE_FILE, LINE_PTY, LINE_TCP };

struct line_settings {
    line_kind kind = LINE_FILE;
    std::string output;        // LINE_FILE: the file, empty for standard output
    std::string link;          // LINE_PTY: a symbolic link kept pointing at the slave
    std::string tcp_host = "127.0.0.1";
    int tcp_port = 0;          // LINE_TCP: 0 lets the system choose
    int baud = 9600;           // bits a second, 10 to a byte
    bool fast = false;         // no pacing: bytes as fast as the far end takes them
    double drop_every = 0;     // seconds between closing and reopening pty or server
    bool kiss_on = false;      // the TNC starts in KISS mode (no start needed)
    std::string log;           // a file of every sample sent in good frames, or empty
    bool real_clock = false;   // the pass's start is a time of the real clock: its
                               // cycles are due when the clock shows their times
};

// What a run sent.
struct line_totals {
    int64_t good_frames = 0;  // good frames sent whole to a far end
    int64_t pieces = 0;       // pieces of the stream sent whole (faults included)
    int64_t bytes = 0;        // bytes put on the line
};

// Installs the SIGINT/SIGTERM handlers that end line_run cleanly, and ignores SIGPIPE.
void line_signals();
// Runs the passes of sats (one or more satellites sharing the line, of one interval and
// one start; cycle i of each in their order, at its offset) on the line l until their
// end or a signal; prints the COM1 value of a pty or server on standard output (again
// after every reopening). With several satellites each log line begins with the
// satellite's configuration name. Returns 0, or 1 after a message on standard error
// when an output cannot be made or written.
int line_run(std::span<const sim_settings> sats, const line_settings& l, line_totals& totals);
