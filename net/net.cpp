// Sockets for the servers and the TCP port, the poll set, and the fan-out of one stream
// to many clients.
#include "net/net.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Takes the error number as an argument instead of reading errno, because callers report only
// after close or freeaddrinfo, which may have changed errno.
void system_error(orb_report& err, int sys)
{
    orb_fail(&err, NET_SYSTEM, "%s", std::strerror(sys));
}

// The port a socket is bound to.
int bound_port(int fd, bool& v6)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    // On failure v6 is left as the caller had it and the port is 0.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    v6 = a.ss_family == AF_INET6;
    return ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// Connects one address within timeout_ms, or until wake_fd is readable. The socket, or
// -1 with the errno in error.
int connect_one(const addrinfo* ai, int timeout_ms, int wake_fd, int rcvbuf, int& error)
{
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (rcvbuf != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
            close(fd);
            return -1;
        }
        // The socket must be added first: the test of p.fds[0] below relies on it being in slot 0,
        // with wake_fd after it.
        net_pollset p;
        net_poll_add(p, fd, POLLOUT);
        if (wake_fd >= 0)
            net_poll_add(p, wake_fd, POLLIN);
        int rc;
        do {
            rc = poll(p.fds, static_cast<nfds_t>(p.n), timeout_ms);
        } while (rc < 0 && errno == EINTR);
        // Stays ETIMEDOUT when poll returns 0, since neither branch below then touches it.
        int so_error = ETIMEDOUT;
        socklen_t len = sizeof so_error;
        // A writable socket only says that the connect has ended; SO_ERROR says how, with 0 for
        // success. The socket is looked at before wake_fd, so a connect that finished at the same
        // moment still counts.
        if (rc > 0 && (p.fds[0].revents & (POLLOUT | POLLERR | POLLHUP)))
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        else if (rc > 0)
            so_error = EINTR;  // woken: the caller gives the connect up
        if (so_error != 0) {
            error = so_error;
            close(fd);
            return -1;
        }
    }
    // With no server on a loopback port of the ephemeral range, a connect can meet
    // itself (its own port chosen as the source): it would hear its own sends and never
    // the server. Taken as refused.
    sockaddr_storage self{}, far{};
    socklen_t self_len = sizeof self, far_len = sizeof far;
    // Both structures start zeroed, so bytes the kernel leaves unwritten compare equal.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) == 0 &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&far), &far_len) == 0 && self_len == far_len &&
        std::memcmp(&self, &far, self_len) == 0) {
        error = ECONNREFUSED;
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // frames are small
    return fd;
}

// An fd of -1 is what marks a slot free for net_fanout_add. Calling this on a free slot changes
// nothing, so it can be repeated.
void close_client(net_client& c)
{
    if (c.fd >= 0)
        close(c.fd);
    c.fd = -1;
    c.waiting = false;
}

// Hands the kernel what c has not been sent, until it takes no more. A client whose
// connection fails is closed.
void send_some(net_fanout& f, net_client& c)
{
    const size_t size = f.stream.size();
    while (c.sent != f.end) {
        // sent and end are running byte counts that are not wrapped; only the position in the ring
        // is. With a ring of 2048, sent 2000 and end 2100, the first pass sends 48 bytes from
        // position 2000 and the second 52 from position 0.
        size_t at = c.sent % size;
        size_t run = std::min(static_cast<size_t>(f.end - c.sent), size - at);
        // Without MSG_NOSIGNAL a client that has gone away would raise SIGPIPE, which by default
        // ends the process; this way it is an error that costs only that client.
        ssize_t w = send(c.fd, f.stream.data() + at, run, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            close_client(c);
            return;
        }
        c.sent += static_cast<uint64_t>(w);
        // A short send means the kernel's buffer is full; the rest stays in the ring for a later
        // call.
        if (static_cast<size_t>(w) < run)
            return;
    }
}

}  // namespace

