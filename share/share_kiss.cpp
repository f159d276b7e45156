// The KISS-over-TCP server: the receive loop copies each frame into a single-producer
// single-consumer byte ring and wakes the server thread only when it sleeps for good;
// the thread escapes each frame once into the fan-out's stream, which every client is
// sent from, each at its own place, and sends in poll().
#include "share/share_kiss.h"

#include "base/orb_signals.h"
#include "codec/kiss_codec.h"
#include "net/net.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

namespace {

// A frame escaped: every byte doubled at worst, and its two FENDs.
constexpr size_t FRAME_MAX_ESCAPED = kiss_escaped_max(KISS_FRAME_BUF);
static_assert(KISS_SERVER_QUEUE >= FRAME_MAX_ESCAPED);
// The kernel's send buffer of a client kept small: the queue here is the client's bound.
constexpr int CLIENT_SNDBUF = 64 * 1024;

struct server {
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    int listen_fd = -1;
    int wake_fd = -1;
    std::thread thread;
    // The ring between the loop (producer) and the thread (consumer). in and out count
    // bytes for ever; seq_cst on them and on sleeping, so that a push and the thread's
    // last look before it sleeps never miss each other.
    std::vector<uint8_t> ring;
    alignas(64) std::atomic<uint64_t> in{0};  // each on a cache line of its own
    alignas(64) std::atomic<uint64_t> out{0};
    // Set while the thread sleeps with no timeout: only then does a push wake it.
    alignas(64) std::atomic<bool> sleeping{false};
    std::atomic<uint64_t> slow_clients{0}, refused{0};
    // The loop's own line: what it last saw of out (looked at again only when the ring
    // seems full, so a push reads no line the thread writes) and its two counts, which
    // only it writes.
    alignas(64) uint64_t out_seen = 0;
    std::atomic<uint64_t> frames{0}, ring_drops{0};
    // The thread's own: the escaped frames, once for all clients, each client at its
    // own place in them.
    alignas(64) net_fanout clients;
};

server srv;

// Escapes one frame of m bytes (from ring position from) into out; its length.
size_t escape_frame(uint64_t from, size_t m, uint8_t* out)
{
    size_t k = 0;
    out[k++] = FEND;
    // The record in at most two runs of the ring.
    const size_t at = from % KISS_SERVER_RING;
    const size_t first = std::min(m, KISS_SERVER_RING - at);
    k += kiss_escape({srv.ring.data() + at, first}, out + k);
    k += kiss_escape({srv.ring.data(), m - first}, out + k);
    out[k++] = FEND;
    return k;
}

// The fan-out's figures, where other threads read them.
void publish_figures()
{
    srv.slow_clients.store(srv.clients.slow, std::memory_order_relaxed);
    srv.refused.store(srv.clients.refused, std::memory_order_relaxed);
}

// Moves the frames the ring holds, escaped, into the stream and sends what each client
// takes. The ring holds records of a 2-byte length and the frame as de-framed; the
// producer pushes whole records only. Each frame is a unit of the stream: a client that
// connected meanwhile starts with it.
void drain_ring()
{
    static uint8_t escaped[FRAME_MAX_ESCAPED];
    uint64_t out = srv.out.load();
    const uint64_t in = srv.in.load();
    while (out != in) {
        size_t m = srv.ring[out % KISS_SERVER_RING] | srv.ring[(out + 1) % KISS_SERVER_RING] << 8;
        net_fanout_unit(srv.clients);
        net_fanout_put(srv.clients, escaped, escape_frame(out + 2, m, escaped));
        out += 2 + m;
    }
    srv.out.store(out);
    net_fanout_send(srv.clients);
}

// While frames keep coming the thread looks at the ring every BATCH_MS instead of being
// woken for each frame, so the receive loop makes no system call per frame under load.
constexpr int BATCH_MS = 1;

void server_thread()
{
    net_pollset set;
    bool busy = false;
    while (!srv.stop.load()) {
        busy = srv.in.load() != srv.out.load();
        drain_ring();
        publish_figures();
        net_poll_clear(set);
        const int wake = net_poll_add(set, srv.wake_fd, POLLIN);
        const int listener = net_poll_add(set, srv.listen_fd, POLLIN);
        net_fanout_watch(srv.clients, set);
        int timeout = BATCH_MS;
        if (!busy) {
            // About to sleep for good: announce it, then look once more, since a frame
            // pushed before the announcement woke nobody.
            srv.sleeping.store(true);
            if (srv.in.load() != srv.out.load()) {
                srv.sleeping.store(false);
                continue;
            }
            timeout = -1;
        }
        int ready = net_poll(set, timeout);
        // Written only when it was set: a store after every busy poll would pull the
        // flag's line away from the loop, which reads it for every frame it pushes.
        if (timeout < 0)
            srv.sleeping.store(false);
        if (ready < 0)
            break;
        if (net_poll_events(set, wake) & POLLIN) {
            uint64_t v;
            (void)!read(srv.wake_fd, &v, sizeof v);
        }
        if (net_poll_events(set, listener) & POLLIN)
            net_fanout_accept(srv.clients, srv.listen_fd, CLIENT_SNDBUF);
        // What clients send is read and dropped: this server does not transmit.
        net_fanout_serve(srv.clients, set);
        publish_figures();
    }
}

}  // namespace

