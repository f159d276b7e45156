// The KISS-over-TCP server: the receive loop escapes each frame into a single-producer
// single-consumer byte ring and wakes the server thread only when the ring was empty;
// the thread copies whole frames into each client's bounded queue and sends in poll().
#include "share/share_kiss.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t K_FEND = 0xC0, K_FESC = 0xDB, K_TFEND = 0xDC, K_TFESC = 0xDD;
// A frame escaped: every byte doubled at worst, and its two FENDs.
constexpr size_t FRAME_MAX_ESCAPED = 2 * 276 + 2;

// One client's queue: a byte ring of KISS_SERVER_QUEUE.
struct client {
    int fd = -1;
    std::vector<uint8_t> q;
    size_t head = 0, size = 0;
};

struct server {
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    int listen_fd = -1;
    int wake_fd = -1;
    std::thread thread;
    // The ring between the loop (producer) and the thread (consumer). in and out count
    // bytes for ever; seq_cst on both so that a push that finds the ring empty and the
    // thread's last look at it never miss each other.
    std::vector<uint8_t> ring;
    std::atomic<uint64_t> in{0}, out{0};
    std::atomic<uint64_t> frames{0}, ring_drops{0}, slow_clients{0}, refused{0};
    client clients[KISS_SERVER_CLIENTS];
};

server srv;

void close_client(client& c)
{
    if (c.fd >= 0)
        close(c.fd);
    c.fd = -1;
    c.head = c.size = 0;
}

// Appends n bytes of the ring from position from to c's queue; false when they do not fit.
bool queue_bytes(client& c, uint64_t from, size_t n)
{
    if (KISS_SERVER_QUEUE - c.size < n)
        return false;
    for (size_t i = 0; i < n; i++)
        c.q[(c.head + c.size + i) % KISS_SERVER_QUEUE] = srv.ring[(from + i) % KISS_SERVER_RING];
    c.size += n;
    return true;
}

// Moves what the ring holds into the queues of the clients, a whole number of frames
// (the producer pushes whole frames only).
void drain_ring()
{
    uint64_t out = srv.out.load();
    uint64_t in = srv.in.load();
    if (in == out)
        return;
    size_t n = static_cast<size_t>(in - out);
    for (client& c : srv.clients) {
        if (c.fd < 0)
            continue;
        if (!queue_bytes(c, out, n)) {
            // A client that lets its queue fill is never waited for.
            close_client(c);
            srv.slow_clients++;
        }
    }
    srv.out.store(in);
}

void send_some(client& c)
{
    while (c.size > 0) {
        size_t run = std::min(c.size, KISS_SERVER_QUEUE - c.head);
        ssize_t w = send(c.fd, c.q.data() + c.head, run, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            close_client(c);
            return;
        }
        c.head = (c.head + static_cast<size_t>(w)) % KISS_SERVER_QUEUE;
        c.size -= static_cast<size_t>(w);
        if (static_cast<size_t>(w) < run)
            return;
    }
}

void accept_client()
{
    int fd = accept4(srv.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    for (client& c : srv.clients) {
        if (c.fd < 0) {
            if (c.q.empty())
                c.q.resize(KISS_SERVER_QUEUE);
            // The kernel's send buffer kept small: the queue here is the client's bound.
            int sndbuf = 64 * 1024;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
            c.fd = fd;
            c.head = c.size = 0;
            return;
        }
    }
    close(fd);
    srv.refused++;
}

void server_thread()
{
    pollfd fds[2 + KISS_SERVER_CLIENTS];
    int which[2 + KISS_SERVER_CLIENTS];
    while (!srv.stop.load()) {
        drain_ring();
        int n = 0;
        fds[n++] = {srv.wake_fd, POLLIN, 0};
        fds[n++] = {srv.listen_fd, POLLIN, 0};
        for (int i = 0; i < KISS_SERVER_CLIENTS; i++) {
            client& c = srv.clients[i];
            if (c.fd < 0)
                continue;
            which[n] = i;
            fds[n++] = {c.fd, static_cast<short>(POLLIN | (c.size > 0 ? POLLOUT : 0)), 0};
        }
        // The ring may have filled after the drain above and before the wake was armed;
        // the producer then found it not empty and did not wake us, so look once more.
        if (srv.in.load() != srv.out.load())
            continue;
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0 && errno != EINTR)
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

int kiss_server_start(const std::string& host, int port, std::string& why)
{
    if (srv.running.load()) {
        why = "already running";
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    if (int e = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); e != 0) {
        why = gai_strerror(e);
        return -1;
    }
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
    if (fd < 0) {
        why = std::strerror(err);
        return -1;
    }
    srv.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (srv.wake_fd < 0) {
        why = std::strerror(errno);
        close(fd);
        return -1;
    }
    srv.listen_fd = fd;
    srv.ring.assign(KISS_SERVER_RING, 0);
    srv.in.store(0);
    srv.out.store(0);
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
    uint64_t out = srv.out.load();
    size_t free_bytes = KISS_SERVER_RING - static_cast<size_t>(in - out);
    srv.frames.fetch_add(1, std::memory_order_relaxed);
    if (free_bytes < FRAME_MAX_ESCAPED) {
        srv.ring_drops.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    uint8_t* ring = srv.ring.data();
    uint64_t p = in;
    auto put = [&](uint8_t b) { ring[p++ % KISS_SERVER_RING] = b; };
    put(K_FEND);
    for (int i = 0; i < m; i++) {
        uint8_t b = frame[i];
        if (b == K_FEND) {
            put(K_FESC);
            put(K_TFEND);
        } else if (b == K_FESC) {
            put(K_FESC);
            put(K_TFESC);
        } else {
            put(b);
        }
    }
    put(K_FEND);
    srv.in.store(p);
    // Wake the thread only when it may be asleep: it had taken everything before.
    if (srv.out.load() == in) {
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
