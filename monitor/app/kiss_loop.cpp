// The receive loop of mode p: starts the TNC, takes KISS frames from the port and hands
// each to its satellite's check, archive writer, pages and listeners (msat_take_frame).
// With a playback file it hands over to the archive playback instead.
#include "monitor/app/loops.h"

#include "console/console.h"
#include "monitor/app/listeners.h"
#include "monitor/app/monitor.h"
#include "monitor/app/sats.h"
#include "monitor/app/views.h"
#include "monitor/core/settings.h"
#include "monitor/core/stats.h"
#include "monitor/links/kiss.h"
#include "serial/serial.h"

namespace {

uint32_t returns_seen = 0;  // the link returns already answered by a TNC start

// Puts a TNC in command mode into KISS mode; a KISS-only peer (tcp:) gets nothing.
void start_tnc_unless_kiss_only(int port)
{
    if (com_kiss_only(port) == 0)
        tnc_start(port);
}

}  // namespace

// Serves the keys: a waiting key, or an end signal, goes to dispatch_key.
static void serve_keys(int port)
{
    if (mon_key_due() || quit_hook() != 0)
        dispatch_key(port);
}

// A TNC that lost its power or its line is back in command mode.
static void start_tnc_after_return(int port)
{
    uint32_t returns = com_link_returns(port);
    if (returns != returns_seen) {
        returns_seen = returns;
        start_tnc_unless_kiss_only(port);
    }
}

uint8_t kiss_getc(int port)
{
    for (;;) {
        start_tnc_after_return(port);
        int16_t c = com_getc(port, COM_NOWAIT);
        serve_keys(port);
        if (static_cast<uint16_t>(c) <= 0xFF) {
            stats.bytes++;
            return static_cast<uint8_t>(c);
        }
        view_tick(port);
        mon_idle_wait(MON_IDLE_MS);
    }
}

size_t kiss_read(int port, std::span<uint8_t> bytes)
{
    for (;;) {
        start_tnc_after_return(port);
        const size_t n = com_read(port, bytes);
        serve_keys(port);
        if (n > 0) {
            mon_loop_turned();
            stats.bytes += n;
            return n;
        }
        if (mon_raw_replay_over(port) != 0)
            return 0;
        view_tick(port);
        mon_idle_wait(MON_IDLE_MS);
    }
}

void kiss_link_run(sat_profile& sat, int port, FILE* playback)
{
    if (playback != nullptr) {
        play_archive(sat, playback, port);
        return;
    }
    returns_seen = com_link_returns(port);
    start_tnc_unless_kiss_only(port);
    // A whole burst is taken at once and de-framed in place; the keys are served once
    // per burst (in kiss_read) and once per frame. No end of its own but a raw replay's
    // that nobody can quit: the quit keys end the program from inside dispatch_key.
    static uint8_t burst[RX_RING_SIZE];
    kiss_deframer deframer;  // the port's own
    uint32_t deframed_returns = returns_seen;
    for (;;) {
        std::span<const uint8_t> left(burst, kiss_read(port, burst));
        // A raw replay that nobody can quit ends with its file, as a playback does.
        if (left.empty())
            return;
        // After a return of the link the bytes come from the device anew, a TNC's echo of
        // its start first: the de-framer starts again, skipping to a FEND, so that neither
        // that text nor the rest of a frame the loss cut is taken for a frame. The count
        // is read after the bytes: the receive thread counts a return before it stores a
        // byte of the device that came back.
        if (const uint32_t r = com_link_returns(port); r != deframed_returns) {
            deframed_returns = r;
            deframer = kiss_deframer{};
        }
        while (!left.empty()) {
            int16_t m = -1;
            left = left.subspan(kiss_deframe_span(deframer, left, m, frame_buf));
            if (m < 0)
                break;
            mon_frame_arrived(frame_buf, m);
            msat_take_frame(frame_buf, m);
            view_tick(port);
            mon_show_indicators(port);
            serve_keys(port);
        }
    }
}
