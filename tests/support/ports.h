// Test support for the serial ports: a pseudo-terminal that a port's environment name
// stands for, a raw-playback port in a directory, and bounded waits for what a port's
// receive thread makes true and for bytes on a descriptor. Nothing here blocks for ever.
#pragma once

#include <functional>
#include <string>

// Opens a pseudo-terminal and names its slave in COM1; the master stays open in this
// process and is returned. A child that cannot have one ends with status 97.
int pty_for_com1();
// For a child: makes dir the working directory and sets up port 0 for raw playback
// (COMIN unset, so comin and comout in dir; COM1 a pseudo-terminal). Ends the child
// with status 99 when it cannot enter dir, 98 when the port cannot be set up.
void raw_port_in(const std::string& dir);
// Whether done() became true within two seconds (looked at every millisecond).
bool eventually(const std::function<bool()>& done);
// Reads from fd until want bytes came or two seconds passed, waiting in poll() and
// reading only what is there, so a blocking descriptor never blocks; what came, which
// may be less than want (or more, when the last read brought more).
std::string read_within(int fd, size_t want);
