// The network room: a listening socket, a connect with a timeout, a small poll set, and
// one fan-out of a byte stream to TCP clients with one rule for a slow client (it is
// dropped, never waited for). The TCP port of the driver, the station's KISS server,
// orbsim's server and the test support use it. Nothing here prints or ends the process:
// a failure comes back as an orb_report for the caller to show. What the bytes mean (KISS
// frames, pieces of a pass) is the caller's.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/orb_report.h"

// A server that does not answer is given up after this long rather than the system's
// two minutes, so that a wrong address is reported while the user still waits for it.
constexpr int NET_CONNECT_TIMEOUT_MS = 5000;

// The status of a failed call's report: the name could not be resolved (the message is
// the resolver's), or a system call failed (the message is the system's reason).
constexpr int NET_RESOLVE = 1;
constexpr int NET_SYSTEM = 2;

// A listening socket.
struct net_listener {
    int fd = -1;
    int port = 0;     // the port it listens on (the system's choice when 0 was asked)
    bool v6 = false;  // on an IPv6 address
};

// Listens on host (a name or address; empty: every address) and port (0: the system's
// choice) with SO_REUSEADDR, non-blocking, close-on-exec: each address the name resolves
// to is tried in turn. true with l set, or false with err set (nothing left open).
bool net_listen(const std::string& host, int port, int backlog, net_listener& l, orb_report& err);

// Connects to host:service, each address in turn, waiting up to timeout_ms for each, or
// until wake_fd (when not -1) becomes readable (the wait given up: EINTR). A connect that
// meets itself (a loopback port without a server, taken as its own source port) counts
// as refused. The socket (non-blocking, close-on-exec, TCP_NODELAY), or -1 with err set.
// rcvbuf, when not 0, is the receive buffer set before connecting.
int net_connect(const std::string& host, const std::string& service, int timeout_ms, int wake_fd,
                orb_report& err, int rcvbuf = 0);

// A local datagram address: a path, or an abstract name (written "@name").
struct net_local_address {
    sockaddr_un addr{};
    socklen_t len = 0;
};
// Opens an unbound local datagram socket (non-blocking, close-on-exec) for sending to
// address ("/path" or "@name"); to gets the address. The socket, or -1 with err set
// (an address of another form or too long: status NET_RESOLVE).
int net_local_datagram(const std::string& address, net_local_address& to, orb_report& err);
// Sends one datagram to `to` without waiting: true when it went, false when it could not
// go now (the receiver's queue full, nobody bound there, any other failure); it is then
// not sent at all. Never raises SIGPIPE.
bool net_send_now(int fd, const net_local_address& to, const void* bytes, size_t n);

// A small set of descriptors for one poll(): added in order, looked at by index. Room for
// the largest fan-out (orbsim's 64 clients) and a few descriptors of the caller's own.
constexpr int NET_POLL_MAX = 72;
struct net_pollset {
    pollfd fds[NET_POLL_MAX];
    int n = 0;
};
// Empties the set.
inline void net_poll_clear(net_pollset& p) { p.n = 0; }
// Adds fd with events; its index in the set (-1 when the set is full: not added).
int net_poll_add(net_pollset& p, int fd, short events);
// Waits up to timeout_ms (-1: no bound) for an event of the set. The number of ready
// descriptors, 0 at the timeout or when a signal cut the wait, -1 on any other failure
// (errno set). Every revents is cleared first.
int net_poll(net_pollset& p, int timeout_ms);
// The events that came on the descriptor at index i (0 for -1).
inline short net_poll_events(const net_pollset& p, int i) { return i >= 0 ? p.fds[i].revents : 0; }

// One client of a fan-out: its socket and where it stands in the stream.
struct net_client {
    int fd = -1;
    uint64_t sent = 0;     // stream bytes handed to its socket (for ever)
    bool waiting = false;  // joined during a unit: starts with the next one
    int poll_index = -1;   // its place in the poll set of net_fanout_watch
};

// A byte stream sent to every client, each at its own place. The stream is kept once
// for all; a client's part not yet sent is never more than queue bytes. The rule for a
// slow client: when a put would take it past queue, it is first handed what its socket
// takes, and if that is not enough it is disconnected and counted, never waited for.
struct net_fanout {
    size_t queue = 0;
    std::vector<uint8_t> stream;  // 2 * queue bytes: no client's part is overwritten
    uint64_t end = 0;             // stream bytes put (for ever)
    std::vector<net_client> clients;
    uint64_t slow = 0;            // clients disconnected because they fell queue behind
    uint64_t refused = 0;         // connections refused with every place taken
};

// Sets f up for at most clients clients and queue bytes each, with nothing sent yet.
void net_fanout_init(net_fanout& f, size_t queue, int clients);
// Takes a connected socket as a client, which starts at the next unit (net_fanout_unit);
// with every place taken it is closed and counted. false when refused.
bool net_fanout_add(net_fanout& f, int fd);
// A unit of the stream (a frame, a piece) begins: waiting clients start here, so that
// every client gets whole units.
void net_fanout_unit(net_fanout& f);
// Appends k bytes (k <= queue) for every client that is not waiting, by the slow rule.
void net_fanout_put(net_fanout& f, const uint8_t* bytes, size_t k);
// Hands each client's socket what it takes of its part, without waiting; a client
// whose connection failed is closed.
void net_fanout_send(net_fanout& f);
// Bytes of the stream not yet handed to c's socket.
inline uint64_t net_fanout_unsent(const net_fanout& f, const net_client& c)
{
    return c.waiting ? 0 : f.end - c.sent;
}
// Clients connected, and those of them that are not waiting.
int net_fanout_count(const net_fanout& f);
int net_fanout_active(const net_fanout& f);
// Adds every client to p: POLLIN, and POLLOUT while it has bytes unsent.
void net_fanout_watch(net_fanout& f, net_pollset& p);
// After net_poll on a set filled by net_fanout_watch: reads and drops what clients sent
// (they are not listened to), closes those that hung up or failed, and sends to those
// that can take more.
void net_fanout_serve(net_fanout& f, const net_pollset& p);
// Accepts one waiting connection on the listener (non-blocking, close-on-exec) as a
// client; sndbuf, when not 0, is its socket's send buffer. false when none was taken.
bool net_fanout_accept(net_fanout& f, int listener, int sndbuf = 0);
// Sends what each client has unsent until it is all gone or ms milliseconds passed,
// waiting in poll(); for the end of a run, before net_fanout_close.
void net_fanout_drain(net_fanout& f, int ms);
// Closes every client.
void net_fanout_close(net_fanout& f);
