// What the files of the console share among themselves: the change mark of the cell
// buffer, the presenter's due check, the record of terminal modes that every exit
// path puts back, and the whole-buffer write. Nothing outside console/ includes this.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>

// Set by every buffer operation that may change a cell; cleared by the presenter.
extern bool con_buffer_changed;
// Set (also from a signal handler) when the terminal was resized; read by the presenter.
extern volatile sig_atomic_t con_resized;

// Writes all len bytes to fd, again after an interrupted write; gives up quietly on an
// error or a zero write. Async-signal-safe: only write() (the exit handlers use it).
void con_write_all(int fd, const char* bytes, size_t len);

// Shows the buffer when it changed (or the terminal was resized) and at least 20 ms
// passed since the last showing; now is the caller's clock reading.
void con_present_if_due(std::chrono::steady_clock::time_point now);
// The read end of the pipe that the resize handler writes to, -1 while no screen is up.
int con_resize_fd();

// The controlling terminal opened read-write, -1 when there is none (opened once).
int con_tty_fd();
// Records the modes of terminal fd before the console first changes them, together
// with the strings that the console sends to it (on) and that undo them (off), such as
// the keypad mode; either may be empty. The first call also installs the exit handlers
// (atexit, SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGTSTP and the fault signals where they
// are at their default). Main thread only.
void con_guard_tty(int fd, const char* on, const char* off);
// Called by con_restore_terminal after the modes were put back: the keyboard sets its
// modes again at its next use.
void con_keyboard_released();
// Sets the keyboard's terminal modes now (the screen does so before it starts, so that
// no typed key is echoed onto it).
void con_keyboard_arm();
