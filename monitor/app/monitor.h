// The top of orb5mon: the program entry and its helpers, the single way out, the keys
// and the help screen, and the wait that every loop of the monitor sleeps in. The
// receive loops are in loops.h; nothing below this floor calls into it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/kiss_codec.h"

struct cfg_result;

constexpr unsigned char KISS_RETURN[4] = {FEND, FEND, 0xFF, FEND};

// What the command line asked for. The three flags go into mon at start-up.
struct mon_cmdline {
    int port = 0;                        // 0 COM1, 1 COM2
    int32_t speed = 19200;               // 0 selects raw playback
    char mode = 'p';                     // p KISS, s VLSI, f and m run no receive loop
    const char* playback_name = nullptr; // the /t file name as typed
    FILE* playback = nullptr;            // that file opened "rb", or none
    bool grey = false;
    bool raw_counts = false;
    bool archiving = false;
    bool replay = false;                 // /r: a raw capture replayed, no device opened
    std::string fault = {};              // a /t or /r without a readable file: why
};

// The usage text that every quit_monitor prints.
extern const char usage_text[];

// The program entry (called by main); returns the exit status of a fault before the
// screen was set, else ends through quit_monitor.
int orb5mon_main(int argc, char** argv);
// Takes the arguments argv[1..argc-1] into cmd (which starts at its defaults): opens the
// /t file, sets COMIN for /r, tells unrecognised arguments (mon_tell: standard error and
// the message line). A /t or /r without a file, or whose file cannot be read, leaves its
// text in cmd.fault. Touches nothing else.
void take_command_line(int argc, char** argv, mon_cmdline& cmd);
// The file name of the /r or /t option at argv[i] (the rest of it, or the next argument
// when that does not begin with "/" or names an existing file that is no folder, which
// is then consumed by advancing i); nullptr when there is none. The name is returned as
// typed.
const char* option_argument(int& i, int argc, char** argv);
// Shows what loading the configuration said, before the screen: each text on its
// stream, "Any key to continue..." and one key consumed after each faulty line; on a
// terminal each progress text is cleared to the end of its line before anything is
// written over it and once all is shown. Then, unless a fatal fault stopped loading,
// tells (mon_tell, MSG_KEEP) the one line (cfg_diag_line) of every faulty line and note.
// Returns result.status (1: end with status 1).
int mon_show_config(const cfg_result& result);
// How many one lines mon_show_config told in this run, over every configuration loaded
// (0 before any).
int mon_config_told();
// The status line's text for cmd and the present settings. A configured TCP port shows
// its kind ("tcp", "tnc+tcp") in place of the speed, and its host:port in place of the
// COM port when the line then still leaves room for ARCHIVE ERR after it.
std::string status_line_text(const mon_cmdline& cmd);
// Writes the status line from the present text position in the present colours.
void status_line(const mon_cmdline& cmd);
// Colour text mode unless grey or refused, else monochrome with its forced colours.
void select_screen_mode();
// Screen mode, the status line on row 25 in reverse colours, the page window on rows
// 1-24 in normal colours, and the first page.
void set_up_screen(const mon_cmdline& cmd);
// Clears the screen, restores the terminal, sends KISS_RETURN (not to a KISS-only
// peer), closes the port and the archive file, prints the usage text, sets quit_flag
// and exits with status 0.
[[noreturn]] void quit_monitor(int port);
// The hook the keyboard path polls after every read: ends the program on a Ctrl-C
// (mon_poll_ctrl_c); 1 once SIGTERM or SIGHUP came (the caller then dispatches, and no
// key counts as q), else 0.
int16_t quit_hook();
// From now on SIGTERM and SIGHUP end the program through quit_monitor(port) at the next
// turn of a loop: the handler marks the signal and wakes mon_idle_wait. Installs the
// console's end-signal hook; main thread, once the port is set up.
void mon_take_end_signals(int port);
// The port given to mon_take_end_signals (-1 before).
int mon_end_port();
// The descriptor the end signals wake when there is no driver's wake-up descriptor to
// wake; -1 otherwise.
int mon_end_wake_fd();
// 1 once SIGTERM or SIGHUP came while they were taken.
int mon_end_signal_seen();
// Ends the program through quit_monitor when an end signal came; nothing otherwise.
void mon_poll_end_signal();
// Ends the program with status 3 when Ctrl-C was pressed while the port was open: the
// port closed, the terminal put back. Nothing otherwise.
void mon_poll_ctrl_c();
// The status line drawn on row 25 is status (its text): the indicators and the message
// line use the columns after it; nothing is shown there yet. watch_link false: no LINK
// DOWN (raw playback, where the end of the file ends the "link"). Those columns, and
// those a long message covers, are the console's notice field: a terminal too small for
// row 25 shows them on its last line. From now on messages are not written to a
// standard error that is the screen's terminal.
void mon_indicators_reset(const char* status, bool watch_link);
// Shows on row 25, after the status line, the message line's text (normal colours) and
// LINK DOWN while port's link is lost, else ARCHIVE ERR while archiving fails (limit
// colour; reverse video in monochrome); a message too long for the free columns covers
// the end of the status line while it shows. Tells an archive failure when it begins
// (mon_tell). Draws only on a change.
void mon_show_indicators(int port);
// Milliseconds until the message shown on row 25 ends (at least 1), -1 when none.
int mon_indicators_wait_ms();
// Tells the operator text (one line) on the message line (how: MSG_KEEP, MSG_NOW, MSG_LOG
// of monitor/core/messages.h); a message kept (a fault of the run) or logged also goes to
// standard error, unless that is the terminal of a screen already set up. Main thread.
void mon_tell(const char* text, int how);
// Carries out the command of one waiting key (no key waiting counts as q). Returns 1 for
// a command, 0 for a key that is none; the quit keys do not return.
int16_t dispatch_key(int port);
// Shows satellite i of msats (sats.h): the status line names it, the page window shows
// its pages (the view kept, the slot selection dropped, the graph on a channel it has).
void mon_show_satellite(int i);
// Shows the help screen and returns: it stays up (VIEW_HELP) while the loops go on
// receiving, until dispatch_key takes the next key, which ends it and is no command.
void show_help();
// Whether dispatch_key has a key to take: one is waiting, or the help screen is up and
// keys come from a non-terminal input that has ended (its key is then a blank).
int mon_key_due();
// How long a loop sleeps when it found neither a byte nor a key: without limit. A byte,
// a key, Ctrl-C, an end signal, a resize or a change of the link ends the sleep, so an
// idle monitor does not wake at all.
constexpr int MON_IDLE_MS = -1;
// Sleeps in poll() until a key may be waiting, the port has bytes or changed its link
// state, an end signal came, or timeout_ms has passed (negative: no limit); shows the
// screen and the indicators first; serves a pending Ctrl-C or end signal (which do not
// return). Loops call it when they found neither a byte nor a key.
void mon_idle_wait(int timeout_ms);
// Sleeps (in mon_idle_wait) until a key is due (mon_key_due): 1. Returns 0 at once when
// keys come from a non-terminal input that has ended and no help screen waits for its
// blank: no key will come.
int mon_wait_for_key();
// Non-zero when a raw replay of /r on port is over for good: its file has ended and keys
// come from a non-terminal input that has ended, so nobody can press the quit key. On a
// terminal, or while a piped input may still bring keys, 0: the replay waits for them.
// Always 0 unless mon_replay_of_r was called (speed 0 given by /b0 with COMIN is the
// stand-in for a port and receives until it is stopped, as a port does).
int mon_raw_replay_over(int port);
// The run replays the file of /r: its end may end the run (mon_raw_replay_over).
void mon_replay_of_r();
