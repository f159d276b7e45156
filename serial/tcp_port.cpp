// The TCP kind of port: a KISS-over-TCP server reached as tcp:HOST:PORT. The byte
// stream is the port's line; there are no modem lines and no break.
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

int connect_one(const addrinfo* ai, int& error)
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
        pollfd pf{fd, POLLOUT, 0};
        int rc;
        do {
            rc = poll(&pf, 1, CONNECT_TIMEOUT_MS);
        } while (rc < 0 && errno == EINTR);
        int so_error = ETIMEDOUT;
        socklen_t len = sizeof so_error;
        if (rc > 0)
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        if (so_error != 0) {
            error = so_error;
            close(fd);
            return -1;
        }
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // frames are small
    return fd;
}

// Connects to the server that "tcp:HOST:PORT" names: 0 ok, -4 with the reason in error.
int tcp_open(com_port& p, const std::string& name, std::string& error)
{
    const std::string& label = name;
    const std::string host_port = name.substr(4);
    auto colon = host_port.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == host_port.size()) {
        error = label + ": " + "expected tcp:HOST:PORT";
        return -4;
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
        return -4;
    }
    int fd = -1;
    int last_error = ECONNREFUSED;
    for (const addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next)
        fd = connect_one(ai, last_error);
    freeaddrinfo(list);
    if (fd < 0) {
        error = label + ": " + std::strerror(last_error);
        return -4;
    }
    p.fd = fd;
    p.marks = false;
    p.has_icount = false;
    p.lines = nullptr;
    return 0;
}

void tcp_setup(com_port&, int16_t, uint8_t) {}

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
    "tcp", tcp_open, tcp_setup, tcp_close, nullptr, tcp_send, tcp_break, tcp_dtr_rts,
};
