// The fixed table of receive-loop listeners and the start-up hook.
#include "monitor/app/listeners.h"


int (*mon_names_hook)(std::vector<std::string>& configs) = nullptr;
int (*mon_start_hook)(const mon_cmdline& cmd, std::span<mon_sat* const> sats) = nullptr;
void (*mon_end_hook)() = nullptr;

namespace {

mon_listener listeners[MON_MAX_LISTENERS];
int listener_count = 0;

}  // namespace

int mon_add_listener(const mon_listener& l)
{
    if (listener_count >= MON_MAX_LISTENERS)
        return -1;
    listeners[listener_count++] = l;
    return 0;
}

void mon_clear_listeners()
{
    listener_count = 0;
}

void mon_frame_arrived(const uint8_t* frame, int16_t m)
{
    for (int i = 0; i < listener_count; i++)
        if (listeners[i].frame != nullptr)
            listeners[i].frame(listeners[i].ctx, frame, m);
}

void mon_packet_accepted(const rec_decoded_ptr& d)
{
    for (int i = 0; i < listener_count; i++)
        if (listeners[i].packet != nullptr)
            listeners[i].packet(listeners[i].ctx, d);
}

bool mon_packets_wanted()
{
    for (int i = 0; i < listener_count; i++)
        if (listeners[i].packet != nullptr)
            return true;
    return false;
}

void mon_port_ready(int port)
{
    for (int i = 0; i < listener_count; i++)
        if (listeners[i].ready != nullptr)
            listeners[i].ready(listeners[i].ctx, port);
}

void mon_loop_turned()
{
    for (int i = 0; i < listener_count; i++)
        if (listeners[i].turn != nullptr)
            listeners[i].turn(listeners[i].ctx);
}

size_t mon_loop_wake_fds(int* fds)
{
    size_t n = 0;
    for (int i = 0; i < listener_count; i++)
        if (listeners[i].wake_fd >= 0)
            fds[n++] = listeners[i].wake_fd;
    return n;
}

int mon_loop_wait_ms(int timeout_ms)
{
    for (int i = 0; i < listener_count; i++) {
        if (listeners[i].wait_ms == nullptr)
            continue;
        int ms = listeners[i].wait_ms(listeners[i].ctx);
        if (ms >= 0 && (timeout_ms < 0 || ms < timeout_ms))
            timeout_ms = ms;
    }
    return timeout_ms;
}