int kiss_server_start(const std::string& host, int port, orb_report* report)
{
    if (srv.running.load())
        return orb_fail(report, -1, "already running");
    net_listener l;
    orb_report err;
    if (!net_listen(host, port, 16, l, err))
        return orb_fail(report, -1, "%s", err.message);
    srv.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (srv.wake_fd < 0) {
        orb_fail(report, -1, "%s", std::strerror(errno));
        close(l.fd);
        return -1;
    }
    srv.listen_fd = l.fd;
    srv.ring.assign(KISS_SERVER_RING, 0);
    net_fanout_init(srv.clients, KISS_SERVER_QUEUE, KISS_SERVER_CLIENTS);
    srv.in.store(0);
    srv.out.store(0);
    srv.out_seen = 0;
    srv.stop.store(false);
    orb_signals_blocked quiet;
    srv.thread = std::thread(server_thread);
    srv.running.store(true);
    return 0;
}

void kiss_server_frame(const uint8_t* frame, int16_t m)
{
    if (!srv.running.load(std::memory_order_relaxed) || m <= 0)
        return;
    uint64_t in = srv.in.load(std::memory_order_relaxed);
    const size_t need = 2 + static_cast<size_t>(m);
    srv.frames.store(srv.frames.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (KISS_SERVER_RING - static_cast<size_t>(in - srv.out_seen) < need) {
        srv.out_seen = srv.out.load();
        if (KISS_SERVER_RING - static_cast<size_t>(in - srv.out_seen) < need) {
            srv.ring_drops.store(srv.ring_drops.load(std::memory_order_relaxed) + 1,
                                 std::memory_order_relaxed);
            return;
        }
    }
    // A record: the length, then the frame as de-framed; the thread escapes it.
    uint8_t* ring = srv.ring.data();
    size_t at = in % KISS_SERVER_RING;
    ring[at] = static_cast<uint8_t>(m & 0xFF);
    ring[(at + 1) % KISS_SERVER_RING] = static_cast<uint8_t>(m >> 8);
    at = (at + 2) % KISS_SERVER_RING;
    size_t first = std::min(static_cast<size_t>(m), KISS_SERVER_RING - at);
    std::memcpy(ring + at, frame, first);
    std::memcpy(ring, frame + first, static_cast<size_t>(m) - first);
    uint64_t p = in + 2 + static_cast<uint64_t>(m);
    srv.in.store(p);
    // Wake the thread only when it sleeps without a timeout.
    if (srv.sleeping.load() && srv.sleeping.exchange(false)) {
        uint64_t one = 1;
        (void)!write(srv.wake_fd, &one, sizeof one);
    }
}

void kiss_server_stop()
{
    if (!srv.running.load())
        return;
    srv.stop.store(true);
    uint64_t one = 1;
    (void)!write(srv.wake_fd, &one, sizeof one);
    srv.thread.join();
    net_fanout_close(srv.clients);
    close(srv.listen_fd);
    close(srv.wake_fd);
    srv.listen_fd = srv.wake_fd = -1;
    srv.running.store(false);
}

kiss_server_counts kiss_server_figures()
{
    return {srv.frames.load(), srv.ring_drops.load(), srv.slow_clients.load(), srv.refused.load()};
}
