// The driver's operations on the two ports: configuration, the reading side of the
// receive rings, sending, the modem-line effects, raw playback and Ctrl-C. The receive
// threads live in receive.cpp, the backends in tty_port.cpp and tcp_port.cpp.
#include "serial/port_internal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

com_port com_ports[2];
std::atomic<uint16_t> com_overrun_errors{0};
std::atomic<uint16_t> com_parity_errors{0};
std::atomic<uint16_t> com_framing_errors{0};
std::atomic<uint16_t> com_ring_overflows{0};

namespace {

std::atomic<int> hw_handshake{0};
std::atomic<int> flow_state{1};

// Raw playback streams, driver-wide; opened by com_configure with baud 0 and never
// closed by the driver (the program's exit closes them).
FILE* comin = nullptr;
bool comin_ended = false;
FILE* comout = nullptr;

// Written by the receive threads and the Ctrl-C handler, read by the main loops.
// Made before the first thread or handler exists and never closed.
int wakeup_fd = -1;

std::atomic<int> ctrl_c_seen{0};
void (*ctrl_c_hook)() = nullptr;
struct sigaction saved_sigint {};
bool sigint_ours = false;

const com_line_control* line_override = nullptr;
char open_error[512] = "";

bool valid_port(int port) { return port == 0 || port == 1; }

void set_open_error(const std::string& text)
{
    std::snprintf(open_error, sizeof open_error, "%s", text.c_str());
}

void lines_dtr_rts(com_port& p, int on)
{
    if (p.lines && p.fd >= 0)
        p.lines->set_dtr_rts(p.fd, on);
}

// Sleeps for a few milliseconds without spinning; Ctrl-C is served meanwhile.
void short_wait(int fd, short events, int ms)
{
    pollfd pf{fd, events, 0};
    poll(&pf, fd >= 0 ? 1 : 0, ms);
    com_poll_ctrl_c();
}

// A program that ends through exit() with a port still open: stop the receive threads
// before the driver's state goes, and remove our lock files.
void close_all_at_exit()
{
    for (int port = 0; port < 2; ++port)
        if (com_ports[port].open || com_ports[port].fd >= 0)
            com_close(port);
}

void install_ctrl_c()
{
    struct sigaction sa {};
    sa.sa_handler = com_ctrl_c;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (!sigint_ours) {
        sigaction(SIGINT, &sa, &saved_sigint);
        sigint_ours = true;
    } else {
        sigaction(SIGINT, &sa, nullptr);
    }
}

// Puts back the SIGINT handling found by the first com_open: the program's own.
void restore_ctrl_c()
{
    if (!sigint_ours)
        return;
    sigaction(SIGINT, &saved_sigint, nullptr);
    sigint_ours = false;
}

void ignore_sigint()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

// Stops the receive thread and frees the ring; the device stays as it is.
void stop_reception(com_port& p)
{
    com_rx_stop(p);
    p.ring.data.reset();
    p.ring.in.store(0, std::memory_order_relaxed);
    p.ring.out.store(0, std::memory_order_relaxed);
    p.open = false;
}

// Lets go of the device or connection: ends a break, removes our lock.
void release_device(com_port& p)
{
    if (p.backend == com_backend::device) {
        if (p.in_break && p.lines && p.fd >= 0)
            p.lines->set_break(p.fd, 0);
        com_tty_close(p);
    } else if (p.backend == com_backend::tcp && p.fd >= 0) {
        close(p.fd);
    }
    p.in_break = false;
    p.fd = -1;
    p.backend = com_backend::none;
    p.lines = nullptr;
    p.link_lost.store(0, std::memory_order_relaxed);
}

// Backslashes in a path from the environment are separators.
std::string env_path(const char* value)
{
    std::string path = value;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

void open_raw_streams()
{
    if (!comin) {
        const char* name = std::getenv("COMIN");
        comin = std::fopen(name ? env_path(name).c_str() : "comin", "rb");
        comin_ended = false;
    }
    if (!comout)
        comout = std::fopen("comout", "ab");
}

}  // namespace

void com_signal_wakeup()
{
    if (wakeup_fd < 0)
        return;
    uint64_t one = 1;
    ssize_t n = write(wakeup_fd, &one, sizeof one);
    (void)n;  // a full counter already wakes the reader
}

int com_wakeup_fd() { return wakeup_fd; }

void com_wakeup_clear()
{
    if (wakeup_fd < 0)
        return;
    uint64_t value;
    ssize_t n = read(wakeup_fd, &value, sizeof value);
    (void)n;  // EAGAIN: nothing was signalled
}

uint8_t com_bios_init_byte(int16_t baud, int settings)
{
    uint8_t code;
    switch (baud) {
    case 110: code = 0x00; break;
    case 150: code = 0x20; break;
    case 300: code = 0x40; break;
    case 600: code = 0x60; break;
    case 2400: code = 0xA0; break;
    case 4800: code = 0xC0; break;
    case 9600: code = 0xE0; break;
    case 19200: code = 0x40; break;  // 300's code; the divisor sets the real rate
    default: code = 0x80; break;     // 1200, 0 and every speed not listed
    }
    return static_cast<uint8_t>(code | (settings & 0x1F));
}

int16_t com_configure(int port, int16_t baud, int settings)
{
    open_error[0] = '\0';
    if (baud == 0)
        open_raw_streams();
    if (!valid_port(port))
        return com_open(port);

    com_port& p = com_ports[port];
    if (p.open)
        stop_reception(p);
    release_device(p);

    const char* env = std::getenv(port == 0 ? "COM1" : "COM2");
    std::string name = env && *env ? env : (port == 0 ? "/dev/ttyS0" : "/dev/ttyS1");
    std::string error;
    int rc;
    if (name.rfind("tcp:", 0) == 0) {
        rc = com_tcp_open(p, name.substr(4), error);
    } else {
        p.lines = line_override ? line_override : &com_termios_lines;
        rc = com_tty_open(p, env_path(name.c_str()), error);
    }
    if (rc != 0) {
        p.lines = nullptr;
        // With baud 0 the raw files carry the data: a port that is missing, or held by
        // another program (a live session beside the replay), is no fault then.
        if (baud != 0) {
            set_open_error(error);
            return rc == -3 ? -3 : -4;
        }
    }

    if (p.backend == com_backend::device) {
        com_tty_setup(p, com_bios_init_byte(baud, settings));
        if (baud == 19200)
            com_tty_set_divisor(p, 6);
    }
    return com_open(port);
}

int16_t com_open(int port)
{
    if (valid_port(port) && com_ports[port].open)
        stop_reception(com_ports[port]);
    com_error_counts(1);
    if (!valid_port(port))
        return -1;

    com_port& p = com_ports[port];
    p.ring.data.reset(new (std::nothrow) uint8_t[RX_RING_SIZE]);
    if (!p.ring.data)
        return -2;
    if (wakeup_fd < 0) {
        wakeup_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeup_fd >= 0)
            std::atexit(close_all_at_exit);
    }
    if (wakeup_fd < 0) {
        p.ring.data.reset();
        return -2;
    }
    p.ring.in.store(0, std::memory_order_relaxed);
    p.ring.out.store(0, std::memory_order_relaxed);
    if (p.fd >= 0 && com_rx_start(p) != 0) {
        p.ring.data.reset();
        return -2;
    }
    p.open = true;
    install_ctrl_c();

