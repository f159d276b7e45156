// The top of orb5mon: the program entry and its helpers, the single way out, the keys
// and the help screen, and the wait that every loop of the monitor sleeps in. The
// receive loops are in loops.h; nothing below this floor calls into it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr unsigned char KISS_RETURN[4] = {0xC0, 0xC0, 0xFF, 0xC0};

// What the command line asked for. The three flags go into mon at start-up.
struct mon_cmdline {
    int port = 0;                        // 0 COM1, 1 COM2
    int16_t speed = 19200;               // 0 selects raw playback
    char mode = 'p';                     // p KISS, s VLSI, f and m run no receive loop
    const char* playback_name = nullptr; // the /t file name as typed
    FILE* playback = nullptr;            // that file opened "rb", or none
    bool grey = false;
    bool raw_counts = false;
    bool archiving = false;
};

// The usage text that every quit_monitor prints.
extern const char usage_text[];

// The program entry (called by main); returns the exit status of a fault before the
// screen was set, else ends through quit_monitor.
int orb5mon_main(int argc, char** argv);
// Takes the arguments argv[1..argc-1] into cmd (which starts at its defaults): opens the
// /t file, sets COMIN for /r, reports unrecognised arguments on standard error. Touches
// nothing else.
void take_command_line(int argc, char** argv, mon_cmdline& cmd);
// The file name of the /r or /t option at argv[i] (the rest of it, or the next argument
// when that does not begin with "/", which is then consumed by advancing i); nullptr when
// there is none. The name is returned as typed.
const char* option_argument(int& i, int argc, char** argv);
// The status line's text for cmd and the present settings.
std::string status_line_text(const mon_cmdline& cmd);
// Writes the status line from the present text position in the present colours.
void status_line(const mon_cmdline& cmd);
// Colour text mode unless grey or refused, else monochrome with its forced colours.
void select_screen_mode();
// Screen mode, the status line on row 25 in reverse colours, the page window on rows
// 1-24 in normal colours, and the first page.
void set_up_screen(const mon_cmdline& cmd);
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
// How long a loop sleeps when it found neither a byte nor a key. A byte, a key, Ctrl-C
// or a resize ends the sleep at once, so this only sets how often an idle monitor wakes.
constexpr int MON_IDLE_MS = 100;
// Sleeps in poll() until a key may be waiting, the port has bytes, or timeout_ms has
// passed; shows the screen first; serves a pending Ctrl-C. Loops call it when they
// found neither a byte nor a key.
void mon_idle_wait(int timeout_ms);
// Sleeps (in mon_idle_wait) until a key is waiting: 1. Returns 0 at once when keys come
// from a non-terminal input that has ended: no key will come, and reading one gives a
// blank.
int mon_wait_for_key();
