// The fixed table of receive-loop listeners and the start-up hook.
#include "monitor/app/listeners.h"

#include "monitor/links/kiss.h"

int (*mon_start_hook)(const mon_cmdline& cmd, const sat_profile& sat) = nullptr;

namespace {

struct listener_table {
    mon_listener listeners[MON_MAX_LISTENERS];
    int listener_count = 0;
    void (*end_hook)() = nullptr;  // mon_set_end_hook
};
listener_table lst;

}  // namespace

void mon_set_end_hook(void (*hook)())
{
    lst.end_hook = hook;
}

void mon_run_end_hook()
{
    if (lst.end_hook != nullptr)
        lst.end_hook();
}

int mon_add_listener(const mon_listener& l)
{
    if (lst.listener_count >= MON_MAX_LISTENERS)
        return -1;
    lst.listeners[lst.listener_count++] = l;
    return 0;
}

void mon_clear_listeners()
{
    lst.listener_count = 0;
}

void mon_frame_arrived(const uint8_t* frame, int16_t m)
{
    for (int i = 0; i < lst.listener_count; i++)
        if (lst.listeners[i].frame != nullptr)
            lst.listeners[i].frame(lst.listeners[i].ctx, frame, m);
}

void mon_packet_accepted(const uint8_t* frame, int16_t m, int32_t time)
{
    // kiss_take_frame accepts only frames of a whole header, check and time field, so
    // the sizes here are never below those.
    const uint8_t* ax25 = frame + 1;
    int16_t n = static_cast<int16_t>(m - 1);
    const uint8_t* packet = ax25 + AX25_PACKET_OFFSET;
    int16_t len = static_cast<int16_t>(n - AX25_MIN_FRAME);
    for (int i = 0; i < lst.listener_count; i++)
        if (lst.listeners[i].packet != nullptr)
            lst.listeners[i].packet(lst.listeners[i].ctx, ax25, n, packet, len, time);
}

void mon_port_ready(int port)
{
    for (int i = 0; i < lst.listener_count; i++)
        if (lst.listeners[i].ready != nullptr)
            lst.listeners[i].ready(lst.listeners[i].ctx, port);
}

void mon_loop_turned()
{
    for (int i = 0; i < lst.listener_count; i++)
        if (lst.listeners[i].turn != nullptr)
            lst.listeners[i].turn(lst.listeners[i].ctx);
}

size_t mon_loop_wake_fds(int* fds)
{
    size_t n = 0;
    for (int i = 0; i < lst.listener_count; i++)
        if (lst.listeners[i].wake_fd >= 0)
            fds[n++] = lst.listeners[i].wake_fd;
    return n;
}

int mon_loop_wait_ms(int timeout_ms)
{
    for (int i = 0; i < lst.listener_count; i++) {
        if (lst.listeners[i].wait_ms == nullptr)
            continue;
        int ms = lst.listeners[i].wait_ms(lst.listeners[i].ctx);
        if (ms >= 0 && (timeout_ms < 0 || ms < timeout_ms))
            timeout_ms = ms;
    }
    return timeout_ms;
}
