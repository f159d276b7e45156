// The spine of orb5mon: the program entry's helpers, the single way out, the keys and
// the help screen, and the wait that every loop of the monitor sleeps in.
#pragma once

#include <cstdint>

constexpr unsigned char KISS_RETURN[4] = {0xC0, 0xC0, 0xFF, 0xC0};

// The program entry (called by main); returns the exit status of a fault before the
// screen was set, else ends through quit_monitor.
int orb5mon_main(int argc, char** argv);
// Clears the screen, restores the terminal, sends KISS_RETURN, closes the port and the
// archive file, prints the usage text, sets quit_flag and exits with status 0.
[[noreturn]] void quit_monitor(int port);
// The hook the keyboard path polls: always 0.
int16_t quit_hook(int16_t what);
// Carries out the command of one waiting key (no key waiting counts as q). Returns 1 for
// a command, 0 for a key that is none; the quit keys do not return.
int16_t dispatch_key(int port);
// Shows the help screen and waits for one key, which it consumes.
void show_help();
// Sleeps in poll() until a key may be waiting, the port has bytes, or timeout_ms has
// passed; shows the screen first; serves a pending Ctrl-C. Loops call it when they
// found neither a byte nor a key.
void mon_idle_wait(int timeout_ms);
