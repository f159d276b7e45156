// One loop waits in poll() on the signal pipe, the pty master or the server and its
// clients, until the next cycle of the pass is due or the next bytes may leave. A piece
// of the stream goes to the far ends present when its first byte leaves; a far end that
// comes later starts with the next piece, so every far end gets whole frames.
#include "simulator/line.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double PTY_LOOK_SECONDS = 0.1;    // how often a pty without a far end is looked at
constexpr double SETTLE_SECONDS = 0.5;      // from a far end's open to the first frame
constexpr double LINGER_SECONDS = 0.5;      // the line stays open after the last byte
constexpr size_t CLIENT_BACKLOG = 1 << 20;  // a client further behind than this is closed
constexpr int BITS_PER_BYTE = 10;           // start bit, 8 data bits, stop bit

int signal_pipe[2] = {-1, -1};

void on_signal(int)
{
    char c = 1;
    ssize_t n = write(signal_pipe[1], &c, 1);
    (void)n;
}

double now_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct tcp_client {
    int fd = -1;
    std::vector<uint8_t> backlog;  // bytes the socket has not taken yet
    bool in_piece = false;         // present when the piece on the line began
};

struct line_state {
    const line_settings* l = nullptr;
    int out = -1;                  // file or pty master
    std::string slave;
    bool peer = false;             // pty: a far end holds the slave open
    double peer_since = 0;
    double next_look = 0;
    int listener = -1;
    int port = 0;
    std::vector<tcp_client> clients;
    tnc_state tnc;
    FILE* log = nullptr;
};

int fail(const std::string& what)
{
    std::fprintf(stderr, "orbsim: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

int link_to(const line_settings& l, const std::string& slave)
{
    if (l.link.empty())
        return 0;
    struct stat st;
    if (lstat(l.link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "orbsim: %s: exists and is not a symbolic link\n", l.link.c_str());
        return 1;
    }
    std::string tmp = l.link + ".orbsim-new";
    unlink(tmp.c_str());
    if (symlink(slave.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), l.link.c_str()) != 0)
        return fail(l.link);
    return 0;
}

// A new pseudo-terminal, its slave set raw (no echo of what the pass sends, no line
// editing) before any far end opens it.
int pty_open(line_state& st)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0)
        return fail("pseudo-terminal");
    const char* name = ptsname(m);
    if (!name)
        return fail("pseudo-terminal");
    st.slave = name;
    int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s >= 0) {
        termios t;
        if (tcgetattr(s, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(s, TCSANOW, &t);
        }
        close(s);
    }
    st.out = m;
    st.peer = false;
    st.next_look = 0;
    st.tnc = tnc_state{};
    st.tnc.kiss = st.l->kiss_on;
    if (link_to(*st.l, st.slave) != 0)
        return 1;
    std::printf("%s\n", st.slave.c_str());
    std::fflush(stdout);
    return 0;
}

void pty_close(line_state& st)
{
    if (st.out >= 0)
        close(st.out);
    st.out = -1;
    st.peer = false;
}

int tcp_open(line_state& st)
{
    const line_settings& l = *st.l;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    std::string port = std::to_string(st.port ? st.port : l.tcp_port);
    int rc = getaddrinfo(l.tcp_host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        std::fprintf(stderr, "orbsim: %s: %s\n", l.tcp_host.c_str(), gai_strerror(rc));
        return 1;
    }
    int fd = socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, res->ai_addr, res->ai_addrlen) != 0 || listen(fd, 8) != 0) {
        freeaddrinfo(res);
        if (fd >= 0)
            close(fd);
        return fail("tcp:" + l.tcp_host + ":" + port);
    }
    bool v6 = res->ai_family == AF_INET6;
    freeaddrinfo(res);
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    st.port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    st.listener = fd;
    if (v6)
        std::printf("tcp:[%s]:%d\n", l.tcp_host.c_str(), st.port);
    else
        std::printf("tcp:%s:%d\n", l.tcp_host.c_str(), st.port);
    std::fflush(stdout);
    return 0;
}

