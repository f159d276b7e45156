// The driver's operations on the two ports: configuration and the choice of the port's
// kind, the reading side of the receive rings, the send loop, the modem-line effects and
// Ctrl-C; each operation dispatches on the port's kind. The receive threads live in
// receive.cpp, the kinds in tty_port.cpp, tcp_port.cpp and raw_port.cpp.
#include "serial/port_internal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

com_driver com_drv;

namespace {

bool valid_port(int port) { return port == 0 || port == 1; }

// A program that ends with a port still open: the receive threads stop before the
// driver's state goes, and our lock files are removed. One is made at the first open,
// so that it goes at the program's end before anything made earlier.
struct ports_closer {
    ~ports_closer()
    {
        for (int port = 0; port < 2; ++port)
            if (com_drv.ports[port].open || com_drv.ports[port].fd >= 0)
                com_close(port);
    }
};

void install_ctrl_c()
{
    struct sigaction sa {};
    sa.sa_handler = com_ctrl_c;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (!com_drv.sigint_ours) {
        sigaction(SIGINT, &sa, &com_drv.saved_sigint);
        com_drv.sigint_ours = true;
    } else {
        sigaction(SIGINT, &sa, nullptr);
    }
}

// Puts back the SIGINT handling found by the first com_open: the program's own.
void restore_ctrl_c()
{
    if (!com_drv.sigint_ours)
        return;
    sigaction(SIGINT, &com_drv.saved_sigint, nullptr);
    com_drv.sigint_ours = false;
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

// Lets go of the device or connection: ends a break, removes our lock. A raw playback
// port stays one, since its files live for the whole run; any other has nothing behind
// it afterwards.
void release_device(com_port& p)
{
    if (p.in_break)
        p.kind->set_break(p, 0);
    p.kind->close(p);
    p.in_break = false;
    p.fd = -1;
    p.lines = nullptr;
    p.device = &com_no_kind;
    if (p.kind != &com_raw_kind)
        p.kind = &com_no_kind;
    p.link_lost.store(0, std::memory_order_relaxed);
    p.down_since.store(0, std::memory_order_relaxed);
    p.kiss_only = false;
}

// The kind of port a COM1/COM2 name reaches: TCP for tcp: and tnc+tcp:, else a tty.
const com_port_kind* kind_for(const std::string& name)
{
    if (name.rfind("tcp:", 0) == 0 || name.rfind("tnc+tcp:", 0) == 0)
        return &com_tcp_kind;
    return &com_tty_kind;
}

int no_open(com_port&, const std::string&, std::string&) { return -4; }
void no_setup(com_port&, int32_t, uint8_t) {}
void no_close(com_port&) {}
int no_reopen(com_port&) { return -1; }
void no_send(com_port&, uint8_t) {}
int no_break(com_port&, int) { return 0; }
void no_dtr_rts(com_port&, int) {}

}  // namespace

const com_port_kind com_no_kind = {
    "none", no_open, no_setup, no_close, no_reopen, nullptr, no_send, no_break, no_dtr_rts,
};

void com_short_wait(int fd, short events, int ms)
{
    // After a Ctrl-C every wait of the driver ends at once: the program is ending.
    if (com_ctrl_c_pressed())
        return;
    pollfd pf{fd, events, 0};
    poll(&pf, fd >= 0 ? 1 : 0, ms);
}

std::string com_env_path(const char* value)
{
    std::string path = value;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

void com_signal_wakeup()
{
    if (com_drv.wakeup_fd < 0)
        return;
    uint64_t one = 1;
    ssize_t n = write(com_drv.wakeup_fd, &one, sizeof one);
    (void)n;  // a full counter already wakes the reader
}

int com_wakeup_fd() { return com_drv.wakeup_fd; }

void com_wakeup_clear()
{
    if (com_drv.wakeup_fd < 0)
        return;
    uint64_t value;
    ssize_t n = read(com_drv.wakeup_fd, &value, sizeof value);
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

namespace {

// com_configure without its report: the status, and the device's line in why.
int16_t configure(int port, int32_t baud, int settings, std::string& why)
{
    if (baud == 0)
        com_raw_open_files();
    if (!valid_port(port))
        return com_open(port);

    com_port& p = com_drv.ports[port];
    if (p.open)
        stop_reception(p);
    release_device(p);

    // The port's kind, once: what COM1/COM2 names, behind the raw playback files when
    // they are open. The files live for the rest of the run, so a port configured again
    // after a replay still reads and sends through them.
    const char* env = std::getenv(port == 0 ? "COM1" : "COM2");
    std::string name = env && *env ? env : (port == 0 ? "/dev/ttyS0" : "/dev/ttyS1");
    const bool raw = baud == 0 || com_raw_files_open();
    p.device = kind_for(name);
    p.kind = raw ? &com_raw_kind : p.device;
    p.name = name;
    p.baud = baud;
    // The PC's table knows 16-bit speeds only; a larger one gets its fallback code there
    // and is set by the kind's setup when the line can take it.
    p.init_byte = com_bios_init_byte(baud >= INT16_MIN && baud <= INT16_MAX ? static_cast<int16_t>(baud) : 1200,
                                     settings);
    // The link's running counts are this configuration's own; a lost link and its
    // reopen in the background keep them.
    p.returns.store(0, std::memory_order_relaxed);
    p.rx_bytes.store(0, std::memory_order_relaxed);
    p.overruns.store(0, std::memory_order_relaxed);
    p.parity_errors.store(0, std::memory_order_relaxed);
    p.framing_errors.store(0, std::memory_order_relaxed);
    p.ring_overflows.store(0, std::memory_order_relaxed);

    std::string error;
    int rc = p.kind->open(p, name, error);
    if (rc != 0) {
        p.device = &com_no_kind;
        if (!raw)
            p.kind = &com_no_kind;
        // With baud 0 the raw files carry the data: a port that is missing, or held by
        // another program (a live session beside the replay), is no fault then.
        if (baud != 0) {
            why = error;
            return rc == -3 ? -3 : -4;
        }
    }
    p.kind->setup(p, baud, p.init_byte);
    // Only a KISS-over-TCP peer itself is KISS-only; raw playback sends to comout what
    // a TNC would get.
    p.kiss_only = rc == 0 && !raw && name.rfind("tcp:", 0) == 0;
    return com_open(port);
}

}  // namespace

int16_t com_configure(int port, int32_t baud, int settings, orb_report* report)
{
    std::string why;
    const int16_t rc = configure(port, baud, settings, why);
    orb_ok(report);
    if (rc != 0)
        orb_fail(report, rc, "%s", why.c_str());
    return rc;
}

int16_t com_open(int port)
{
    if (valid_port(port) && com_drv.ports[port].open)
        stop_reception(com_drv.ports[port]);
    com_error_counts(1);
    if (!valid_port(port))
        return -1;

    com_port& p = com_drv.ports[port];
    p.ring.data.reset(new (std::nothrow) uint8_t[RX_RING_SIZE]);
    if (!p.ring.data)
        return -2;
    if (com_drv.wakeup_fd < 0) {
        com_drv.wakeup_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (com_drv.wakeup_fd >= 0)
            static ports_closer closing_at_end;
    }
    if (com_drv.wakeup_fd < 0) {
        p.ring.data.reset();
        return -2;
    }
    p.ring.in.store(0, std::memory_order_relaxed);
    p.ring.out.store(0, std::memory_order_relaxed);
    p.ring.reader_idle.store(false, std::memory_order_relaxed);
    if (p.fd >= 0 && com_rx_start(p) != 0) {
        p.ring.data.reset();
        return -2;
    }
    p.open = true;
    install_ctrl_c();

    p.mcr.store(MCR_DTR | MCR_RTS | MCR_OUT2, std::memory_order_relaxed);
    p.kind->set_dtr_rts(p, 1);
    flow_release(port);
    return 0;
}

void com_close(int port)
{
    if (valid_port(port)) {
        com_port& p = com_drv.ports[port];
        if (p.open)
            stop_reception(p);
        release_device(p);
    }
    restore_ctrl_c();
}

namespace {

// com_getc's steps on a port's ring. Inlined into com_getc, so that a byte of a ring-fed
// port costs no call beyond com_getc itself.
[[gnu::always_inline]] inline int16_t ring_take(int port, int mode)
{
    com_port& p = com_drv.ports[port];
    if (!p.open)
        return COM_NONE;
    rx_ring& r = p.ring;
    if (com_drv.flow.load(std::memory_order_relaxed) == 0 && ring_count(r) < RELEASE_LEVEL)
        flow_release(port);
    if (mode == COM_WAIT) {
        while (ring_empty_before_wait(r) && !com_ctrl_c_pressed()) {
            // The receive thread and Ctrl-C both wake this descriptor: no time-out needed.
            com_short_wait(com_drv.wakeup_fd, POLLIN, -1);
            com_wakeup_clear();
        }
    }
    if (ring_empty_before_wait(r))
        return COM_NONE;
    uint16_t out = r.out.load(std::memory_order_relaxed);
    uint8_t c = r.data[out % RX_RING_SIZE];
    if (mode == COM_PEEK)
        return c;
    r.out.store(static_cast<uint16_t>(out + 1), std::memory_order_release);
    return c;
}

}  // namespace

int16_t com_getc(int port, int mode)
{
    if (!valid_port(port))
        return COM_NONE;
    com_port& p = com_drv.ports[port];
    if (p.kind->take)
        return p.kind->take(p, mode);
    return ring_take(port, mode);
}

size_t com_ring_read(com_port& p, std::span<uint8_t> bytes)
{
    if (!p.open)
        return 0;
    const int port = static_cast<int>(&p - com_drv.ports);
    rx_ring& r = p.ring;
    if (com_drv.flow.load(std::memory_order_relaxed) == 0 && ring_count(r) < RELEASE_LEVEL)
        flow_release(port);
    if (bytes.empty())
        return 0;
    if (ring_count(r) == 0) {
        if (const size_t n = com_rx_read_direct(p, bytes); n > 0)
            return n;
    }
    if (ring_empty_before_wait(r))
        return 0;
    const size_t n = std::min<size_t>(ring_count(r), bytes.size());
    const uint16_t out = r.out.load(std::memory_order_relaxed);
    const size_t from = out % RX_RING_SIZE;
    const size_t first = std::min(n, static_cast<size_t>(RX_RING_SIZE) - from);
    std::memcpy(bytes.data(), &r.data[from], first);
    std::memcpy(bytes.data() + first, &r.data[0], n - first);
    // A receive thread waiting for room reads again at once, not a millisecond later:
    // the slots handed back and its flag looked at in one total order with its own.
    r.out.exchange(static_cast<uint16_t>(out + n), std::memory_order_seq_cst);
    if (p.wants_room.load(std::memory_order_seq_cst) && p.wants_room.exchange(false) &&
        p.stop_fd >= 0) {
        uint64_t one = 1;
        ssize_t w = write(p.stop_fd, &one, sizeof one);
        (void)w;  // a full counter already wakes the thread
    }
    // The sender held at HOLD_LEVEL goes on as soon as the ring is below RELEASE_LEVEL,
    // as it would have at the next byte taken.
    if (com_drv.flow.load(std::memory_order_relaxed) == 0 && ring_count(r) < RELEASE_LEVEL)
        flow_release(port);
    return n;
}

int com_input_ended(int port)
{
    return valid_port(port) && com_drv.ports[port].kind == &com_raw_kind && com_raw_input_ended() ? 1 : 0;
}

size_t com_read(int port, std::span<uint8_t> bytes)
{
    if (!valid_port(port))
        return 0;
    com_port& p = com_drv.ports[port];
    if (p.kind == &com_raw_kind)
        return com_raw_read(p, bytes);
    if (p.kind->take) {
        size_t n = 0;
        while (n < bytes.size()) {
            const int16_t c = p.kind->take(p, COM_NOWAIT);
            if (static_cast<uint16_t>(c) > 0xFF)
                break;
            bytes[n++] = static_cast<uint8_t>(c);
        }
        return n;
    }
    return com_ring_read(p, bytes);
}

int16_t com_ring_take(com_port& p, int mode)
{
    return ring_take(static_cast<int>(&p - com_drv.ports), mode);
}

int16_t com_putc(int port, int byte)
{
    if (!valid_port(port))
        return 0;
    com_port& p = com_drv.ports[port];
    p.kind->send(p, static_cast<uint8_t>(byte));
    return 0;
}

void com_send_byte(com_port& p, uint8_t byte, ssize_t (*put)(int fd, const uint8_t* byte))
{
    if (p.fd < 0 || p.link_lost.load(std::memory_order_relaxed))
        return;
    for (;;) {
        ssize_t n = put(p.fd, &byte);
        if (n == 1)
            return;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (com_ctrl_c_pressed())
                return;  // the program is ending: the byte is not waited for
            com_short_wait(p.fd, POLLOUT, 5);
            continue;
        }
        // The device went away or the server closed: nothing more goes out until the
        // receive thread has it back.
        com_link_down(p);
        return;
    }
}

namespace {

// Throws away what waits in the kernel for the receive thread: a terminal's input queue,
// or what a socket holds. Under the port's read lock.
void drop_waiting_input(com_port& p)
{
    p.mark_state = com_mark_state{};
    if (tcflush(p.fd, TCIFLUSH) == 0)
        return;
    uint8_t junk[4096];
    for (int i = 0; i < 256 && read(p.fd, junk, sizeof junk) > 0; ++i) {
    }
}

}  // namespace

int16_t com_flush(int port)
{
    if (!valid_port(port) || !com_drv.ports[port].open)
        return 0;
    com_port& p = com_drv.ports[port];
    rx_ring& r = p.ring;
    // Bytes waiting in the kernel are waiting bytes too (a UART hands every byte to the
    // ring at once): they go with the ring. Under the read lock, which the thread holds
    // from its read to its store, so none is read now and stored after the flush.
    std::unique_lock<std::mutex> reading(p.read_lock, std::defer_lock);
    if (p.thread_running && !p.link_lost.load(std::memory_order_acquire)) {
        reading.lock();
        drop_waiting_input(p);
    }
    // What the thread stores after this stays: it arrived after the flush.
    uint16_t n = ring_count(r);
    uint16_t out = r.out.load(std::memory_order_relaxed);
    r.out.store(static_cast<uint16_t>(out + n), std::memory_order_release);
    return static_cast<int16_t>(n);
}

void com_break(int port)
{
    if (!valid_port(port))
        return;
    com_port& p = com_drv.ports[port];
    if (!p.kind->set_break(p, 1))
        return;  // no break on this kind of port
    p.in_break = true;
    // Three ticks of the PC clock (18.2 a second).
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(3 * 54925);
    while (std::chrono::steady_clock::now() < end)
        com_short_wait(-1, 0, 5);
    p.kind->set_break(p, 0);
    p.in_break = false;
}

void com_dtr_rts_off(int port)
{
    if (!valid_port(port))
        return;
    com_port& p = com_drv.ports[port];
    p.mcr.fetch_and(static_cast<uint8_t>(~(MCR_DTR | MCR_RTS)), std::memory_order_relaxed);
    p.kind->set_dtr_rts(p, 0);
}

void com_set_handshake(int flag) { com_drv.handshake.store(flag != 0, std::memory_order_relaxed); }

int com_handshake() { return com_drv.handshake.load(std::memory_order_relaxed); }

int com_flow_state() { return com_drv.flow.load(std::memory_order_acquire); }

void flow_hold(int port)
{
    if (valid_port(port) && com_drv.handshake.load(std::memory_order_relaxed)) {
        com_port& p = com_drv.ports[port];
        p.mcr.fetch_and(static_cast<uint8_t>(~(MCR_DTR | MCR_RTS)), std::memory_order_relaxed);
        p.kind->set_dtr_rts(p, 0);
    }
    // Released with the lines: who reads the flow state sees them as set here.
    com_drv.flow.store(0, std::memory_order_release);
}

void flow_release(int port)
{
    if (valid_port(port) && com_drv.handshake.load(std::memory_order_relaxed)) {
        com_port& p = com_drv.ports[port];
        p.mcr.fetch_or(MCR_DTR | MCR_RTS, std::memory_order_relaxed);
        p.kind->set_dtr_rts(p, 1);
    }
    com_drv.flow.store(1, std::memory_order_release);
}

uint8_t com_mcr(int port)
{
    return valid_port(port) ? com_drv.ports[port].mcr.load(std::memory_order_relaxed) : 0;
}

com_counts com_error_counts(int clear)
{
    if (clear) {
        com_drv.overrun_errors.store(0);
        com_drv.parity_errors.store(0);
        com_drv.framing_errors.store(0);
        com_drv.ring_overflows.store(0);
    }
    return {com_drv.overrun_errors.load(), com_drv.parity_errors.load(), com_drv.framing_errors.load(),
            com_drv.ring_overflows.load()};
}


int com_link_lost(int port)
{
    return valid_port(port) ? com_drv.ports[port].link_lost.load(std::memory_order_acquire) : 0;
}

uint32_t com_link_returns(int port)
{
    return valid_port(port) ? com_drv.ports[port].returns.load(std::memory_order_acquire) : 0;
}

int com_kiss_only(int port) { return valid_port(port) && com_drv.ports[port].kiss_only ? 1 : 0; }

const char* com_tcp_scheme(int port)
{
    if (!valid_port(port) || com_drv.ports[port].kind != &com_tcp_kind)
        return "";
    return com_drv.ports[port].name.rfind("tcp:", 0) == 0 ? "tcp" : "tnc+tcp";
}

const char* com_tcp_peer(int port)
{
    if (*com_tcp_scheme(port) == '\0')
        return "";
    const std::string& name = com_drv.ports[port].name;
    return name.c_str() + name.find(':') + 1;
}

const char* com_port_name(int port)
{
    if (!valid_port(port))
        return "";
    return com_drv.ports[port].name.c_str();
}

com_link_info com_link_status(int port)
{
    if (!valid_port(port))
        return {};
    const com_port& p = com_drv.ports[port];
    com_link_info info {};
    info.down = p.link_lost.load(std::memory_order_acquire) != 0;
    info.down_since = info.down ? p.down_since.load(std::memory_order_relaxed) : 0;
    info.returns = p.returns.load(std::memory_order_relaxed);
    info.rx_bytes = p.rx_bytes.load(std::memory_order_relaxed);
    info.overruns = p.overruns.load(std::memory_order_relaxed);
    info.parity_errors = p.parity_errors.load(std::memory_order_relaxed);
    info.framing_errors = p.framing_errors.load(std::memory_order_relaxed);
    info.ring_overflows = p.ring_overflows.load(std::memory_order_relaxed);
    return info;
}

void com_ctrl_c(int)
{
    int saved_errno = errno;
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    com_drv.ctrl_c_seen.store(1, std::memory_order_relaxed);
    com_signal_wakeup();
    errno = saved_errno;
}

int com_ctrl_c_pressed() { return com_drv.ctrl_c_seen.load(std::memory_order_relaxed); }

void com_ctrl_c_close()
{
    ignore_sigint();
    if (com_drv.ports[0].open)
        com_close(0);
    else if (com_drv.ports[1].open)
        com_close(1);
    ignore_sigint();  // com_close put the program's handler back
}
