/*
 * Puts pseudo-terminals and loopback TCP sockets at the far end of the ports under test. The
 * terminal helpers set process-wide state (environment, working directory) and leave by _exit on
 * failure, so they belong in a forked child. The TCP helpers share one listening routine that
 * reports the bound port through its argument. Both waits measure against a steady-clock deadline,
 * so a change of the wall clock neither cuts them short nor stretches them.
 */
#include "ports.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/net.h"
#include "serial/serial.h"

int pty_for_com1()
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        _exit(97);
    // setenv copies the name, which matters because ptsname returns a buffer that a later call may
    // overwrite.
    setenv("COM1", ptsname(master), 1);
    return master;
}

void raw_port_in(const std::string& dir)
{
    if (chdir(dir.c_str()) != 0)
        _exit(99);
    unsetenv("COMIN");
    pty_for_com1();
    if (com_configure(0, 0, 7) != 0)
        _exit(98);
}

bool eventually(const std::function<bool()>& done)
{
    using namespace std::chrono_literals;
    auto end = std::chrono::steady_clock::now() + TEST_WAIT_BOUND;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string read_within(int fd, size_t want)
{
    using namespace std::chrono;
    auto end = steady_clock::now() + TEST_WAIT_BOUND;
    std::string got;
    while (got.size() < want) {
        auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, static_cast<int>(left)) <= 0)
            continue;  // a signal or the deadline: the loop looks at the time again
        // Testing POLLIN rather than POLLHUP lets bytes still queued at a hang-up be read before
        // the loop ends.
        if (!(pf.revents & POLLIN))
            break;     // hung up or closed
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);  // poll said there is something: no wait
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

namespace {

int listen_on(int& port)
{
    net_listener l;
    orb_report err;
    if (!net_listen("127.0.0.1", port, 4, l, err))
        return -1;
    // A request for port 0 comes back as the number the system chose; on failure port keeps its
    // old value.
    port = l.port;
    return l.fd;
}

}  // namespace

int free_loopback_port()
{
    int port = 0;
    int fd = listen_on(port);
    if (fd < 0)
        return 0;
    close(fd);
    return port;
}

int connect_loopback(int port, int rcvbuf)
{
    orb_report err;
    int fd = net_connect("127.0.0.1", std::to_string(port), NET_CONNECT_TIMEOUT_MS, -1, err, rcvbuf);
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

loopback_server::loopback_server(int on_port)
{
    int p = on_port;
    listener = listen_on(p);
    port = listener >= 0 ? p : 0;
}

loopback_server::~loopback_server() { stop(); }

bool loopback_server::accept_one(int ms)
{
    if (peer >= 0)
        close(peer);
    peer = -1;
    pollfd pf{listener, POLLIN, 0};
    if (listener < 0 || poll(&pf, 1, ms) != 1)
        return false;
    // poll has already reported a waiting connection, so the time limit ms is spent there and not
    // in accept4.
    peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return peer >= 0;
}

void loopback_server::stop()
{
    // The listener first, so that a client that reconnects as soon as its peer closes
    // is refused rather than queued on a listener about to go.
    if (listener >= 0)
        close(listener);
    if (peer >= 0)
        close(peer);
    peer = listener = -1;
}

bool loopback_server::listen_again()
{
    stop();
    int p = port;
    listener = listen_on(p);
    // stop() leaves port as it was, so the old number goes in as p; comparing it afterwards
    // confirms that address() still names this listener.
    return listener >= 0 && p == port;
}

bool point_link(const std::string& path, const std::string& target)
{
    std::string tmp = path + ".new";
    // A link left over from an earlier call would make symlink fail. The rename then replaces path
    // atomically, so a reader finds the old target or the new one, never a gap.
    unlink(tmp.c_str());
    return symlink(target.c_str(), tmp.c_str()) == 0 && rename(tmp.c_str(), path.c_str()) == 0;
}
