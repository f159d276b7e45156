// One loop waits in poll() on the signal pipe, the pty master or the server and its
// clients, until the next cycle of the pass is due or the next bytes may leave. What
// differs between the outputs (a file, a pseudo-terminal, a TCP server) is in a table of
// kinds, one row each; the loop calls the steps of its row. A piece of the stream goes
// to the far ends present when its first byte leaves; a far end that comes later starts
// with the next piece, so every far end gets whole frames.
#include "simulator/line.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "net/net.h"

namespace {

constexpr double PTY_LOOK_SECONDS = 0.1;    // how often a pty without a far end is looked at
constexpr double SETTLE_SECONDS = 0.5;      // from a far end's open to the first frame
constexpr double LINGER_SECONDS = 0.5;      // the line stays open after the last byte
constexpr size_t CLIENT_BACKLOG = 1 << 20;  // a client further behind than this is closed
constexpr int MAX_CLIENTS = 64;             // clients served at once; more are refused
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

struct line_state {
    const line_settings* l = nullptr;
    const sim_settings* s = nullptr;  // the first satellite: what all share (the stream kind)
    size_t satellites = 1;            // satellites on the line
    int out = -1;                  // file or pty master
    int out_index = -1;            // its place in the poll set, -1 when not in it
    std::string slave;
    bool peer = false;             // pty: a far end holds the slave open
    double peer_since = 0;
    double next_look = 0;
    int listener = -1;
    int listener_index = -1;
    int port = 0;
    net_fanout clients;            // tcp: the stream and the clients it goes to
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

// What putting bytes on the line did.
enum put_result {
    PUT_TAKEN,        // taken bytes left (all of them, or what the line took)
    PUT_AGAIN,        // the line takes no more now: wait until it can
    PUT_INTERRUPTED,  // a signal came first: try again in the next round
    PUT_PEER_GONE,    // the far end went away mid-piece; nothing was taken
    PUT_FAILED,       // the output cannot be written (message shown)
};

// One kind of output: how it is made, when the pass may go out on it, how bytes are put
// on it, what it waits for in poll() and how it ends. A null step does nothing.
struct line_output {
    bool echo_first;  // the TNC's answer to the start opens the stream (without VLSI)
    bool lingers;     // the line stays open a moment after the last byte
    int (*open)(line_state& st);    // 0, or 1 after a message
    int (*reopen)(line_state& st);  // --drop-every: closes and makes it again
    void (*look)(line_state& st, double now);  // before each round
    bool (*deliverable)(const line_state& st, double now);
    // A piece begins: whether a far end has it from its first byte.
    bool (*begin_piece)(line_state& st);
    put_result (*put)(line_state& st, const uint8_t* bytes, size_t n, size_t& taken);
    // A piece has gone: whether it reached a far end whole.
    bool (*reached)(const line_state& st, bool piece_reaches);
    double (*wake)(const line_state& st, double now, double wake);  // the next wake-up
    void (*watch)(line_state& st, net_pollset& set, bool blocked);
    void (*serve)(line_state& st, const net_pollset& set, double now, std::deque<sim_chunk>& queue);
    int (*close)(line_state& st, int rc);  // the run's status after the close
};

// A file or standard output.

int file_open(line_state& st)
{
    const line_settings& l = *st.l;
    st.out = l.output.empty() ? STDOUT_FILENO
                              : open(l.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return st.out < 0 ? fail(l.output) : 0;
}

bool always(const line_state&, double) { return true; }

bool from_first_byte(line_state&) { return true; }

// Writes to the file or the pty master.
put_result write_out(line_state& st, const uint8_t* bytes, size_t n, size_t& taken)
{
    ssize_t w = write(st.out, bytes, n);
    if (w < 0 && errno == EAGAIN)
        return PUT_AGAIN;
    if (w < 0 && errno == EINTR)
        return PUT_INTERRUPTED;
    if (w < 0)
        return PUT_FAILED;
    taken = static_cast<size_t>(w);
    return PUT_TAKEN;
}

put_result file_put(line_state& st, const uint8_t* bytes, size_t n, size_t& taken)
{
    put_result r = write_out(st, bytes, n, taken);
    if (r == PUT_FAILED)
        fail(st.l->output.empty() ? "standard output" : st.l->output);
    return r;
}

bool as_begun(const line_state&, bool piece_reaches) { return piece_reaches; }

void file_watch(line_state& st, net_pollset& set, bool blocked)
{
    if (blocked)
        net_poll_add(set, st.out, POLLOUT);
}

int file_close(line_state& st, int rc)
{
    if (st.out >= 0 && st.out != STDOUT_FILENO && close(st.out) != 0 && rc == 0)
        rc = fail(st.l->output);
    return rc;
}

// A pseudo-terminal with the TNC on its master side.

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

// The first pseudo-terminal: a VLSI stream needs no TNC start.
int pty_first(line_state& st)
{
    int rc = pty_open(st);
    if (st.s->vlsi)
        st.tnc.kiss = true;
    return rc;
}

// The new one is made before the old one closes, so it gets a new name.
int pty_reopen(line_state& st)
{
    int old = st.out;
    int rc = pty_open(st);
    if (old >= 0)
        close(old);
    return rc;
}

// Whether a far end holds the slave open (no hang-up on the master).
void pty_look(line_state& st, double now)
{
    if (st.peer || st.out < 0 || now < st.next_look)
        return;
    pollfd p{st.out, POLLIN, 0};
    poll(&p, 1, 0);
    if (!(p.revents & POLLHUP)) {
        st.peer = true;
        st.peer_since = now;
        st.tnc = tnc_state{};
        st.tnc.kiss = st.l->kiss_on || st.s->vlsi;
    }
    st.next_look = now + PTY_LOOK_SECONDS;
}

bool pty_deliverable(const line_state& st, double now)
{
    return st.peer && st.tnc.kiss && now >= st.peer_since + SETTLE_SECONDS;
}

bool pty_begin_piece(line_state& st) { return st.peer; }

put_result pty_put(line_state& st, const uint8_t* bytes, size_t n, size_t& taken)
{
    if (!st.peer) {
        taken = n;  // nobody listens: the bytes go nowhere
        return PUT_TAKEN;
    }
    put_result r = write_out(st, bytes, n, taken);
    if (r == PUT_FAILED) {
        st.peer = false;
        return PUT_PEER_GONE;
    }
    return r;
}

bool pty_reached(const line_state& st, bool piece_reaches) { return piece_reaches && st.peer; }

double pty_wake(const line_state& st, double now, double wake)
{
    if (!st.peer)
        wake = std::min(wake, st.next_look);
    if (st.peer && now < st.peer_since + SETTLE_SECONDS)
        wake = std::min(wake, st.peer_since + SETTLE_SECONDS);
    return wake;
}

void pty_watch(line_state& st, net_pollset& set, bool blocked)
{
    st.out_index = -1;
    if (st.peer && st.out >= 0)
        st.out_index = net_poll_add(set, st.out, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)));
}

// The far end's commands to the TNC, answered ahead of the pass; a hang-up.
void pty_serve(line_state& st, const net_pollset& set, double now, std::deque<sim_chunk>& queue)
{
    if (st.out_index < 0)
        return;
    short ev = net_poll_events(set, st.out_index);
    if (ev & POLLIN) {
        uint8_t in[512];
        ssize_t n = read(st.out, in, sizeof in);
        if (n > 0) {
            std::vector<uint8_t> echo = tnc_input(st.tnc, std::span(in, static_cast<size_t>(n)));
            if (!echo.empty())
                queue.push_front(sim_chunk{now, SIM_ECHO, echo, {}, 0, 0});
        }
    }
    if ((ev & (POLLHUP | POLLERR)) && !(ev & POLLIN)) {
        st.peer = false;
        st.next_look = now + PTY_LOOK_SECONDS;
    }
}

// The link goes before the master closes: once closed, the slave's number is free for
// the next program that asks for a pseudo-terminal, and a link still pointing at it
// would lead a far end to that program's terminal.
int pty_close(line_state& st, int rc)
{
    if (!st.l->link.empty())
        unlink(st.l->link.c_str());
    if (st.out >= 0)
        close(st.out);
    st.out = -1;
    st.peer = false;
    return rc;
}

// A KISS-over-TCP server: every piece goes to the clients present when it begins.

int tcp_open(line_state& st)
{
    const line_settings& l = *st.l;
    const int asked = st.port ? st.port : l.tcp_port;
    net_fanout_init(st.clients, CLIENT_BACKLOG, MAX_CLIENTS);
    net_listener listener;
    orb_report err;
    if (!net_listen(l.tcp_host, asked, 8, listener, err)) {
        if (err.status == NET_RESOLVE)
            std::fprintf(stderr, "orbsim: %s: %s\n", l.tcp_host.c_str(), err.message);
        else
            std::fprintf(stderr, "orbsim: tcp:%s:%d: %s\n", l.tcp_host.c_str(), asked, err.message);
        return 1;
    }
    st.listener = listener.fd;
    st.port = listener.port;
    if (listener.v6)
        std::printf("tcp:[%s]:%d\n", l.tcp_host.c_str(), st.port);
    else
        std::printf("tcp:%s:%d\n", l.tcp_host.c_str(), st.port);
    std::fflush(stdout);
    return 0;
}

void tcp_shut(line_state& st)
{
    net_fanout_close(st.clients);
    if (st.listener >= 0)
        close(st.listener);
    st.listener = -1;
}

int tcp_reopen(line_state& st)
{
    tcp_shut(st);
    return tcp_open(st);
}

bool tcp_deliverable(const line_state& st, double) { return net_fanout_count(st.clients) > 0; }

bool tcp_begin_piece(line_state& st)
{
    net_fanout_unit(st.clients);
    return true;
}

put_result tcp_put(line_state& st, const uint8_t* bytes, size_t n, size_t& taken)
{
    net_fanout_put(st.clients, bytes, n);
    net_fanout_send(st.clients);
    taken = n;
    return PUT_TAKEN;
}

bool tcp_reached(const line_state& st, bool) { return net_fanout_active(st.clients) > 0; }

void tcp_watch(line_state& st, net_pollset& set, bool)
{
    net_fanout_watch(st.clients, set);
    st.listener_index = st.listener >= 0 ? net_poll_add(set, st.listener, POLLIN) : -1;
}

// A software TNC in KISS mode takes no commands: what clients send is dropped.
void tcp_serve(line_state& st, const net_pollset& set, double, std::deque<sim_chunk>&)
{
    net_fanout_serve(st.clients, set);
    if (net_poll_events(set, st.listener_index) & POLLIN)
        net_fanout_accept(st.clients, st.listener);
}

// A client's part of the stream goes out before its socket is closed, for a short while.
int tcp_close(line_state& st, int rc)
{
    net_fanout_drain(st.clients, static_cast<int>(LINGER_SECONDS * 1000));
    tcp_shut(st);
    return rc;
}

// By line_kind.
const line_output OUTPUTS[] = {
    {true, false, file_open, nullptr, nullptr, always, from_first_byte, file_put, as_begun,
     nullptr, file_watch, nullptr, file_close},
    {false, true, pty_first, pty_reopen, pty_look, pty_deliverable, pty_begin_piece, pty_put,
     pty_reached, pty_wake, pty_watch, pty_serve, pty_close},
    {false, true, tcp_open, tcp_reopen, nullptr, tcp_deliverable, tcp_begin_piece, tcp_put,
     tcp_reached, nullptr, tcp_watch, tcp_serve, tcp_close},
};
static_assert(LINE_FILE == 0 && LINE_PTY == 1 && LINE_TCP == 2, "OUTPUTS is in line_kind order");

void log_piece(line_state& st, const sim_chunk& c)
{
    if (!st.log)
        return;
    // One satellite: "time channel value"; several: its configuration's name first.
    const char* name = st.s[c.sat].sat.config.c_str();
    for (const sim_sample& s : c.samples) {
        if (st.satellites > 1)
            std::fprintf(st.log, "%s %u %d %d\n", name, s.time, s.chan, s.value);
        else
            std::fprintf(st.log, "%u %d %d\n", s.time, s.chan, s.value);
    }
    std::fflush(st.log);
}

double real_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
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

int line_run(std::span<const sim_settings> sats, const line_settings& l, line_totals& totals)
{
    const sim_settings& s = sats.front();
    const line_output& kind = OUTPUTS[l.kind];
    line_state st;
    st.l = &l;
    st.s = &s;
    st.satellites = sats.size();
    st.tnc.kiss = l.kiss_on || l.kind != LINE_PTY || s.vlsi;
    int rc = 0;
    if (!l.log.empty()) {
        st.log = std::fopen(l.log.c_str(), "w");
        if (!st.log)
            return fail(l.log);
    }
    rc = kind.open(st);

    const double rate = static_cast<double>(l.baud) / BITS_PER_BYTE;  // bytes a second
    // The run's cycles: as many as the longest pass has (-1 when one has no end).
    int64_t cycles = 0;
    for (const sim_settings& one : sats)
        cycles = sim_cycles(one) < 0 || cycles < 0 ? -1 : std::max(cycles, sim_cycles(one));
    // On the real clock, the start of the pass is when the clock shows s.start (now, or
    // a while ago or ahead).
    const double t0 = now_seconds() - (l.real_clock ? real_seconds() - s.start : 0.0);
    int64_t next_cycle = 0;
    size_t next_sat = 0;           // the satellite whose cycle next_cycle is due next
    double next_drop = l.drop_every > 0 ? l.drop_every : -1;
    std::deque<sim_chunk> queue;
    sim_chunk piece;
    bool on_line = false;          // piece is being sent
    bool piece_reaches = false;    // some far end had it from its first byte
    size_t pos = 0;
    double piece_start = 0;
    double line_free = 0;          // when the line has carried what was sent
    double linger_until = -1;
    bool blocked = false;          // the output took no more; wait for POLLOUT
    net_pollset set;

    if (kind.echo_first && !s.vlsi) {
        piece = sim_chunk{0, SIM_ECHO, tnc_start_echo(), {}, 0, 0};
        queue.push_back(piece);
    }

    while (rc == 0) {
        double now = now_seconds() - t0;
        if (kind.look)
            kind.look(st, now);

        if (next_drop >= 0 && now >= next_drop) {
            on_line = false;
            pos = 0;
            queue.clear();
            if (kind.reopen)
                rc = kind.reopen(st);
            next_drop += l.drop_every;
            if (rc != 0)
                break;
        }

        // The cycles that are due: handed to the line while a far end takes them.
        bool pass_over = cycles >= 0 && next_cycle >= cycles;
        // Paced, the satellite's clock runs whether anyone listens or not; as fast as
        // possible, the pass waits for a far end.
        while (!pass_over && (l.fast ? queue.empty() && !on_line && kind.deliverable(st, now)
                                     : now >= sim_cycle_at(sats[next_sat], next_cycle))) {
            if (kind.deliverable(st, now))
                for (sim_chunk& c : sim_cycle(sats[next_sat], next_cycle)) {
                    c.sat = static_cast<int>(next_sat);
                    queue.push_back(std::move(c));
                }
            if (++next_sat == sats.size()) {
                next_sat = 0;
                next_cycle++;
            }
            pass_over = cycles >= 0 && next_cycle >= cycles;
        }

        // The line: start the next piece, send what its pace allows.
        if (!on_line && !queue.empty()) {
            piece = std::move(queue.front());
            queue.pop_front();
            on_line = true;
            pos = 0;
            piece_start = std::max(now, line_free);
            piece_reaches = kind.begin_piece(st);
        }
        if (on_line && !blocked) {
            size_t due = piece.bytes.size();
            if (!l.fast)
                due = std::min(due, static_cast<size_t>((now - piece_start) * rate) + 1);
            while (pos < due && rc == 0) {
                size_t n = due - pos;
                size_t taken = 0;
                put_result r = kind.put(st, piece.bytes.data() + pos, n, taken);
                if (r == PUT_AGAIN)
                    blocked = true;
                if (r == PUT_AGAIN || r == PUT_INTERRUPTED)
                    break;
                if (r == PUT_PEER_GONE) {
                    piece_reaches = false;
                    continue;
                }
                if (r == PUT_FAILED) {
                    rc = 1;
                    break;
                }
                pos += taken;
                totals.bytes += static_cast<int64_t>(n);
            }
            if (rc != 0)
                break;
            if (pos >= piece.bytes.size()) {
                on_line = false;
                line_free = piece_start + static_cast<double>(piece.bytes.size()) / rate;
                if (kind.reached(st, piece_reaches)) {
                    totals.pieces++;
                    totals.good_frames += piece.good_frames;
                    log_piece(st, piece);
                }
            }
        }

        // The end of the pass: the line stays open a moment for the far end.
        if (pass_over && !on_line && queue.empty()) {
            if (linger_until < 0)
                linger_until = kind.lingers ? std::max(now, line_free) + LINGER_SECONDS : now;
            if (now >= linger_until)
                break;
        }

        // Wait for the next thing to do.
        double wake = now + 1.0;
        if (!pass_over && !l.fast)
            wake = std::min(wake, sim_cycle_at(sats[next_sat], next_cycle));
        if (on_line && !blocked)
            wake = l.fast ? now
                          : std::min(wake, std::max(now + 0.005, piece_start + static_cast<double>(pos) / rate));
        if (!on_line && !queue.empty())
            wake = now;
        if (l.fast && !pass_over && queue.empty() && !on_line && kind.deliverable(st, now))
            wake = now;
        if (linger_until >= 0)
            wake = std::min(wake, linger_until);
        if (next_drop >= 0)
            wake = std::min(wake, next_drop);
        if (kind.wake)
            wake = kind.wake(st, now, wake);

        net_poll_clear(set);
        const int signals = net_poll_add(set, signal_pipe[0], POLLIN);
        kind.watch(st, set, blocked);
        int timeout = static_cast<int>(std::max(0.0, (wake - now) * 1000.0) + 0.999);
        if (net_poll(set, timeout) < 0)
            break;
        if (net_poll_events(set, signals) & POLLIN)
            break;  // SIGINT, SIGTERM or SIGHUP
        blocked = false;
        if (kind.serve)
            kind.serve(st, set, now, queue);
    }

    rc = kind.close(st, rc);
    if (st.log && std::fclose(st.log) != 0 && rc == 0)
        rc = fail(l.log);
    return rc;
}
