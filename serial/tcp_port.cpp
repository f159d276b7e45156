// The TCP kind of port: a KISS-over-TCP server reached as tcp:HOST:PORT, or a TNC behind
// a network serial bridge as tnc+tcp:HOST:PORT (the same transport; only com_kiss_only
// tells them apart). The byte stream is the port's line; no modem lines and no break.
#include "serial/port_internal.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A server that does not answer is given up after this long rather than the system's
// two minutes, so that a wrong address is reported while the user still waits for it.
constexpr int CONNECT_TIMEOUT_MS = 5000;

// Connects one address; waits up to CONNECT_TIMEOUT_MS, or until wake_fd (when not
// -1) becomes readable. The socket, or -1 with the reason in error.
int connect_one(const addrinfo* ai, int& error, int wake_fd)
{
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    ai->ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
            close(fd);
            return -1;
        }
        pollfd pf[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
        int rc;
        do {
            rc = poll(pf, wake_fd >= 0 ? 2 : 1, CONNECT_TIMEOUT_MS);
        } while (rc < 0 && errno == EINTR);
        int so_error = ETIMEDOUT;
        socklen_t len = sizeof so_error;
        if (rc > 0 && (pf[0].revents & (POLLOUT | POLLERR | POLLHUP)))
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        else if (rc > 0)
            so_error = EINTR;  // woken: the port is being closed
        if (so_error != 0) {
            error = so_error;
            close(fd);
            return -1;
        }
    }
    // With no server on a loopback port of the ephemeral range, a connect can meet
    // itself (its own port chosen as the source): it would hear its own sends and never
    // the server. Taken as refused.
    sockaddr_storage self {}, far {};
    socklen_t self_len = sizeof self, far_len = sizeof far;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) == 0 &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&far), &far_len) == 0 &&
        self_len == far_len && std::memcmp(&self, &far, self_len) == 0) {
        error = ECONNREFUSED;
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // frames are small
    return fd;
}

// Connects to the server that "tcp:HOST:PORT" or "tnc+tcp:HOST:PORT" names: the
// socket, or -1 with the reason in error.
int tcp_connect(const std::string& name, std::string& error, int wake_fd)
{
    const std::string& label = name;
    const auto prefix_end = name.find("tcp:") + 4;
    const std::string host_port = name.substr(prefix_end);
    auto colon = host_port.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == host_port.size()) {
        error = label + ": expected " + name.substr(0, prefix_end) + "HOST:PORT";
        return -1;
    }
    std::string host = host_port.substr(0, colon);
    std::string service = host_port.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        error = label + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    int last_error = ECONNREFUSED;
    for (const addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next)
        fd = connect_one(ai, last_error, wake_fd);
    freeaddrinfo(list);
    if (fd < 0)
        error = label + ": " + std::strerror(last_error);
    return fd;
}

// Connects at configuration: 0 ok, -4 with the reason in error.
int tcp_open(com_port& p, const std::string& name, std::string& error)
{
    int fd = tcp_connect(name, error, -1);
    if (fd < 0)
        return -4;
    p.fd = fd;
    p.marks = false;
    p.has_icount = false;
    p.lines = nullptr;
    return 0;
}

// Connects again after the peer closed or went, under the port's descriptor number. A
// port being closed meanwhile (its wake descriptor) ends the wait for the connect.
int tcp_reopen(com_port& p)
{
    std::string error;
    int fd = tcp_connect(p.name, error, p.stop_fd);
    if (fd < 0)
        return -1;
    int rc = dup2(fd, p.fd);
    close(fd);
    return rc < 0 ? -1 : 0;
}

void tcp_setup(com_port&, int32_t, uint8_t) {}

void tcp_close(com_port& p)
{
    if (p.fd >= 0)
        close(p.fd);
    p.fd = -1;
}

// A peer that has gone never raises SIGPIPE: the failed send marks the link lost.
ssize_t tcp_write(int fd, const uint8_t* byte) { return send(fd, byte, 1, MSG_NOSIGNAL); }

void tcp_send(com_port& p, uint8_t byte) { com_send_byte(p, byte, tcp_write); }

int tcp_break(com_port&, int) { return 0; }

void tcp_dtr_rts(com_port&, int) {}

}  // namespace

const com_port_kind com_tcp_kind = {
    "tcp", tcp_open, tcp_setup, tcp_close, tcp_reopen, nullptr, tcp_send, tcp_break, tcp_dtr_rts,
};
