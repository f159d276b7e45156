// The text screen, keyboard and console character output of the programs.
// All drawing goes to an 80x25 cell buffer (character and PC colours per cell); one
// terminal presenter alone draws on the terminal, and the terminal guard puts it back as
// found on every way out. Nothing here knows about telemetry, ports or files.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

constexpr int CON_ROWS = 25;
constexpr int CON_COLS = 80;

// Video modes of the PC that the programs ask for.
constexpr int CON_MODE_START = -1;  // the terminal as it was found at program start
constexpr int CON_MODE_COLOUR = 3;  // 80x25 colour text
constexpr int CON_MODE_MONO = 7;    // 80x25 monochrome text (attributes only)

// Attributes of a cell beside its colours, shown alike in colour and monochrome, so that
// what they mark stands out where colours cannot tell it. Bits, 0 none.
constexpr int CON_ATTR_BOLD = 0x01;
constexpr int CON_ATTR_UNDERLINE = 0x02;

// One screen cell: a character, its PC text and background colours (0-15) and its
// attributes (CON_ATTR_* bits).
struct con_cell {
    unsigned char ch;
    uint8_t fg;
    uint8_t bg;
    uint8_t attr;
};

// Sets a video mode. Non-zero when the mode was set, 0 when refused: colour is refused
// without a terminal that shows colours or when NO_COLOR is set and not empty;
// monochrome always succeeds (on the buffer alone without a controlling terminal).
// CON_MODE_START puts the terminal back as it was found. Setting mode 3 or 7 also
// resets the buffer (blank, whole-screen window, colours 7 on 0, no attributes), as a
// mode set does.
int con_set_video_mode(int mode);

// Why the controlling terminal cannot show the screen, as in "TERM=dumb: this terminal
// cannot move its cursor, so the screen cannot be shown", or nullptr when it can or
// there is no controlling terminal (the programs then run headless). Looks up the
// terminal's description without touching the terminal.
const char* con_screen_problem();

// Every cell of the whole screen becomes a blank in the current background colour,
// without attributes.
void con_clear_screen();
// The same for the cells of the text window only.
void con_clear_window();
// From now on positions count within this window (screen rows and columns from 1);
// output and clearing stay inside it. The position moves to its top left.
void con_set_window(int top, int left, int bottom, int right);
// The next output starts at this cell of the window (counted from 1).
void con_set_position(int row, int col);
// Writes the text from the current position in the current colours; '\n' moves to
// column 1 of the next window row. Output never leaves the window.
void con_output_text(const char* text);
void con_set_text_colour(int colour);
void con_set_background(int colour);
// The attributes (CON_ATTR_* bits, 0 none) of all later output; clearing takes none of
// them. A mode set and con_reset_buffer set none.
void con_set_attributes(int attrs);

// Drawing kept back: a program that keeps what it would draw, to draw it later in one
// go, says so here; hook is called once, before the buffer is next used in any way (any
// operation above or below, or a showing), and draws what was kept back, so that every
// cell, the position and the colours come out as if it had drawn at once. A later call
// replaces the hook; nullptr withdraws it (what was kept back will not be drawn).
void con_draw_owed(void (*hook)());

// The cell at a screen position (row 1-25, column 1-80), for tests and the presenter.
con_cell con_cell_at(int row, int col);
// Back to the state at program start: blank screen, whole-screen window, colours 7 on 0,
// no attributes.
void con_reset_buffer();

// Keyboard. Non-zero when a key is waiting; never blocks, consumes nothing, and costs
// no system call per call (it looks at the input at most about once a millisecond).
// Each such look first calls con_present_if_due: the receive loops, which ask after
// every byte, rely on it to keep the screen no more than 20 ms behind the buffer.
int con_key_waiting();
// Waits for a key and returns its code 0-255 without echo; a key without a character
// code gives 0 and then its PC scan code. Once a non-terminal standard input has ended,
// returns ' ' (no command) at once instead of waiting for ever.
int con_read_key();
// Non-zero once a standard input that is not a terminal has ended (or is closed): no
// key will ever be waiting again and con_read_key returns ' ' at once. Lets a loop that
// waits for a key with con_wait stop waiting. Never blocks.
int con_keys_ended();
// Shows one byte on the console at once (the controlling terminal, else standard
// output), with no line-end translation.
void con_put_char(unsigned char byte);
// The same for several bytes in one write, for an echo of all the bytes taken in one
// turn of a loop. Never waits for a terminal: what it cannot take now is left out.
// Returns how many bytes were shown (all of them on standard output, which is written
// whole).
size_t con_put_chars(std::span<const unsigned char> bytes);
// The terminal's clear-to-end-of-line string (terminfo's el) when fd is a terminal
// whose description has one; "" for a file, a pipe, or a terminal without it. Looked up
// once per descriptor 0-2 (other descriptors each time); never touches the terminal.
const char* con_clear_to_eol(int fd);

// Shows the buffer on the terminal if it changed, then sleeps in poll() until a key
// may be waiting, one of the extra descriptors is readable, or timeout_ms has passed.
// Returns non-zero when a key is waiting. Up to 8 extra descriptors are watched; a
// negative timeout waits without limit, except on an ended input with no extras.
int con_wait(std::span<const int> extra_fds, int timeout_ms);
// Shows what changed in the buffer now.
void con_present();
// Names the field of the screen (columns first to last of row, from 1) that holds what
// must be seen on any terminal, such as a lost link: a terminal too small for the screen
// shows what the field holds, without the blanks on either side, at the right end of its
// last line, and its hint in what is left of that line. Row 0 (or first > last): none.
// Main thread only; nothing is drawn until the next showing.
void con_set_notice_field(int row, int first, int last);
// The presenting step of a loop that keeps taking input: once at least 20 ms have
// passed since the last showing, draws what was kept back (con_draw_owed) and shows the
// buffer (as con_present) when it changed or the terminal was resized; otherwise does
// nothing. now is the caller's clock reading. Called from inside con_key_waiting, at
// each of its looks, and by con_wait before it sleeps (through con_present).
void con_present_if_due(std::chrono::steady_clock::time_point now);

// Puts the terminal back exactly as it was found (modes, alternate screen, cursor).
// Safe to call more than once and from any exit path. Once the console has changed a
// terminal (or a hook is set below), the signals that end a process by default do the
// same before the process ends by them: SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU and the faults, each only
// while no one else handles it or ignores it; SIGTSTP leaves the terminal as found while
// stopped; SIGXFSZ is ignored, so that a file-size limit is a write error.
void con_restore_terminal();

// Lets the program take SIGTERM and SIGHUP itself: while hook is set, either signal
// calls hook(sig) from the signal handler (so it may only do async-signal-safe work:
// set a flag, write to an eventfd or pipe) and the process goes on, terminal untouched;
// nullptr puts back the default (restore the terminal, end by the signal). Installs the
// console's signal handlers if they are not in yet; a signal that was ignored or
// handled by someone else when they went in stays so and never reaches the hook.
void con_set_end_signal_hook(void (*hook)(int sig));
