// The KISS-over-TCP server: the receive loop copies each frame into a single-producer
// single-consumer byte ring and wakes the server thread only when it sleeps for good;
// the thread escapes each frame once into a stream that every client is sent from, each
// at its own place, and sends in poll().
#include "share/share_kiss.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t K_FEND = 0xC0, K_FESC = 0xDB, K_TFEND = 0xDC, K_TFESC = 0xDD;
// A frame escaped: every byte doubled at worst, and its two FENDs.
constexpr size_t FRAME_MAX_ESCAPED = 2 * 276 + 2;
// The escaped frames, once for all clients: a client's queue is the part of this stream
// between what it has been sent and the newest frame, never more than KISS_SERVER_QUEUE;
// the stream keeps twice that, so no client's part is overwritten while it is kept.
constexpr size_t STREAM_SIZE = 2 * KISS_SERVER_QUEUE;
static_assert(STREAM_SIZE >= KISS_SERVER_QUEUE + FRAME_MAX_ESCAPED);

// One client: where it stands in the escaped stream (bytes for ever).
struct client {
    int fd = -1;
    uint64_t sent = 0;
};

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
    // The thread's own: the escaped stream and its end (bytes for ever).
    alignas(64) std::vector<uint8_t> stream;
    uint64_t stream_end = 0;
    client clients[KISS_SERVER_CLIENTS];
};

server srv;

void close_client(client& c)
{
    if (c.fd >= 0)
        close(c.fd);
    c.fd = -1;
}

// Escapes one frame of m bytes (from ring position from) into out; its length.
size_t escape_frame(uint64_t from, size_t m, uint8_t* out)
{
    size_t k = 0;
    out[k++] = K_FEND;
    // The record in at most two runs of the ring.
    const size_t at = from % KISS_SERVER_RING;
    const size_t first = std::min(m, KISS_SERVER_RING - at);
    const std::span<const uint8_t> runs[2] = {{srv.ring.data() + at, first}, {srv.ring.data(), m - first}};
    for (std::span<const uint8_t> run : runs) {
        for (uint8_t b : run) {
            if (b == K_FEND) {
                out[k++] = K_FESC;
                out[k++] = K_TFEND;
            } else if (b == K_FESC) {
                out[k++] = K_FESC;
                out[k++] = K_TFESC;
            } else {
                out[k++] = b;
            }
        }
    }
    out[k++] = K_FEND;
    return k;
}

// Hands the kernel what c has not been sent, until it takes no more. A client whose
// connection fails is closed.
void send_some(client& c)
{
    while (c.sent != srv.stream_end) {
        size_t at = c.sent % STREAM_SIZE;
        size_t run = std::min(static_cast<size_t>(srv.stream_end - c.sent), STREAM_SIZE - at);
        ssize_t w = send(c.fd, srv.stream.data() + at, run, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            close_client(c);
            return;
        }
        c.sent += static_cast<uint64_t>(w);
        if (static_cast<size_t>(w) < run)
            return;
    }
}

// Appends one escaped frame of k bytes to the stream. A client that would then have more
// than its queue's worth unsent is handed what the kernel takes first (a batch of frames
// may be more than one queue holds, and a client that keeps up takes it at once); one
// that still would is never waited for: it is disconnected and counted.
void stream_frame(const uint8_t* escaped, size_t k)
{
    for (client& c : srv.clients) {
        if (c.fd < 0 || srv.stream_end + k - c.sent <= KISS_SERVER_QUEUE)
            continue;
        send_some(c);
        if (c.fd >= 0 && srv.stream_end + k - c.sent > KISS_SERVER_QUEUE) {
            close_client(c);
            srv.slow_clients++;
        }
    }
    size_t at = srv.stream_end % STREAM_SIZE;
    size_t first = std::min(k, STREAM_SIZE - at);
    std::memcpy(srv.stream.data() + at, escaped, first);
    std::memcpy(srv.stream.data(), escaped + first, k - first);
    srv.stream_end += k;
}