void tcp_close(line_state& st)
{
    for (tcp_client& c : st.clients)
        close(c.fd);
    st.clients.clear();
    if (st.listener >= 0)
        close(st.listener);
    st.listener = -1;
}

// Hands what a client's socket takes of its backlog; false when the client is gone.
bool client_flush(tcp_client& c)
{
    while (!c.backlog.empty()) {
        ssize_t n = send(c.fd, c.backlog.data(), c.backlog.size(), MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.backlog.erase(c.backlog.begin(), c.backlog.begin() + n);
    }
    return true;
}

// Whether the pass's pieces may go out now (the echo of the TNC goes whenever a far
// end is there).
bool deliverable(const line_state& st, double now)
{
    switch (st.l->kind) {
    case LINE_FILE: return true;
    case LINE_PTY: return st.peer && st.tnc.kiss && now >= st.peer_since + SETTLE_SECONDS;
    case LINE_TCP: return !st.clients.empty();
    }
    return false;
}

void log_piece(line_state& st, const sim_chunk& c)
{
    if (!st.log)
        return;
    for (const sim_sample& s : c.samples)
        std::fprintf(st.log, "%u %d %d\n", s.time, s.chan, s.value);
    std::fflush(st.log);
}

}  // namespace

void line_signals()
{
    if (pipe(signal_pipe) == 0) {
        fcntl(signal_pipe[0], F_SETFL, O_NONBLOCK);
        fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    }
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed terminal session ends the pass as cleanly: its link must not be left behind.
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int line_run(const sim_settings& s, const line_settings& l, line_totals& totals)
{
    line_state st;
    st.l = &l;
    st.tnc.kiss = l.kiss_on || l.kind != LINE_PTY || s.vlsi;
    int rc = 0;
    if (!l.log.empty()) {
        st.log = std::fopen(l.log.c_str(), "w");
        if (!st.log)
            return fail(l.log);
    }
    if (l.kind == LINE_FILE) {
        st.out = l.output.empty() ? STDOUT_FILENO
                                  : open(l.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (st.out < 0)
            rc = fail(l.output);
    } else if (l.kind == LINE_PTY) {
        rc = pty_open(st);
        if (s.vlsi)
            st.tnc.kiss = true;
    } else {
        rc = tcp_open(st);
    }

    const double rate = static_cast<double>(l.baud) / BITS_PER_BYTE;  // bytes a second
    const int64_t cycles = sim_cycles(s);
    const double t0 = now_seconds();
    int64_t next_cycle = 0;
    double next_drop = l.drop_every > 0 ? l.drop_every : -1;
    std::deque<sim_chunk> queue;
    sim_chunk piece;
    bool on_line = false;          // piece is being sent
    bool piece_reaches = false;    // some far end had it from its first byte
    size_t pos = 0;
    double piece_start = 0;
    double line_free = 0;          // when the line has carried what was sent
    double linger_until = -1;
    bool blocked = false;          // the pty took no more; wait for POLLOUT

    if (l.kind == LINE_FILE && !s.vlsi) {
        piece = sim_chunk{0, SIM_ECHO, tnc_start_echo(), {}, 0};
        queue.push_back(piece);
    }

    while (rc == 0) {
        double now = now_seconds() - t0;

        if (l.kind == LINE_PTY && !st.peer && st.out >= 0 && now >= st.next_look) {
            pollfd p{st.out, POLLIN, 0};
            poll(&p, 1, 0);
            if (!(p.revents & POLLHUP)) {
                st.peer = true;
                st.peer_since = now;
                st.tnc = tnc_state{};
                st.tnc.kiss = l.kiss_on || s.vlsi;
            }
            st.next_look = now + PTY_LOOK_SECONDS;
        }

        if (next_drop >= 0 && now >= next_drop) {
            on_line = false;
            pos = 0;
            queue.clear();
            if (l.kind == LINE_PTY) {
                // The new one is made before the old one closes, so it gets a new name.
                int old = st.out;
                rc = pty_open(st);
                if (old >= 0)
                    close(old);
            } else if (l.kind == LINE_TCP) {
                tcp_close(st);
                rc = tcp_open(st);
            }
            next_drop += l.drop_every;
            if (rc != 0)
                break;
        }

        // The cycles that are due: handed to the line while a far end takes them.
        bool pass_over = cycles >= 0 && next_cycle >= cycles;
        // Paced, the satellite's clock runs whether anyone listens or not; as fast as
        // possible, the pass waits for a far end.
        while (!pass_over && (l.fast ? queue.empty() && !on_line && deliverable(st, now)
                                     : now >= static_cast<double>(next_cycle) * s.interval)) {
            if (deliverable(st, now))
                for (sim_chunk& c : sim_cycle(s, next_cycle))
                    queue.push_back(std::move(c));
            next_cycle++;
            pass_over = cycles >= 0 && next_cycle >= cycles;
        }

        // The line: start the next piece, send what its pace allows.
        if (!on_line && !queue.empty()) {
            piece = std::move(queue.front());
            queue.pop_front();
            on_line = true;
            pos = 0;
            piece_start = std::max(now, line_free);
            piece_reaches = l.kind != LINE_PTY || st.peer;
            for (tcp_client& c : st.clients) {
                c.in_piece = true;
                piece_reaches = true;
            }
        }
        if (on_line && !blocked) {
            size_t due = piece.bytes.size();
            if (!l.fast)
                due = std::min(due, static_cast<size_t>((now - piece_start) * rate) + 1);
            while (pos < due) {
                const uint8_t* b = piece.bytes.data() + pos;
                size_t n = due - pos;
                if (l.kind == LINE_TCP) {
                    for (size_t k = 0; k < st.clients.size(); k++) {
                        tcp_client& c = st.clients[k];
                        if (!c.in_piece)
                            continue;
                        c.backlog.insert(c.backlog.end(), b, b + n);
                        if (!client_flush(c) || c.backlog.size() > CLIENT_BACKLOG) {
                            close(c.fd);
                            st.clients.erase(st.clients.begin() + static_cast<long>(k));
                            k--;
                        }
                    }
                    pos += n;
                } else if (l.kind == LINE_PTY && !st.peer) {
                    pos += n;  // nobody listens: the bytes go nowhere
                } else {
                    ssize_t w = write(st.out, b, n);
                    if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                        blocked = errno == EAGAIN;
                        break;
                    }
                    if (w < 0 && l.kind == LINE_PTY) {
                        st.peer = false;  // the far end went away mid-piece
                        piece_reaches = false;
                        continue;
                    }
                    if (w < 0) {
                        rc = fail(l.output.empty() ? "standard output" : l.output);
                        break;
                    }
                    pos += static_cast<size_t>(w);
                }
                totals.bytes += static_cast<int64_t>(n);
            }
            if (rc != 0)
                break;
            if (pos >= piece.bytes.size()) {
                on_line = false;
                line_free = piece_start + static_cast<double>(piece.bytes.size()) / rate;
                bool reached = piece_reaches && (l.kind != LINE_PTY || st.peer);
                if (l.kind == LINE_TCP) {
                    reached = false;
                    for (tcp_client& c : st.clients)
                        reached = reached || c.in_piece;
                }
                if (reached) {
                    totals.pieces++;
                    totals.good_frames += piece.good_frames;
                    log_piece(st, piece);
                }
            }
        }

        // The end of the pass: the line stays open a moment for the far end.
        if (pass_over && !on_line && queue.empty()) {
            if (linger_until < 0)
                linger_until = l.kind == LINE_FILE ? now : std::max(now, line_free) + LINGER_SECONDS;
            if (now >= linger_until)
                break;
        }

        // Wait for the next thing to do.
        double wake = now + 1.0;
        if (!pass_over && !l.fast)
            wake = std::min(wake, static_cast<double>(next_cycle) * s.interval);
        if (on_line && !blocked)
            wake = l.fast ? now
                          : std::min(wake, std::max(now + 0.005, piece_start + static_cast<double>(pos) / rate));
        if (!on_line && !queue.empty())
            wake = now;
        if (l.fast && !pass_over && queue.empty() && !on_line && deliverable(st, now))
            wake = now;
        if (linger_until >= 0)
            wake = std::min(wake, linger_until);
        if (next_drop >= 0)
            wake = std::min(wake, next_drop);
        if (l.kind == LINE_PTY && !st.peer)
            wake = std::min(wake, st.next_look);
        if (l.kind == LINE_PTY && st.peer && now < st.peer_since + SETTLE_SECONDS)
            wake = std::min(wake, st.peer_since + SETTLE_SECONDS);

        std::vector<pollfd> fds;
        fds.push_back({signal_pipe[0], POLLIN, 0});
        if (l.kind == LINE_PTY && st.peer && st.out >= 0)
            fds.push_back({st.out, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0});
        if (l.kind == LINE_FILE && blocked)
            fds.push_back({st.out, POLLOUT, 0});
        size_t first_client = fds.size();
        if (l.kind == LINE_TCP) {
            for (tcp_client& c : st.clients)
                fds.push_back({c.fd, static_cast<short>(POLLIN | (c.backlog.empty() ? 0 : POLLOUT)), 0});
            if (st.listener >= 0)
                fds.push_back({st.listener, POLLIN, 0});
        }
        int timeout = static_cast<int>(std::max(0.0, (wake - now) * 1000.0) + 0.999);
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            break;  // SIGINT, SIGTERM or SIGHUP
        blocked = false;

        if (l.kind == LINE_PTY && fds.size() > 1) {
            short ev = fds[1].revents;
            if (ev & POLLIN) {
                uint8_t in[512];
                ssize_t n = read(st.out, in, sizeof in);
                if (n > 0) {
                    std::vector<uint8_t> echo = tnc_input(st.tnc, std::span(in, static_cast<size_t>(n)));
                    if (!echo.empty())
                        queue.push_front(sim_chunk{now, SIM_ECHO, echo, {}, 0});
                }
            }
            if ((ev & (POLLHUP | POLLERR)) && !(ev & POLLIN)) {
                st.peer = false;
                st.next_look = now + PTY_LOOK_SECONDS;
            }
        }
        if (l.kind == LINE_TCP) {
            for (size_t k = 0, f = first_client; k < st.clients.size(); f++) {
                tcp_client& c = st.clients[k];
                bool gone = fds[f].revents & (POLLERR | POLLHUP);
                if (fds[f].revents & POLLIN) {
                    uint8_t in[512];  // a software TNC in KISS mode takes no commands
                    ssize_t n = recv(c.fd, in, sizeof in, 0);
                    gone = gone || n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
                }
                if (!gone && (fds[f].revents & POLLOUT))
                    gone = !client_flush(c);
                if (gone) {
                    close(c.fd);
                    st.clients.erase(st.clients.begin() + static_cast<long>(k));
                } else {
                    k++;
                }
            }
            if (st.listener >= 0 && (fds.back().revents & POLLIN)) {
                int fd = accept4(st.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0)
                    st.clients.push_back({fd, {}, false});
            }
        }
    }

    // A client's backlog goes out before its socket is closed, for a short while.
    double flush_until = now_seconds() + LINGER_SECONDS;
    for (tcp_client& c : st.clients) {
        while (!c.backlog.empty() && now_seconds() < flush_until) {
            pollfd p{c.fd, POLLOUT, 0};
            if (poll(&p, 1, 50) < 0 || !client_flush(c))
                break;
        }
    }
    if (l.kind == LINE_PTY) {
        pty_close(st);
        if (!l.link.empty())
            unlink(l.link.c_str());
    } else if (l.kind == LINE_TCP) {
        tcp_close(st);
    } else if (st.out >= 0 && st.out != STDOUT_FILENO) {
        if (close(st.out) != 0 && rc == 0)
            rc = fail(l.output);
    }
    if (st.log && std::fclose(st.log) != 0 && rc == 0)
        rc = fail(l.log);
    return rc;
}