    p.mcr.store(MCR_DTR | MCR_RTS | MCR_OUT2, std::memory_order_relaxed);
    lines_dtr_rts(p, 1);
    flow_release(port);
    return 0;
}

void com_close(int port)
{
    if (valid_port(port)) {
        com_port& p = com_ports[port];
        if (p.open)
            stop_reception(p);
        release_device(p);
    }
    restore_ctrl_c();
}

int16_t com_getc(int port, int mode)
{
    com_poll_ctrl_c();
    if (comin) {
        // Raw playback: the mode is not looked at and the ring is not touched.
        if (comin_ended)
            return COM_NONE;
        int c = std::fgetc(comin);
        if (c == EOF) {
            comin_ended = true;
            return COM_NONE;
        }
        return static_cast<int16_t>(c);
    }
    if (!valid_port(port) || !com_ports[port].open)
        return COM_NONE;

    rx_ring& r = com_ports[port].ring;
    if (flow_state.load(std::memory_order_relaxed) == 0 && ring_count(r) < RELEASE_LEVEL)
        flow_release(port);
    if (mode == COM_WAIT) {
        while (ring_count(r) == 0) {
            short_wait(wakeup_fd, POLLIN, 5);
            com_wakeup_clear();
        }
    }
    if (ring_count(r) == 0)
        return COM_NONE;
    uint16_t out = r.out.load(std::memory_order_relaxed);
    uint8_t c = r.data[out % RX_RING_SIZE];
    if (mode == COM_PEEK)
        return c;
    r.out.store(static_cast<uint16_t>(out + 1), std::memory_order_release);
    return c;
}

int16_t com_putc(int port, int byte)
{
    if (comout) {
        // Flushed at once, so that a Ctrl-C end loses nothing already sent.
        std::fputc(byte & 0xFF, comout);
        std::fflush(comout);
        return 0;
    }
    if (!valid_port(port))
        return 0;
    com_port& p = com_ports[port];
    if (p.fd < 0 || p.link_lost.load(std::memory_order_relaxed))
        return 0;
    if (hw_handshake.load(std::memory_order_relaxed) && p.lines) {
        while (!p.lines->cts(p.fd))
            short_wait(-1, 0, 1);
    }
    uint8_t b = static_cast<uint8_t>(byte);
    for (;;) {
        ssize_t n = p.backend == com_backend::tcp ? send(p.fd, &b, 1, MSG_NOSIGNAL)
                                                  : write(p.fd, &b, 1);
        if (n == 1)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short_wait(p.fd, POLLOUT, 5);
            continue;
        }
        // The device went away or the server closed: nothing more goes out.
        p.link_lost.store(1, std::memory_order_relaxed);
        break;
    }
    return 0;
}

