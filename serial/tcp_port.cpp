// The TCP kind of port: a KISS-over-TCP server reached as tcp:HOST:PORT, or a TNC behind
// a network serial bridge as tnc+tcp:HOST:PORT (the same transport; only com_kiss_only
// tells them apart). The byte stream is the port's line; no modem lines and no break.
#include "serial/port_internal.h"

#include <sys/socket.h>
#include <unistd.h>

#include "net/net.h"

namespace {

// Connects to the server that "tcp:HOST:PORT" or "tnc+tcp:HOST:PORT" names, waiting up
// to NET_CONNECT_TIMEOUT_MS for each of its addresses or until wake_fd (when not -1)
// becomes readable: the socket, or -1 with the reason in error.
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
    orb_report err;
    int fd = net_connect(host, service, NET_CONNECT_TIMEOUT_MS, wake_fd, err);
    if (fd < 0)
        error = label + ": " + err.message;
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
