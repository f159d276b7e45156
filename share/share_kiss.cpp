// The KISS-over-TCP server: the receive loop copies each frame into a slot of a
// one-producer queue (lock-free) and wakes the server thread only when it sleeps for good;
// the thread escapes each frame once into the fan-out's stream, which every client is
// sent from, each at its own place, and sends in poll().
#include "share/share_kiss.h"

#include "base/orb_queue.h"
#include "base/orb_signals.h"
#include "codec/kiss_codec.h"
#include "net/net.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace {

// A frame escaped: every byte doubled at worst, and its two FENDs.
constexpr size_t FRAME_MAX_ESCAPED = kiss_escaped_max(KISS_FRAME_BUF);
static_assert(KISS_SERVER_QUEUE >= FRAME_MAX_ESCAPED);
// The kernel's send buffer of a client kept small: the queue here is the client's bound.
constexpr int CLIENT_SNDBUF = 64 * 1024;

// One frame as de-framed, between the loop and the thread; the thread escapes it.
struct frame_slot {
    int16_t len;
    uint8_t bytes[KISS_FRAME_BUF];
};

struct server {
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    int listen_fd = -1;
    std::thread thread;
    // The frames between the loop (producer) and the thread (consumer), made at each
    // start and kept after a stop for the figures; its counts are the frames handed over
    // and those lost when the thread fell a whole queue behind.
    std::unique_ptr<orb_queue<frame_slot>> frames;
    uint64_t frames_before = 0, drops_before = 0;  // the counts of the queues of earlier starts
    std::atomic<uint64_t> slow_clients{0}, refused{0};
    // The thread's own: the escaped frames, once for all clients, each client at its
    // own place in them.
    alignas(64) net_fanout clients;
};

server srv;

// Escapes one frame into out; its length.
size_t escape_frame(const frame_slot& f, uint8_t* out)
{
    size_t k = 0;
    out[k++] = FEND;
    k += kiss_escape({f.bytes, static_cast<size_t>(f.len)}, out + k);
    out[k++] = FEND;
    return k;
}

// The fan-out's figures, where other threads read them.
void publish_figures()
{
    srv.slow_clients.store(srv.clients.slow, std::memory_order_relaxed);
    srv.refused.store(srv.clients.refused, std::memory_order_relaxed);
}

// Moves the frames the queue holds, escaped, into the stream and sends what each client
// takes. Each frame is a unit of the stream: a client that connected meanwhile starts
// with it.
void drain_frames(orb_queue<frame_slot>& q)
{
    uint8_t escaped[FRAME_MAX_ESCAPED];
    // Those waiting now: the clients are sent to between the batches.
    for (size_t n = q.depth(); n > 0; n--) {
        const frame_slot* f = q.peek();
        if (f == nullptr)
            break;
        net_fanout_unit(srv.clients);
        net_fanout_put(srv.clients, escaped, escape_frame(*f, escaped));
        q.pop();
    }
    net_fanout_send(srv.clients);
}

// While frames keep coming the thread looks at the queue every BATCH_MS instead of being
// woken for each frame, so the receive loop makes no system call per frame under load.
constexpr int BATCH_MS = 1;

void server_thread()
{
    orb_queue<frame_slot>& q = *srv.frames;
    net_pollset set;
    bool busy = false;
    while (!srv.stop.load()) {
        busy = q.depth() != 0;
        drain_frames(q);
        publish_figures();
        net_poll_clear(set);
        const int wake = net_poll_add(set, q.wake_fd(), POLLIN);
        const int listener = net_poll_add(set, srv.listen_fd, POLLIN);
        net_fanout_watch(srv.clients, set);
        int timeout = BATCH_MS;
        if (!busy) {
            // About to sleep for good: the queue is told, and looks once more, since a
            // frame pushed before that woke nobody.
            if (!q.sleep_begin())
                continue;
            timeout = -1;
        }
        int ready = net_poll(set, timeout);
        // Ended only when it was begun: a store after every busy poll would pull the
        // flag's line away from the loop, which reads it for every frame it pushes.
        if (timeout < 0)
            q.sleep_end();
        if (ready < 0)
            break;
        if (net_poll_events(set, wake) & POLLIN)
            q.woken();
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
    auto q = std::make_unique<orb_queue<frame_slot>>(KISS_SERVER_RING, oq_full::refuse,
                                                     oq_producer::one);
    if (q->wake_fd() < 0) {
        orb_fail(report, -1, "%s", std::strerror(errno));
        close(l.fd);
        return -1;
    }
    if (srv.frames != nullptr) {
        const oq_counts n = srv.frames->counts();
        srv.frames_before += n.taken + n.dropped;
        srv.drops_before += n.dropped;
    }
    srv.frames = std::move(q);
    srv.listen_fd = l.fd;
    net_fanout_init(srv.clients, KISS_SERVER_QUEUE, KISS_SERVER_CLIENTS);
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
    // Longer than a de-framer stores: not a frame of the link (none is made).
    if (m > KISS_FRAME_BUF)
        return;
    frame_slot* f = srv.frames->claim();
    if (f == nullptr)
        return;
    f->len = m;
    std::memcpy(f->bytes, frame, static_cast<size_t>(m));
    srv.frames->publish();
}

void kiss_server_stop()
{
    if (!srv.running.load())
        return;
    srv.stop.store(true);
    srv.frames->wake();
    srv.thread.join();
    net_fanout_close(srv.clients);
    close(srv.listen_fd);
    srv.listen_fd = -1;
    srv.running.store(false);
}

kiss_server_counts kiss_server_figures()
{
    oq_counts n{};
    if (srv.frames != nullptr)
        n = srv.frames->counts();
    return {srv.frames_before + n.taken + n.dropped, srv.drops_before + n.dropped,
            srv.slow_clients.load(), srv.refused.load()};
}
