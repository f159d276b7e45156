// The receive thread of an open port, in place of the UART's receive interrupt: it
// sleeps in poll() on the descriptor and its wake eventfd, reads what arrived, stores it
// in the port's ring and wakes the main loop once per burst (when the loop had found the
// ring empty). When the device or peer goes it keeps the port and reopens the
// same path, at once and then once a second.
#include "serial/port_internal.h"

#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "base/orb_signals.h"

namespace {

// A ring that stays full this long while its reader takes nothing is left as it is and
// new bytes are dropped (and counted). Until then the thread reads only what fits, so a
// burst from a pseudo-terminal or a TCP server waits in the kernel's buffer instead of
// being lost while the reader catches up.
constexpr int RING_STALL_MS = 500;

// Lost links are tried again at most this often (the first try comes at once).
constexpr auto REOPEN_INTERVAL = std::chrono::seconds(1);

void count_up(std::atomic<uint16_t>& counter, std::atomic<uint64_t>& total, unsigned by)
{
    if (by) {
        counter.fetch_add(static_cast<uint16_t>(by), std::memory_order_relaxed);
        total.fetch_add(by, std::memory_order_relaxed);
    }
}

// Adds what the device's own error counters gained since the last look.
void add_icount(com_port& p, serial_icounter_struct& last)
{
    serial_icounter_struct now {};
    if (ioctl(p.fd, TIOCGICOUNT, &now) != 0)
        return;
    count_up(com_drv.overrun_errors, p.overruns,
             static_cast<unsigned>(now.overrun - last.overrun + now.buf_overrun - last.buf_overrun));
    count_up(com_drv.parity_errors, p.parity_errors, static_cast<unsigned>(now.parity - last.parity));
    count_up(com_drv.framing_errors, p.framing_errors, static_cast<unsigned>(now.frame - last.frame));
    last = now;
}

void clear_wake(int fd)
{
    uint64_t value;
    ssize_t n = read(fd, &value, sizeof value);
    (void)n;  // EAGAIN: nothing was signalled
}

// What a read of the device gave, made ready for the ring: counted, the line's error
// marks undone in place (unmarked bytes are never more than the raw ones; a marked byte
// is counted when the device has no counters of its own) and the device's counters
// looked at. Returns the data bytes left at the front of buf. Under the read lock.
size_t rx_decode(com_port& p, uint8_t* buf, size_t n)
{
    p.rx_bytes.fetch_add(n, std::memory_order_relaxed);
    size_t data = n;
    if (p.marks) {
        data = 0;
        for (size_t i = 0; i < n; ++i) {
            int c = com_unmark(p.mark_state, buf[i]);
            if (c >= 0) {
                buf[data++] = static_cast<uint8_t>(c);
            } else if (c == COM_MARK_ERROR && !p.has_icount) {
                // Without the device's counters, a marked byte is a parity error on a
                // line with parity and a framing error on one without.
                if (p.parity)
                    count_up(com_drv.parity_errors, p.parity_errors, 1);
                else
                    count_up(com_drv.framing_errors, p.framing_errors, 1);
            }
        }
    }
    if (p.has_icount)
        add_icount(p, p.icount);
    return data;
}

// A fresh start of the line's decoding: no mark half seen, the device's counters as
// they stand now. Under the read lock.
void rx_decode_reset(com_port& p)
{
    p.mark_state = com_mark_state{};
    p.icount = {};
    if (p.has_icount)
        ioctl(p.fd, TIOCGICOUNT, &p.icount);
}

// The link went: the port keeps its descriptor number, but /dev/null stands in for the
// device or connection, so that a device that was unplugged is really let go (and can
// come back under its own name) while a send racing with us writes nowhere.
void go_down(com_port& p)
{
    std::lock_guard<std::mutex> hold(p.read_lock);
    p.down_since.store(static_cast<int64_t>(time(nullptr)), std::memory_order_relaxed);
    p.link_lost.store(1, std::memory_order_release);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, p.fd);
        close(null_fd);
    }
    com_signal_wakeup();
}

