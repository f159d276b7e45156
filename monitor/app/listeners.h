// The listeners of the KISS receive loop: programs built on the monitor (the station's
// outputs) hear of every frame taken from the port and of every telemetry packet
// accepted, from the one place in the loop where a frame is taken. A fixed table, no
// allocation; nothing here knows what a listener does with what it hears.
#pragma once

#include <cstdint>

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
    // The loop found no byte waiting and is about to sleep: what changed without a
    // frame (a link lost or back, counts of rejected frames) can be looked at here.
    void (*idle)(void* ctx) = nullptr;
};

// Adds l to the table. 0, or -1 when the table is full (nothing added).
int mon_add_listener(const mon_listener& l);
// Removes every listener (for tests and the end of a run).
void mon_clear_listeners();
// Tells every listener of a frame taken from the port.
void mon_frame_arrived(const uint8_t* frame, int16_t m);
// Tells every listener that the loop is about to sleep for want of bytes.
void mon_loop_idle();
// Tells every listener of the packet accepted in the frame (command byte first, m bytes)
// that kiss_take_frame has just taken, with the time it set.
void mon_packet_accepted(const uint8_t* frame, int16_t m, int32_t time);

// Called by start-up right after the configuration and limits files are read and before
// the port and the screen are set, when not null: the program entry sets it to read its
// own settings and start its outputs. Returns 0 to go on, else the exit status that
// start-up returns at once (after its message on standard error).
extern int (*mon_start_hook)(const mon_cmdline& cmd);
// Called by quit_monitor first, when not null: the program entry sets it to stop its
// outputs while everything their threads use is still there (objects of the libraries
// made while they ran are let go at exit, before the program's own end-of-run objects).
extern void (*mon_end_hook)();
