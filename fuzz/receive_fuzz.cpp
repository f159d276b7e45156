// Fuzz harness of the receive path with the link's state machine: COM1 with a port kind
// of the harness's own behind it, its ring filled by com_rx_store as the receive thread
// fills it, read by com_getc as the main loop reads it, de-framed by kiss_deframe and
// taken by kiss_take_frame (example configuration, archiving off). The input is a list
// of events, each the turn of one side:
//   byte 0          bit 0: hardware handshake on
//   op & 7 == 0     bytes arrive: a length byte L, then L+1 bytes, stored (op >> 3) + 1
//                   times over, in reads of at most a ring's size (what finds the ring
//                   full is dropped)
//   op & 7 == 1     the device goes (hang-up, I/O error, a closed peer)
//   op & 7 == 2     a reopen attempt finds the device back
//   op & 7 == 3     a reopen attempt finds it still away
//   op & 7 == 4     the main loop takes a count byte's worth of bytes (0: until empty)
//   op & 7 == 5     the send (op >> 4) sends from now fails: EAGAIN once with bit 3,
//                   else EIO (the device went under a send)
//   op & 7 == 6     the main loop empties the ring (com_flush)
//   op & 7 == 7     the main loop sends a byte (the byte after op)
// No real device and no thread: the receive thread's turns run here through
// com_rx_store, com_rx_go_down and com_rx_try_reopen. A model of the ring's bytes and of
// the link checks every step; a difference aborts with a line on standard error.
#include "tests/support/test_sat.h"
#include "fuzz/fuzz_support.h"
#include "sat/sat_profile.h"

#include "monitor/app/loops.h"
#include "monitor/core/settings.h"
#include "monitor/links/kiss.h"
#include "monitor/packets/packets.h"
#include "serial/port_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

constexpr int PORT = 0;

// What the harness's port kind was asked to do.
struct device_log {
    int setups = 0;            // setup calls (one per return)
    int32_t setup_baud = 0;
    uint8_t setup_init = 0;
    int dtr_calls = 0;
    int dtr_on = -1;           // the last set_dtr_rts: 1 raised, 0 dropped
    bool present = false;      // the device is there for the next reopen
    long puts = 0;             // put calls so far
    long fail_at = -1;         // the put that fails, -1 none
    bool fail_again = false;   // that failure is EAGAIN (a full descriptor), not EIO
    std::vector<uint8_t> sent; // what reached the device
};
device_log dev;