// Fills in the address for net_send_now and returns a new unbound socket that the caller must
// close, or -1 with err set.
int net_local_datagram(const std::string& address, net_local_address& to, orb_report& err)
{
    to = net_local_address{};
    to.addr.sun_family = AF_UNIX;
    const bool abstract = !address.empty() && address[0] == '@';
    // A lone '/' or '@' is refused, and so is a name that would leave no room for the closing NUL
    // of a path.
    if (address.size() < 2 || (address[0] != '/' && !abstract) ||
        address.size() >= sizeof to.addr.sun_path) {
        orb_fail(&err, NET_RESOLVE, "%s: not a local socket address", address.c_str());
        return -1;
    }
    // An abstract name is the bytes after a NUL in place of the '@', with no end of its own.
    std::memcpy(to.addr.sun_path, address.data(), address.size());
    if (abstract)
        to.addr.sun_path[0] = '\0';
    // A path counts its closing NUL, already there from the zeroing above: "/tmp/x" gives 7 bytes.
    // "@ab" gives 3, because a NUL counted after an abstract name would be part of it and name
    // another socket.
    to.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        system_error(err, errno);
    return fd;
}

// True only when the whole datagram was taken. A receiver that is absent or has a full queue gives
// false at once, without a wait.
bool net_send_now(int fd, const net_local_address& to, const void* bytes, size_t n)
{
    const ssize_t sent = sendto(fd, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to.addr), to.len);
    return sent == static_cast<ssize_t>(n);
}

bool net_listen(const std::string& host, int port, int backlog, net_listener& l, orb_report& err)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With a null host, AI_PASSIVE yields the wildcard address, so an empty host listens on all
    // interfaces.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (int e = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res); e != 0) {
        orb_fail(&err, NET_RESOLVE, "%s", gai_strerror(e));
        return false;
    }
    int fd = -1;
    int sys = EADDRNOTAVAIL;
    for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            sys = errno;
            continue;
        }
        int one = 1;
        // Lets a restarted server bind its port while connections of the previous run are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The first address that both binds and listens is kept; there is one listening socket
        // even when the host resolves to several addresses.
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, backlog) == 0)
            break;
        sys = errno;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd < 0) {
        system_error(err, sys);
        return false;
    }
    l.fd = fd;
    // Read back from the socket, because port 0 asks the kernel to choose one.
    l.port = bound_port(fd, l.v6);
    return true;
}

int net_connect(const std::string& host, const std::string& service, int timeout_ms, int wake_fd,
                orb_report& err, int rcvbuf)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
        orb_fail(&err, NET_RESOLVE, "%s", gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    int last_error = ECONNREFUSED;
    // Addresses are tried in the resolver's order, each with its own timeout_ms; if none connects,
    // the error of the last one is reported.
    for (const addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next)
        fd = connect_one(ai, timeout_ms, wake_fd, rcvbuf, last_error);
    freeaddrinfo(list);
    if (fd < 0)
        system_error(err, last_error);
    return fd;
}

// Returns the slot, by which the caller finds its revents after the poll, or -1 when the set is
// full.
int net_poll_add(net_pollset& p, int fd, short events)
{
    if (p.n == NET_POLL_MAX)
        return -1;
    p.fds[p.n] = {fd, events, 0};
    return p.n++;
}

int net_poll(net_pollset& p, int timeout_ms)
{
    // A poll that fails may leave revents unwritten. As an interrupted one is returned as 0, old
    // events would otherwise be served again.
    for (int i = 0; i < p.n; i++)
        p.fds[i].revents = 0;
    int rc = poll(p.fds, static_cast<nfds_t>(p.n), timeout_ms);
    if (rc < 0 && errno == EINTR)
        return 0;
    return rc;
}

void net_fanout_init(net_fanout& f, size_t queue, int clients)
{
    // Must come before the assign below, which would forget open descriptors without closing them.
    net_fanout_close(f);
    f.queue = queue;
    // Twice the queue, so that a put of up to one queue's worth never overwrites bytes a client
    // within its limit still has to get.
    f.stream.assign(2 * queue, 0);
    f.end = 0;
    f.clients.assign(static_cast<size_t>(clients), net_client{});
    f.slow = 0;
    f.refused = 0;
}

// Takes over fd in either case: it goes into a free slot or is closed and counted as refused.
bool net_fanout_add(net_fanout& f, int fd)
{
    for (net_client& c : f.clients) {
        if (c.fd < 0) {
            c.fd = fd;
            c.sent = f.end;
            // A new client gets nothing until net_fanout_unit is called, so its stream does not
            // begin in the middle of a unit.
            c.waiting = true;
            return true;
        }
    }
    close(fd);
    f.refused++;
    return false;
}

// To be called before the first net_fanout_put of a unit: waiting clients start at the present end
// and skip all that was put earlier.
void net_fanout_unit(net_fanout& f)
{
    for (net_client& c : f.clients) {
        if (c.fd >= 0 && c.waiting) {
            c.waiting = false;
            c.sent = f.end;
        }
    }
}

