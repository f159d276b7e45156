// The listeners of the receive loops: programs built on the monitor (the station's
// outputs, the service manager's notifier) hear of every frame taken from the port and of
// every telemetry packet accepted, from the one place in the KISS loop where a frame is
// taken; of the port set up at start; and of every turn of a loop. A fixed table, no
// allocation; nothing here knows what a listener does with what it hears.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sat/sat_profile.h"

struct mon_cmdline;

constexpr int MON_MAX_LISTENERS = 8;

// One listener. Both calls run on the receive loop's thread and must neither block nor
// fail it: a listener that cannot keep up drops its own data. Either may be null.
struct mon_listener {
    void* ctx;
    // A KISS frame as de-framed (the command byte first, m bytes, escapes undone), for
    // every frame the TNC delivers, also those that fail the telemetry checks.
    void (*frame)(void* ctx, const uint8_t* frame, int16_t m);
    // A telemetry packet accepted: the AX.25 frame (from its first address byte to its
    // check bytes, n bytes), its packet (len bytes) and the packet's time.
    void (*packet)(void* ctx, const uint8_t* ax25, int16_t n, const uint8_t* packet,
                   int16_t len, int32_t time);
    // Start-up has set up the port (-1: an archive is played back, no port) and is about
    // to set up the screen and run a loop.
    void (*ready)(void* ctx, int port) = nullptr;
    // A loop went round: after each burst of bytes and each wait, in every mode, also
    // while the help screen or a playback waits for a key. Not called while the loop is
    // held up (a file that blocks, a stopped process).
    void (*turn)(void* ctx) = nullptr;
    // The longest the loops may sleep before their next turn, in milliseconds (negative:
    // no limit).
    int (*wait_ms)(void* ctx) = nullptr;
    // A descriptor that the loops' wait polls too (-1: none): a listener's own thread
    // makes it readable to have the loop turn soon; the listener clears it in turn.
    int wake_fd = -1;
};

// Adds l to the table. 0, or -1 when the table is full (nothing added).
int mon_add_listener(const mon_listener& l);
// Removes every listener (for tests and the end of a run).
void mon_clear_listeners();
// Tells every listener of a frame taken from the port.
void mon_frame_arrived(const uint8_t* frame, int16_t m);
// Tells every listener of the packet accepted in the frame (command byte first, m bytes)
// that kiss_take_frame has just taken, with the time it set.
void mon_packet_accepted(const uint8_t* frame, int16_t m, int32_t time);
// Tells every listener that start-up has set up port (-1: none).
void mon_port_ready(int port);
// Tells every listener of a turn of a loop.
void mon_loop_turned();
// Puts the listeners' wake descriptors into fds (room for MON_MAX_LISTENERS); their count.
size_t mon_loop_wake_fds(int* fds);
// The shortest wait bound of the listeners, or timeout_ms when it is shorter (negative
// timeouts have no limit).
int mon_loop_wait_ms(int timeout_ms);

// Called by start-up right after the configuration and limits files are read and before
// the port and the screen are set, when not null: the program entry sets it to read its
// own settings and start its outputs for the satellite sat (which outlives them). Returns 0 to go
// on, else the exit status that start-up returns at once (after its message on standard error).
extern int (*mon_start_hook)(const mon_cmdline& cmd, const sat_profile& sat);
// Sets the hook that quit_monitor calls first (null: none): the program entry sets it to
// stop its outputs while everything their threads use is still there (objects of the
// libraries made while they ran are let go at exit, before the program's own end-of-run
// objects).
void mon_set_end_hook(void (*hook)());
// Calls the end hook when one is set.
void mon_run_end_hook();