int16_t com_flush(int port)
{
    if (!valid_port(port) || !com_ports[port].open)
        return 0;
    rx_ring& r = com_ports[port].ring;
    // What the thread stores while we discard stays: it arrived after the flush.
    uint16_t n = ring_count(r);
    uint16_t out = r.out.load(std::memory_order_relaxed);
    r.out.store(static_cast<uint16_t>(out + n), std::memory_order_release);
    return static_cast<int16_t>(n);
}

void com_break(int port)
{
    if (!valid_port(port))
        return;
    com_port& p = com_ports[port];
    if (p.backend != com_backend::device || p.fd < 0 || !p.lines)
        return;
    p.lines->set_break(p.fd, 1);
    p.in_break = true;
    // Three ticks of the PC clock (18.2 a second).
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(3 * 54925);
    while (std::chrono::steady_clock::now() < end)
        short_wait(-1, 0, 5);
    p.lines->set_break(p.fd, 0);
    p.in_break = false;
}

void com_dtr_rts_off(int port)
{
    if (!valid_port(port))
        return;
    com_port& p = com_ports[port];
    p.mcr.fetch_and(static_cast<uint8_t>(~(MCR_DTR | MCR_RTS)), std::memory_order_relaxed);
    lines_dtr_rts(p, 0);
}

void com_set_handshake(int flag) { hw_handshake.store(flag != 0, std::memory_order_relaxed); }

int com_handshake() { return hw_handshake.load(std::memory_order_relaxed); }

int com_flow_state() { return flow_state.load(std::memory_order_relaxed); }

void flow_hold(int port)
{
    if (valid_port(port) && hw_handshake.load(std::memory_order_relaxed)) {
        com_port& p = com_ports[port];
        p.mcr.fetch_and(static_cast<uint8_t>(~(MCR_DTR | MCR_RTS)), std::memory_order_relaxed);
        lines_dtr_rts(p, 0);
    }
    flow_state.store(0, std::memory_order_relaxed);
}

void flow_release(int port)
{
    if (valid_port(port) && hw_handshake.load(std::memory_order_relaxed)) {
        com_port& p = com_ports[port];
        p.mcr.fetch_or(MCR_DTR | MCR_RTS, std::memory_order_relaxed);
        lines_dtr_rts(p, 1);
    }
    flow_state.store(1, std::memory_order_relaxed);
}

uint8_t com_mcr(int port)
{
    return valid_port(port) ? com_ports[port].mcr.load(std::memory_order_relaxed) : 0;
}

void com_set_line_control(const com_line_control* lines) { line_override = lines; }

com_counts com_error_counts(int clear)
{
    if (clear) {
        com_overrun_errors.store(0);
        com_parity_errors.store(0);
        com_framing_errors.store(0);
        com_ring_overflows.store(0);
    }
    return {com_overrun_errors.load(), com_parity_errors.load(), com_framing_errors.load(),
            com_ring_overflows.load()};
}

const char* com_open_error() { return open_error; }

int com_link_lost(int port)
{
    return valid_port(port) ? com_ports[port].link_lost.load(std::memory_order_acquire) : 0;
}

// Stand-ins until reconnection is in: a link never comes back, so it has no returns.
uint32_t com_link_returns(int) { return 0; }

int com_kiss_only(int port)
{
    if (!valid_port(port))
        return 0;
    const char* env = std::getenv(port == 0 ? "COM1" : "COM2");
    return env && std::strncmp(env, "tcp:", 4) == 0 ? 1 : 0;
}

com_link_info com_link_status(int) { return {}; }

void com_ctrl_c(int)
{
    int saved_errno = errno;
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    ctrl_c_seen.store(1, std::memory_order_relaxed);
    com_signal_wakeup();
    errno = saved_errno;
}

void com_poll_ctrl_c()
{
    if (!ctrl_c_seen.load(std::memory_order_relaxed))
        return;
    ignore_sigint();
    if (com_ports[0].open)
        com_close(0);
    else if (com_ports[1].open)
        com_close(1);
    ignore_sigint();  // com_close put the program's handler back
    if (ctrl_c_hook)
        ctrl_c_hook();
    _exit(3);
}

void com_set_ctrl_c_hook(void (*restore)()) { ctrl_c_hook = restore; }