// One reopen attempt; when it succeeds the line is set up again as com_configure did,
// DTR and RTS are put back as the register shadow says, and the main loop is told.
bool try_reopen(com_port& p)
{
    std::lock_guard<std::mutex> hold(p.read_lock);
    if (p.device->reopen(p) != 0)
        return false;
    p.device->setup(p, p.baud, p.init_byte);
    p.device->set_dtr_rts(p, (p.mcr.load(std::memory_order_relaxed) & (MCR_DTR | MCR_RTS)) != 0);
    rx_decode_reset(p);
    p.down_since.store(0, std::memory_order_relaxed);
    p.returns.fetch_add(1, std::memory_order_release);
    p.link_lost.store(0, std::memory_order_release);
    com_signal_wakeup();
    return true;
}

void* rx_main(void* arg)
{
    using clock = std::chrono::steady_clock;
    com_port& p = *static_cast<com_port*>(arg);
    const int port = static_cast<int>(&p - com_drv.ports);
    rx_ring& r = p.ring;
    uint8_t buf[RX_RING_SIZE];
    {
        std::lock_guard<std::mutex> hold(p.read_lock);
        rx_decode_reset(p);
    }
    int full_ms = 0;
    bool stalled = false;
    bool down = false;
    clock::time_point last_try = clock::now() - REOPEN_INTERVAL;

    while (!p.stop.load(std::memory_order_acquire)) {
        if (!down && p.link_lost.load(std::memory_order_acquire)) {
            go_down(p);  // a send found the device gone
            down = true;
        }
        if (down) {
            // At most one attempt a second, counted from the last one, so that a peer
            // that takes the connection and drops it at once is not hammered.
            auto now = clock::now();
            if (now - last_try >= REOPEN_INTERVAL) {
                last_try = now;
                if (try_reopen(p)) {
                    down = false;
                    continue;
                }
                now = clock::now();
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                last_try + REOPEN_INTERVAL - now);
            pollfd wake{p.stop_fd, POLLIN, 0};
            poll(&wake, 1, static_cast<int>(std::max<int64_t>(left.count(), 1)));
            clear_wake(p.stop_fd);
            continue;
        }

        size_t room = RX_RING_SIZE - ring_count_for_store(r);
        if (room == 0 && !stalled) {
            // A full ring: the reader wakes us as soon as it takes a burst (the flag,
            // then one more look, so a take between the two is not missed); the poll's
            // millisecond below is what is left for a reader taking byte by byte.
            p.wants_room.store(true, std::memory_order_seq_cst);
            room = RX_RING_SIZE - static_cast<uint16_t>(r.in.load(std::memory_order_relaxed) -
                                                        r.out.load(std::memory_order_seq_cst));
        }
        if (room > 0) {
            p.wants_room.store(false, std::memory_order_relaxed);
            full_ms = 0;
            stalled = false;
        }
        bool wait_room = room == 0 && !stalled;
        pollfd pf[2] = {{p.stop_fd, POLLIN, 0}, {p.fd, POLLIN, 0}};
        int rc = poll(pf, wait_room ? 1 : 2, wait_room ? 1 : -1);
        if (rc < 0 && errno != EINTR)
            break;
        if (rc > 0 && pf[0].revents) {
            clear_wake(p.stop_fd);  // the stop, or a lost link: looked at above
            continue;
        }
        if (wait_room) {
            if (++full_ms >= RING_STALL_MS)
                stalled = true;
            continue;
        }
        if (rc <= 0)
            continue;
        if (!(pf[1].revents & POLLIN)) {
            if (pf[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                go_down(p);
                down = true;
            }
            continue;
        }
        std::unique_lock<std::mutex> reading(p.read_lock);
        ssize_t n = read(p.fd, buf, stalled ? sizeof buf : room);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;  // the reader took them first, or a signal came
        if (n <= 0) {
            // 0: the server closed or the tty hung up; EIO, ENXIO and the like: the
            // device went.
            reading.unlock();
            go_down(p);
            down = true;
            continue;
        }
        const size_t data = rx_decode(p, buf, static_cast<size_t>(n));
        // One wake-up per burst: a reader that still has bytes to take comes back for
        // these without one (it sleeps only after finding the ring empty).
        const bool wake = com_rx_store(port, buf, data);
        reading.unlock();
        if (wake)
            com_signal_wakeup();
    }
    return nullptr;
}

}  // namespace

