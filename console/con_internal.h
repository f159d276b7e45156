// What the rooms of the console share among themselves: the change mark of the cell
// buffer, the terminal guard's records (what every exit path puts back), the
// presenter's screen start and stop, the keyboard's modes and the whole-buffer write.
// Nothing outside console/ includes this.
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>

#include "console/console.h"

// ---- The cell buffer (cell_buffer.cpp).

using con_cells = std::array<std::array<con_cell, CON_COLS>, CON_ROWS>;

// The one terminal's state that the rooms of the console share (a process has one
// screen): the cell buffer and its marks, the resize flag, the echo's descriptor. The
// presenter's, the keyboard's and the guard's own records are theirs.
struct con_terminal {
    con_cells screen;  // the cells, as blank at start (cell_buffer.cpp)
    // The text window in screen rows and columns, inclusive.
    int win_top = 1, win_left = 1, win_bottom = CON_ROWS, win_right = CON_COLS;
    // The current position within the window, from 1. A column past the right edge
    // means the next character goes to column 1 of the next row; a row past the bottom
    // means output is dropped.
    int pos_row = 1, pos_col = 1;
    uint8_t text_colour = 7, back_colour = 0;
    uint8_t attributes = 0;
    // Set by every operation that may change a cell; cleared by the presenter.
    bool changed = false;
    // The drawing owed to the buffer (con_draw_owed), nullptr when none.
    void (*owed_hook)() = nullptr;
    // Set (also from a signal handler) when the terminal was resized or the screen must
    // be drawn whole again; read by the presenter. An atomic, so that the record is
    // made before any code runs, as the buffer always was.
    std::atomic<sig_atomic_t> resized{0};
    // The controlling terminal through a description of its own whose writes never
    // block (console_output.cpp); -1 when there is no terminal, -2 before the first look.
    int echo_fd = -2;
};
static_assert(std::atomic<sig_atomic_t>::is_always_lock_free,
              "the resize flag is set by a handler");
extern con_terminal con_term;
// Puts the owed drawing into the buffer before the buffer is used: every buffer
// operation and every showing calls this first, so the cells come out as if the owed
// drawing had been done when it was owed.
inline void con_pay_owed()
{
    if (con_term.owed_hook != nullptr) {
        void (*hook)() = con_term.owed_hook;
        con_term.owed_hook = nullptr;
        hook();
    }
}

// ---- The terminal guard (terminal_guard.cpp).

// Writes all len bytes to fd, again after an interrupted write; on a descriptor that
// does not block, waits for room in poll() for at most 2 s in all. Gives up quietly on
// an error, a zero write or that bound. Async-signal-safe: only write(), poll() and the
// clock (the exit handlers use it).
void con_write_all(int fd, const char* bytes, size_t len);
// The controlling terminal opened read-write, -1 when there is none (opened once).
int con_tty_fd();
// Records the modes of terminal fd before the console first changes them, together
// with the strings that the console sends to it (on) and that undo them (off), such as
// the keypad mode; either may be empty. The first call also installs the exit handlers
// (see con_install_handlers). Main thread only.
void con_guard_tty(int fd, const char* on, const char* off);
// Installs, once, the atexit restore and the signal handlers: the exit signals restore
// the terminal and end the process by the same signal, SIGTSTP leaves the terminal as
// found while stopped, SIGXFSZ is ignored. Only signals at their default are taken.
void con_install_handlers();
// Records the screen for the handlers while it is up: on (back to it after a stop) and
// off (leaves it) for terminal fd, and wake_fd, written to after a stop so that the
// presenter redraws (-1: none). Main thread only; before the screen changes anything.
void con_guard_screen(int fd, const char* on, int on_len, const char* off, int off_len,
                      int wake_fd);
// The screen is down: the handlers leave it alone from now on.
void con_unguard_screen();

// ---- The presenter (presenter.cpp).

// The read end of the pipe that the resize handler writes to, -1 while no screen is up.
int con_resize_fd();
// The terminal's descriptor while part of a screen update waits for the terminal to
// take it (a wait then watches it for room), else -1.
int con_output_wait_fd();
// Ends the screen if it is up (ncurses closed, the resize watch removed); the terminal
// modes are left to the guard.
void con_stop_screen();
// Copies the terminfo string capability name of the current terminal, without its
// padding specifications ("$<5>"), to to[0..size) with a terminating NUL. Returns its
// length; 0 (and to empty) when the terminal lacks it or it does not fit.
int con_cap_copy(const char* name, char* to, int size);

// ---- The keyboard (keyboard.cpp).

// Called by con_restore_terminal after the modes were put back: the keyboard sets its
// modes again at its next use.
void con_keyboard_released();
// Sets the keyboard's terminal modes now (the screen does so before it starts, so that
// no typed key is echoed onto it).
void con_keyboard_arm();