// Moves the frames the ring holds, escaped, into the stream and sends what each client
// takes. The ring holds records of a 2-byte length and the frame as de-framed; the
// producer pushes whole records only.
void drain_ring()
{
    static uint8_t escaped[FRAME_MAX_ESCAPED];
    uint64_t out = srv.out.load();
    const uint64_t in = srv.in.load();
    while (out != in) {
        size_t m = srv.ring[out % KISS_SERVER_RING] | srv.ring[(out + 1) % KISS_SERVER_RING] << 8;
        stream_frame(escaped, escape_frame(out + 2, m, escaped));
        out += 2 + m;
    }
    srv.out.store(out);
    for (client& c : srv.clients)
        if (c.fd >= 0)
            send_some(c);
}

void accept_client()
{
    int fd = accept4(srv.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    for (client& c : srv.clients) {
        if (c.fd < 0) {
            // The kernel's send buffer kept small: the queue here is the client's bound.
            int sndbuf = 64 * 1024;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
            c.fd = fd;
            // The stream ends at a frame's end: the client's first frame is whole.
            c.sent = srv.stream_end;
            return;
        }
    }
    close(fd);
    srv.refused++;
}

// While frames keep coming the thread looks at the ring every BATCH_MS instead of being
// woken for each frame, so the receive loop makes no system call per frame under load.
constexpr int BATCH_MS = 1;

void server_thread()
{
    pollfd fds[2 + KISS_SERVER_CLIENTS];
    int which[2 + KISS_SERVER_CLIENTS];
    bool busy = false;
    while (!srv.stop.load()) {
        busy = srv.in.load() != srv.out.load();
        drain_ring();
        int n = 0;
        fds[n++] = {srv.wake_fd, POLLIN, 0};
        fds[n++] = {srv.listen_fd, POLLIN, 0};
        for (int i = 0; i < KISS_SERVER_CLIENTS; i++) {
            client& c = srv.clients[i];
            if (c.fd < 0)
                continue;
            which[n] = i;
            fds[n++] = {c.fd, static_cast<short>(POLLIN | (c.sent != srv.stream_end ? POLLOUT : 0)), 0};
        }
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
        int ready = poll(fds, static_cast<nfds_t>(n), timeout);
        // Written only when it was set: a store after every busy poll would pull the
        // flag's line away from the loop, which reads it for every frame it pushes.
        if (timeout < 0)
            srv.sleeping.store(false);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            (void)!read(srv.wake_fd, &v, sizeof v);
        }
        if (fds[1].revents & POLLIN)
            accept_client();
        for (int k = 2; k < n; k++) {
            client& c = srv.clients[which[k]];
            if (c.fd != fds[k].fd)
                continue;
            if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) {
                // What clients send is read and dropped: this server does not transmit.
                uint8_t junk[4096];
                ssize_t r = recv(c.fd, junk, sizeof junk, MSG_DONTWAIT);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    close_client(c);
                    continue;
                }
            }
            if (fds[k].revents & POLLOUT)
                send_some(c);
        }
    }
}

}  // namespace

int kiss_server_start(const std::string& host, int port, orb_report* report)
{
    if (srv.running.load())
        return orb_fail(report, -1, "already running");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    if (int e = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); e != 0)
        return orb_fail(report, -1, "%s", gai_strerror(e));
    int fd = -1;
    int err = 0;
    for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 16) == 0)
            break;
        err = errno;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd < 0)
        return orb_fail(report, -1, "%s", std::strerror(err));
    srv.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (srv.wake_fd < 0) {
        orb_fail(report, -1, "%s", std::strerror(errno));
        close(fd);
        return -1;
    }
    srv.listen_fd = fd;
    srv.ring.assign(KISS_SERVER_RING, 0);
    srv.stream.assign(STREAM_SIZE, 0);
    srv.stream_end = 0;
    srv.in.store(0);
    srv.out.store(0);
    srv.out_seen = 0;
    srv.stop.store(false);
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
    for (client& c : srv.clients)
        close_client(c);
    close(srv.listen_fd);
    close(srv.wake_fd);
    srv.listen_fd = srv.wake_fd = -1;
    srv.running.store(false);
}

kiss_server_counts kiss_server_figures()
{
    return {srv.frames.load(), srv.ring_drops.load(), srv.slow_clients.load(), srv.refused.load()};
}
