// Test support for the serial ports: a pseudo-terminal that a port's environment name
// stands for, a raw-playback port in a directory, a loopback TCP server, and bounded
// waits for what a port's receive thread makes true and for bytes on a descriptor.
// Nothing here blocks for ever.
#pragma once

#include <chrono>
#include <functional>
#include <string>

// Opens a pseudo-terminal and names its slave in COM1; the master stays open in this
// process and is returned. A child that cannot have one ends with status 97.
int pty_for_com1();
// For a child: makes dir the working directory and sets up port 0 for raw playback
// (COMIN unset, so comin and comout in dir; COM1 a pseudo-terminal). Ends the child
// with status 99 when it cannot enter dir, 98 when the port cannot be set up.
void raw_port_in(const std::string& dir);
// The bound of the waits below: generous, for a loaded machine and the sanitizers; a
// wait that comes true returns at once, so only a failing case waits it out.
constexpr std::chrono::seconds TEST_WAIT_BOUND{10};
// Whether done() became true within TEST_WAIT_BOUND (looked at every millisecond).
bool eventually(const std::function<bool()>& done);
// Reads from fd until want bytes came or TEST_WAIT_BOUND passed, waiting in poll() and
// reading only what is there, so a blocking descriptor never blocks; what came, which
// may be less than want (or more, when the last read brought more).
std::string read_within(int fd, size_t want);

// A listening TCP socket on 127.0.0.1 (SO_REUSEADDR) on a port of the system's choosing,
// or on the port given; the far end of tcp: ports. Closes what it holds when it goes.
struct loopback_server {
    int listener = -1;
    int peer = -1;    // the connection taken by accept_one
    int port = 0;     // 0 when the socket could not be made
    explicit loopback_server(int on_port = 0);
    ~loopback_server();
    loopback_server(const loopback_server&) = delete;
    loopback_server& operator=(const loopback_server&) = delete;
    std::string address() const { return "tcp:127.0.0.1:" + std::to_string(port); }
    // Takes one connection within ms milliseconds (the earlier peer is closed first).
    bool accept_one(int ms = static_cast<int>(TEST_WAIT_BOUND.count() * 1000));
    // Closes the peer and the listener: connects are refused until listen_again.
    void stop();
    // Listens on the same port again; false when it cannot.
    bool listen_again();
};
// A TCP port on 127.0.0.1 that was free a moment ago (taken, read back and let go), for
// a server the test starts itself; 0 when none could be had.
int free_loopback_port();
// Connects to 127.0.0.1:port, with a receive buffer of rcvbuf bytes when it is not 0;
// the descriptor (blocking), or -1.
int connect_loopback(int port, int rcvbuf = 0);
// Points the symbolic link path at target in one step (a new link renamed over it).
bool point_link(const std::string& path, const std::string& target);
