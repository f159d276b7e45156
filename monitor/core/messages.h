// The run's messages: what start-up, the outputs, the archive writer and the keys tell
// the operator while the screen is up. A fixed table, no allocation; nothing here draws,
// prints or reads a clock: the message line and the statistics page read it, and the
// caller gives the monotonic time in milliseconds.
#pragma once

#include <cstdint>

constexpr int MSG_TEXT_SIZE = 160;   // a message's text, its terminating 0 included
constexpr int MSG_QUEUE = 8;         // messages waiting for the message line
constexpr int MSG_KEPT = 8;          // messages kept for the statistics page
constexpr int64_t MSG_SHOW_MS = 10000;  // how long the message line shows each one

// How a message is posted.
constexpr int MSG_KEEP = 1;  // a fault of the run: also kept for the statistics page
constexpr int MSG_NOW = 2;   // the answer to a key: shown at once, in place of the one shown
constexpr int MSG_LOG = 4;   // an event of the run (a limit alert): also logged, not kept

// Posts text (cut to MSG_TEXT_SIZE - 1 characters, a line end ends it) for the message
// line; with MSG_KEEP also kept for the statistics page, the oldest dropped first when
// MSG_KEPT are kept. Without MSG_NOW it waits behind those posted before it; when the
// queue is full the oldest is dropped, also when it is the one shown.
void msg_post(const char* text, int how);
// Whether a message is shown or waiting (cheap: no clock is read).
bool msg_line_busy();
// The text the message line shows at time now_ms (monotonic milliseconds), or nullptr:
// each message shows for MSG_SHOW_MS from the first call that returned it.
const char* msg_line_text(int64_t now_ms);
// Milliseconds from now_ms until the message shown ends (at least 1), or -1 when none
// is shown or waiting. A message waiting but not yet shown gives 1.
int msg_line_wait_ms(int64_t now_ms);
// The number of messages kept, and the i-th of them, oldest first (0 <= i < count).
int msg_kept_count();
const char* msg_kept(int i);
// Text cut to width columns (out holds width + 1 bytes): as it is when it fits, else
// its first third (rounded down, of width less 3), "..." and its end, so that the reason a message ends with stays.
void msg_fit(const char* text, int width, char* out);
// Forgets every message, as at program start. For tests.
void msg_reset();
