// The fixed table of receive-loop listeners and the start-up hook.
#include "monitor/app/listeners.h"


int (*mon_names_hook)(std::vector<std::string>& configs) = nullptr;
int (*mon_start_hook)(const mon_cmdline& cmd, std::span<mon_sat* const> sats) = nullptr;
void (*mon_end_hook)() = nullptr;

namespace {

// The table, one per process.
struct listener_table {
    mon_listener at[MON_MAX_LISTENERS];
    int count = 0;
};
listener_table lst;

}  // namespace

int mon_add_listener(const mon_listener& l)
{
    // A full table is refused before anything is written, so the listeners already there keep
    // their places: with MON_MAX_LISTENERS at 8, the ninth add returns -1.
    if (lst.count >= MON_MAX_LISTENERS)
        return -1;
    // The struct is copied, so the caller's own may go away after the call, but what ctx points to
    // must last while the entry is in use. Listeners are called in the order they were added.
    lst.at[lst.count++] = l;
    return 0;
}

void mon_clear_listeners()
{
    // The old entries stay in the array but are out of reach, since every walk stops at count; the
    // next add overwrites at[0].
    lst.count = 0;
}

void mon_frame_arrived(const uint8_t* frame, int16_t m)
{
    for (int i = 0; i < lst.count; i++)
        if (lst.at[i].frame != nullptr)
            lst.at[i].frame(lst.at[i].ctx, frame, m);
}

void mon_packet_accepted(const rec_decoded_ptr& d)
{
    for (int i = 0; i < lst.count; i++)
        if (lst.at[i].packet != nullptr)
            lst.at[i].packet(lst.at[i].ctx, d);
}

bool mon_packets_wanted()
{
    for (int i = 0; i < lst.count; i++)
        if (lst.at[i].packet != nullptr)
            return true;
    return false;
}

void mon_port_ready(int port)
{
    for (int i = 0; i < lst.count; i++)
        if (lst.at[i].ready != nullptr)
            lst.at[i].ready(lst.at[i].ctx, port);
}

void mon_loop_turned()
{
    for (int i = 0; i < lst.count; i++)
        if (lst.at[i].turn != nullptr)
            lst.at[i].turn(lst.at[i].ctx);
}

size_t mon_loop_wake_fds(int* fds)
{
    size_t n = 0;
    // Each listener gives at most one descriptor, so room for MON_MAX_LISTENERS is enough; the
    // default of -1 is passed over.
    for (int i = 0; i < lst.count; i++)
        if (lst.at[i].wake_fd >= 0)
            fds[n++] = lst.at[i].wake_fd;
    return n;
}

int mon_loop_wait_ms(int timeout_ms)
{
    for (int i = 0; i < lst.count; i++) {
        if (lst.at[i].wait_ms == nullptr)
            continue;
        int ms = lst.at[i].wait_ms(lst.at[i].ctx);
        // A negative bound never replaces a timeout, and a negative timeout yields to any real
        // bound. Starting from -1, listeners answering 500, -1 and 200 take it to 500, 500, then
        // 200.
        if (ms >= 0 && (timeout_ms < 0 || ms < timeout_ms))
            timeout_ms = ms;
    }
    return timeout_ms;
}