void com_rx_go_down(com_port& p) { go_down(p); }

bool com_rx_try_reopen(com_port& p) { return try_reopen(p); }

int com_unmark(com_mark_state& st, uint8_t raw)
{
    switch (st.stage) {
    case 1:
        if (raw == 0x00) {
            st.stage = 2;
            return COM_MARK_NONE;
        }
        st.stage = 0;
        return raw;  // 0xFF 0xFF: the data byte 0xFF
    case 2:
        st.stage = 0;
        return raw == 0x00 ? COM_MARK_BREAK : COM_MARK_ERROR;
    default:
        if (raw == 0xFF) {
            st.stage = 1;
            return COM_MARK_NONE;
        }
        return raw;
    }
}

size_t com_rx_read_direct(com_port& p, std::span<uint8_t> bytes)
{
    if (!p.thread_running || bytes.empty())
        return 0;
    std::unique_lock<std::mutex> reading(p.read_lock, std::try_to_lock);
    if (!reading.owns_lock() || p.link_lost.load(std::memory_order_acquire) ||
        ring_count(p.ring) != 0)
        return 0;
    const ssize_t n = read(p.fd, bytes.data(), bytes.size());
    if (n <= 0)
        return 0;  // nothing waiting; a hang-up or error is the thread's to see
    return rx_decode(p, bytes.data(), static_cast<size_t>(n));
}

bool com_rx_store(int port, const uint8_t* bytes, size_t n)
{
    rx_ring& r = com_drv.ports[port].ring;
    size_t room = RX_RING_SIZE - ring_count_for_store(r);
    size_t take = n < room ? n : room;
    uint16_t in = r.in.load(std::memory_order_relaxed);
    // At most two pieces: up to the end of the ring, then from its start.
    const size_t from = in % RX_RING_SIZE;
    const size_t first = std::min(take, static_cast<size_t>(RX_RING_SIZE) - from);
    std::memcpy(&r.data[from], bytes, first);
    std::memcpy(&r.data[0], bytes + first, take - first);
    count_up(com_drv.ring_overflows, com_drv.ports[port].ring_overflows, static_cast<unsigned>(n - take));
    if (take == 0)
        return false;
    // Published and looked back at in one total order with ring_empty_before_wait: a
    // reader that found the ring empty before this store is seen here by its mark. One
    // that is still taking a burst comes back for these bytes without a wake-up.
    const uint16_t now_in = static_cast<uint16_t>(in + take);
    r.in.exchange(now_in, std::memory_order_seq_cst);
    const bool wake = r.reader_idle.load(std::memory_order_seq_cst) &&
                      r.reader_idle.exchange(false, std::memory_order_relaxed);
    const uint16_t unread =
        static_cast<uint16_t>(now_in - r.out.load(std::memory_order_acquire));
    if (unread > HOLD_LEVEL)
        flow_hold(port);
    return wake;
}

void com_link_down(com_port& p)
{
    if (p.link_lost.exchange(1, std::memory_order_acq_rel))
        return;
    if (p.stop_fd >= 0) {
        uint64_t one = 1;
        ssize_t n = write(p.stop_fd, &one, sizeof one);
        (void)n;  // a full counter already wakes the thread
    }
    com_signal_wakeup();
}

int com_rx_start(com_port& p)
{
    p.stop.store(false, std::memory_order_relaxed);
    p.stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (p.stop_fd < 0)
        return -2;
    // Signals (Ctrl-C above all) go to the main thread, never to this one.
    int rc;
    {
        orb_signals_blocked quiet;
        rc = pthread_create(&p.thread, nullptr, rx_main, &p);
    }
    if (rc != 0) {
        close(p.stop_fd);
        p.stop_fd = -1;
        return -2;
    }
    p.thread_running = true;
    return 0;
}

void com_rx_stop(com_port& p)
{
    if (!p.thread_running)
        return;
    p.stop.store(true, std::memory_order_release);
    uint64_t one = 1;
    ssize_t n = write(p.stop_fd, &one, sizeof one);
    (void)n;
    pthread_join(p.thread, nullptr);
    close(p.stop_fd);
    p.stop_fd = -1;
    p.thread_running = false;
}
