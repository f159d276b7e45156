// The notifier: a receive-loop listener on the main thread. Each turn of a loop sends a
// watchdog ping when one is due, and the status when its text has changed; the loops'
// waits end in time for the next ping, so an idle monitor pings too, while a loop that is
// held up pings no more and the manager sees it. A notification never waits: one the
// manager's socket cannot take now (its queue full: nobody reads it) is skipped, and the
// receive loop goes on.
#include "share/share_notify.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "monitor/app/listeners.h"
#include "monitor/core/dates.h"
#include "monitor/core/stats.h"
#include "net/net.h"
#include "serial/serial.h"
#include "share/net_libs.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct notifier {
    int fd = -1;              // the socket the notifications go out on
    net_local_address to;     // NOTIFY_SOCKET
    bool ready = false;       // the port is set up
    bool ready_sent = false;  // READY=1 has gone
    int port = -1;
    clock_type::duration ping_every{};  // zero: no watchdog asked for
    clock_type::time_point last_ping{};
    clock_type::time_point last_look{};  // the last time the status was worked out
    std::string status;                  // the last STATUS= sent
    int64_t day = -1;                    // the day (UTC) the packets are counted for
    uint64_t packets_before = 0;         // stats.packets at the start of that day
};

notifier nt;

constexpr auto STATUS_EVERY = std::chrono::seconds(1);

// Sends text now, or not at all; true when it went.
bool send(const std::string& text)
{
    return net_send_now(nt.fd, nt.to, text.data(), text.size());
}

// Sends STATUS= when its text is not the one sent last (a status skipped is sent at the
// next look, with the text of then).
void update_status(clock_type::time_point now)
{
    nt.last_look = now;
    int64_t wall = static_cast<int64_t>(std::time(nullptr));
    if (wall / 86400 != nt.day) {
        nt.day = wall / 86400;
        nt.packets_before = stats.packets;
    }
    bool lost = nt.port >= 0 && com_link_lost(nt.port) != 0;
    std::string text = notify_status_text(nt.port, lost, stats.packets - nt.packets_before,
                                          stats.last_accepted);
    if (text == nt.status)
        return;
    if (send("STATUS=" + text))
        nt.status = text;
}

void on_ready(void*, int port)
{
    nt.port = port;
    nt.ready = true;
    nt.day = static_cast<int64_t>(std::time(nullptr)) / 86400;
    nt.packets_before = stats.packets;
    auto now = clock_type::now();
    nt.last_ping = now;
    nt.last_look = now;
    bool lost = port >= 0 && com_link_lost(port) != 0;
    nt.status = notify_status_text(port, lost, 0, stats.last_accepted);
    nt.ready_sent = send("READY=1\nSTATUS=" + nt.status);
}

void on_turn(void*)
{
    if (!nt.ready)
        return;
    auto now = clock_type::now();
    // READY=1 that could not go at once goes at a later turn: until it has, the manager
    // takes the monitor for one still starting.
    if (!nt.ready_sent) {
        nt.ready_sent = send("READY=1");
        if (!nt.ready_sent)
            return;
    }
    // A ping skipped is not made up for: the next one is due half an interval later.
    if (nt.ping_every.count() > 0 && now - nt.last_ping >= nt.ping_every) {
        nt.last_ping = now;
        send("WATCHDOG=1");
    }
    if (now - nt.last_look >= STATUS_EVERY)
        update_status(now);
}

// Until the next ping is due; no limit without a watchdog (an idle monitor's status does
// not change, and a change of the link wakes the loop).
int on_wait_ms(void*)
{
    if (!nt.ready || nt.ping_every.count() <= 0)
        return -1;
    auto left = nt.last_ping + nt.ping_every - clock_type::now();
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

std::string notify_status_text(int port, bool link_lost, uint64_t packets_today, int64_t last)
{
    std::string text = port < 0 ? "playback" : link_lost ? "LINK DOWN" : "link up";
    text += ", " + std::to_string(packets_today) + (packets_today == 1 ? " packet" : " packets");
    text += " today, ";
    if (last <= 0) {
        text += "no packet yet";
    } else {
        char when[24];
        date_iso_text(when, static_cast<uint32_t>(last));
        text += "last packet ";
        text += when;
    }
    return text;
}

int notify_start(orb_report* report)
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0')
        return 1;
    const systemd_calls* lib = net_systemd(report);
    if (lib == nullptr)
        return -1;
    orb_report err;
    nt.fd = net_local_datagram(socket, nt.to, err);
    if (nt.fd < 0)
        return orb_fail(report, -1, "NOTIFY_SOCKET %s", err.message);
    uint64_t usec = 0;
    // Pings are sent only when the manager watches this process (WATCHDOG_PID, when set,
    // names it), at half its interval.
    if (lib->watchdog_enabled(0, &usec) > 0 && usec > 0)
        nt.ping_every = std::chrono::duration_cast<clock_type::duration>(
            std::chrono::microseconds(usec / 2));
    mon_listener l{};
    l.ready = on_ready;
    l.turn = on_turn;
    l.wait_ms = on_wait_ms;
    if (mon_add_listener(l) != 0)
        return orb_fail(report, -1, "no room for its listener");
    return 0;
}