void net_fanout_put(net_fanout& f, const uint8_t* bytes, size_t k)
{
    // A client that would then have more than its queue's worth unsent is handed what
    // the kernel takes first (a batch may be more than one queue holds, and a client
    // that keeps up takes it at once); one that still would is never waited for: it is
    // disconnected and counted.
    for (net_client& c : f.clients) {
        // With a queue of 1000, end 5000, sent 4300 and k 400, 1100 bytes would be unsent, so a
        // send is tried. If the kernel takes 100, exactly 1000 remain and the client stays.
        if (c.fd < 0 || c.waiting || f.end + k - c.sent <= f.queue)
            continue;
        send_some(f, c);
        // send_some may have closed the client over a failed connection; the fd test keeps that
        // out of the slow count.
        if (c.fd >= 0 && f.end + k - c.sent > f.queue) {
            close_client(c);
            f.slow++;
        }
    }
    const size_t size = f.stream.size();
    size_t at = f.end % size;
    // The copy wraps at most once, so k must not exceed the ring. With a ring of 2000 and end
    // 5900, 300 bytes go as 100 at position 1900 and 200 at position 0.
    size_t first = std::min(k, size - at);
    std::memcpy(f.stream.data() + at, bytes, first);
    std::memcpy(f.stream.data(), bytes + first, k - first);
    f.end += k;
}

void net_fanout_send(net_fanout& f)
{
    for (net_client& c : f.clients)
        if (c.fd >= 0 && !c.waiting)
            send_some(f, c);
}

// Includes clients still waiting for a unit to start; net_fanout_active leaves them out.
int net_fanout_count(const net_fanout& f)
{
    int n = 0;
    for (const net_client& c : f.clients)
        n += c.fd >= 0;
    return n;
}

int net_fanout_active(const net_fanout& f)
{
    int n = 0;
    for (const net_client& c : f.clients)
        n += c.fd >= 0 && !c.waiting;
    return n;
}

// Run before net_poll, with the same set then given to net_fanout_serve. POLLOUT is asked for only
// with bytes unsent, as an idle socket is writable and would end each poll at once.
void net_fanout_watch(net_fanout& f, net_pollset& p)
{
    for (net_client& c : f.clients) {
        c.poll_index = -1;
        if (c.fd >= 0)
            c.poll_index = net_poll_add(
                p, c.fd, static_cast<short>(POLLIN | (net_fanout_unsent(f, c) != 0 ? POLLOUT : 0)));
    }
}

void net_fanout_serve(net_fanout& f, const net_pollset& p)
{
    for (net_client& c : f.clients) {
        // The fd comparison skips a slot that was closed and given to another connection since
        // net_fanout_watch, whose events are not its own.
        if (c.fd < 0 || c.poll_index < 0 || p.fds[c.poll_index].fd != c.fd)
            continue;
        const short ev = p.fds[c.poll_index].revents;
        if (ev & (POLLIN | POLLHUP | POLLERR)) {
            // What clients send is read and dropped: nothing here listens to them.
            uint8_t junk[4096];
            ssize_t r = recv(c.fd, junk, sizeof junk, MSG_DONTWAIT);
            // A read of 0 is the client's orderly close. Input beyond one buffer stays readable
            // and is dropped on later rounds.
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                close_client(c);
                continue;
            }
        }
        if ((ev & POLLOUT) && !c.waiting)
            send_some(f, c);
    }
}

// False means either that no connection could be accepted or that one was accepted and refused for
// want of a slot.
bool net_fanout_accept(net_fanout& f, int listener, int sndbuf)
{
    int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    if (sndbuf != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    return net_fanout_add(f, fd);
}

void net_fanout_drain(net_fanout& f, int ms)
{
    // One deadline for all clients together, taken in slot order, so a slow early one uses up the
    // time of those after it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (net_client& c : f.clients) {
        while (c.fd >= 0 && net_fanout_unsent(f, c) != 0 && std::chrono::steady_clock::now() < until) {
            pollfd p{c.fd, POLLOUT, 0};
            // Waits in steps of at most 50 ms so that the deadline is looked at again even when
            // the client takes nothing.
            if (poll(&p, 1, 50) < 0)
                break;
            send_some(f, c);
        }
    }
}

void net_fanout_close(net_fanout& f)
{
    for (net_client& c : f.clients)
        close_client(c);
}