void fail(const char* what)
{
    dprintf(2, "receive_fuzz: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

ssize_t fuzz_put(int, const uint8_t* byte)
{
    check(com_drv.ports[PORT].link_lost.load() == 0, "a byte went out while the link was lost");
    long n = dev.puts++;
    if (n == dev.fail_at) {
        errno = dev.fail_again ? EAGAIN : EIO;
        return -1;
    }
    dev.sent.push_back(*byte);
    return 1;
}

int fuzz_open(com_port&, const std::string&, std::string&) { return -4; }
void fuzz_setup(com_port&, int32_t baud, uint8_t init_byte)
{
    dev.setups++;
    dev.setup_baud = baud;
    dev.setup_init = init_byte;
}
void fuzz_close(com_port& p)
{
    if (p.fd >= 0)
        close(p.fd);
    p.fd = -1;
}
int fuzz_reopen(com_port&) { return dev.present ? 0 : -1; }
void fuzz_send(com_port& p, uint8_t byte) { com_send_byte(p, byte, fuzz_put); }
int fuzz_break(com_port&, int) { return 0; }  // no break: com_break does not wait
void fuzz_dtr_rts(com_port&, int on)
{
    dev.dtr_calls++;
    dev.dtr_on = on != 0;
}

const com_port_kind fuzz_kind = {
    "fuzz", fuzz_open, fuzz_setup, fuzz_close, fuzz_reopen, nullptr, fuzz_send, fuzz_break,
    fuzz_dtr_rts,
};

// The input's events and the state of both sides.
struct run {
    const uint8_t* data;
    size_t size;
    size_t pos;
    std::jmp_buf end;
    std::deque<uint8_t> ring;  // the bytes the ring must hold, oldest first
    bool down = false;         // the receive thread's own view of the link
    long budget = 0;           // bytes the main loop takes before the thread's next turn
    bool drain = false;        // the main loop takes until the ring is empty
    uint32_t returns_seen = 0; // returns answered by a TNC start
};

int next_byte(run& r)
{
    if (r.pos == r.size)
        return -1;
    return r.data[r.pos++];
}

uint16_t ring_now() { return ring_count(com_drv.ports[PORT].ring); }

void check_link(const run& r)
{
    const com_port& p = com_drv.ports[PORT];
    com_link_info info = com_link_status(PORT);
    // A failed send marks the link lost before the thread has looked (not down yet).
    bool marked = !r.down && p.link_lost.load() == 1;
    check(r.down ? com_link_lost(PORT) == 1 : marked || com_link_lost(PORT) == 0,
          "link state differs from the thread's");
    check(info.down == (r.down || marked), "com_link_status down differs");
    check(r.down ? p.down_since.load() != 0 : p.down_since.load() == 0, "down_since wrong");
    check(ring_now() == r.ring.size(), "ring count differs from the bytes stored");
}

// The receive thread stores n bytes, in reads of at most a ring's size.
void arrive(run& r, const std::vector<uint8_t>& bytes)
{
    com_port& p = com_drv.ports[PORT];
    for (size_t at = 0; at < bytes.size(); at += RX_RING_SIZE) {
        size_t n = std::min<size_t>(RX_RING_SIZE, bytes.size() - at);
        size_t room = RX_RING_SIZE - r.ring.size();
        size_t take = std::min(n, room);
        uint64_t before64 = p.ring_overflows.load();
        uint16_t before16 = com_drv.ring_overflows.load();
        com_rx_store(PORT, bytes.data() + at, n);
        check(p.ring_overflows.load() - before64 == n - take, "overflow count (64-bit) wrong");
        check(static_cast<uint16_t>(com_drv.ring_overflows.load() - before16) ==
                  static_cast<uint16_t>(n - take),
              "overflow count (16-bit) wrong");
        r.ring.insert(r.ring.end(), bytes.begin() + static_cast<long>(at),
                      bytes.begin() + static_cast<long>(at + take));
        check(ring_now() == r.ring.size(), "ring count after a store");
        if (take > 0 && r.ring.size() > static_cast<size_t>(HOLD_LEVEL)) {
            check(com_flow_state() == 0, "sender not held above the hold level");
            if (com_handshake())
                check((com_mcr(PORT) & (MCR_DTR | MCR_RTS)) == 0 && dev.dtr_on == 0,
                      "DTR and RTS not dropped when held");
        }
    }
}

// The receive thread's turn and the main loop's own actions: one event of the input.
void step(run& r)
{
    com_port& p = com_drv.ports[PORT];
    // The thread looks at a loss marked by a send first, as at the top of its loop.
    if (!r.down && p.link_lost.load()) {
        com_rx_go_down(p);
        r.down = true;
    }
    check_link(r);
    int op = next_byte(r);
    if (op < 0)
        std::longjmp(r.end, 1);
    switch (op & 7) {
    case 0: {
        int len = next_byte(r);
        if (len < 0)
            std::longjmp(r.end, 1);
        size_t n = std::min<size_t>(static_cast<size_t>(len) + 1, r.size - r.pos);
        std::vector<uint8_t> bytes;
        for (int k = 0; k <= (op >> 3); ++k)
            bytes.insert(bytes.end(), r.data + r.pos, r.data + r.pos + n);
        r.pos += n;
        if (!r.down)  // nothing arrives from a device that is away
            arrive(r, bytes);
        break;
    }
    case 1:
        if (!r.down) {
            com_rx_go_down(p);
            r.down = true;
        }
        dev.present = false;
        break;
    case 2:
    case 3:
        dev.present = (op & 7) == 2;
        if (r.down) {
            uint32_t returns = com_link_returns(PORT);
            int setups = dev.setups;
            int dtr_calls = dev.dtr_calls;
            bool back = com_rx_try_reopen(p);
            check(back == dev.present, "reopen result differs from the device");
            if (back) {
                r.down = false;
                check(com_link_returns(PORT) == returns + 1, "a return not counted once");
                check(dev.setups == setups + 1 && dev.setup_baud == p.baud &&
                          dev.setup_init == p.init_byte,
                      "line not set up again as configured");
                check(dev.dtr_calls == dtr_calls + 1 &&
                          dev.dtr_on == ((p.mcr.load() & (MCR_DTR | MCR_RTS)) != 0),
                      "DTR and RTS not put back as the shadow says");
            } else {
                check(com_link_returns(PORT) == returns && dev.setups == setups,
                      "a failed reopen changed the link");
            }
        }
        break;
    case 4: {
        int count = next_byte(r);
        r.drain = count <= 0;
        r.budget = count > 0 ? count : 0;
        break;
    }
    case 5:
        dev.fail_at = dev.puts + (op >> 4);
        dev.fail_again = (op & 8) != 0;
        break;
    case 6: {
        int16_t n = com_flush(PORT);
        check(static_cast<size_t>(n) == r.ring.size(), "com_flush count differs");
        r.ring.clear();
        break;
    }
    case 7: {
        int byte = next_byte(r);
        size_t sent = dev.sent.size();
        long puts = dev.puts;
        bool lost = p.link_lost.load() != 0;
        com_putc(PORT, byte < 0 ? 0 : byte);
        if (lost)
            check(dev.puts == puts && dev.sent.size() == sent, "a send while lost reached put");
        else if (dev.sent.size() == sent + 1)
            check(dev.sent.back() == static_cast<uint8_t>(byte < 0 ? 0 : byte), "sent byte differs");
        else
            check(p.link_lost.load() == 1, "a failed send did not mark the link lost");
        break;
    }
    }
    check_link(r);
}

// The de-framer's byte source, as the receive loop of mode p: a TNC start after each
// return of the link, then a byte from the ring while the main loop takes, else the
// thread's next turn; the end of the input ends the run.
uint8_t source(void* ctx)
{
    run& r = *static_cast<run*>(ctx);
    for (;;) {
        uint32_t returns = com_link_returns(PORT);
        if (returns != r.returns_seen) {
            r.returns_seen = returns;
            tnc_start(PORT);
        }
        if ((r.drain || r.budget > 0) && !r.ring.empty()) {
            uint16_t before = ring_now();
            int16_t peek = com_getc(PORT, COM_PEEK);
            check(peek == r.ring.front(), "peek differs from the oldest byte");
            check(ring_now() == before, "peek took a byte");
            int16_t c = com_getc(PORT, COM_NOWAIT);
            check(c == r.ring.front(), "byte taken differs from the oldest stored");
            r.ring.pop_front();
            if (before < RELEASE_LEVEL)
                check(com_flow_state() == 1, "sender not released below the release level");
            if (r.budget > 0)
                r.budget--;
            return static_cast<uint8_t>(c);
        }
        if (r.ring.empty()) {
            check(com_getc(PORT, COM_NOWAIT) == COM_NONE, "a byte from an empty ring");
            r.drain = false;
        }
        com_wakeup_clear();
        step(r);
    }
}

int null_fd()
{
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    check(fd >= 0, "cannot open /dev/null");
    return fd;
}

// COM1 open as com_configure leaves it, but with the harness's kind and no thread.
void open_port(bool handshake)
{
    com_close(PORT);
    com_port& p = com_drv.ports[PORT];
    dev = device_log{};
    com_set_handshake(handshake);
    check(com_open(PORT) == 0, "com_open failed");  // no descriptor yet: no thread
    p.kind = &fuzz_kind;
    p.device = &fuzz_kind;
    p.fd = null_fd();
    p.name = "fuzz";
    p.baud = 9600;
    p.init_byte = com_bios_init_byte(9600, 7);
    p.returns.store(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return fuzz_monitor_init(false);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    open_port((data[0] & 1) != 0);
    run r{data, size, 1, {}, {}};
    kiss_deframer df;
    if (setjmp(r.end) == 0) {
        for (;;) {
            int16_t m = 0;
            kiss_deframe(df, source, &r, m, frame_buf);
            check(m >= 0 && m <= KISS_MAX_FRAME, "frame length out of bounds");
            kiss_take_frame(ax25_filter_of(test_sat()), frame_buf, m, page_sink(test_sat()));
        }
    }
    com_close(PORT);
    return 0;
}
