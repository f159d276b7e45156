// Inside the serial driver: the state of one port, the kinds of port behind the com_*
// operations (tty and pseudo-terminal, TCP, raw playback), and the pieces the driver's
// files share (the receive thread, the send loop). Nothing outside serial/ and its tests
// and benchmarks includes this.
#pragma once

#include "serial/line_control.h"
#include "serial/serial.h"

#include <linux/serial.h>
#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The receive ring of a port. The receive thread alone writes `in` and the bytes; the
// reading side alone writes `out` (com_open and com_close reset both while no thread
// runs). Both are running totals that wrap at 65536, a multiple of the ring's size:
// the slot of a total is total % RX_RING_SIZE, and the unread count is in - out
// (0-4096, 4096 when full). The release store of `in` publishes the bytes stored
// before it; the release store of `out` hands their slots back. No read-modify-write
// is needed, so taking a byte costs two plain loads and a store.
struct rx_ring {
    std::unique_ptr<uint8_t[]> data;   // RX_RING_SIZE bytes while the port is open
    std::atomic<uint16_t> in{0};
    std::atomic<uint16_t> out{0};
    // Set by the reader when it finds the ring empty (it may sleep next), cleared by the
    // receive thread when it wakes it: a reader still taking a burst is not woken.
    std::atomic<bool> reader_idle{false};
};
static_assert(65536 % RX_RING_SIZE == 0, "the running totals must wrap with the ring");

// Unread bytes, as the reading side sees them (the thread may have stored more).
inline uint16_t ring_count(const rx_ring& r)
{
    return static_cast<uint16_t>(r.in.load(std::memory_order_acquire) -
                                 r.out.load(std::memory_order_relaxed));
}
// Whether the ring is empty, as a reader that is about to sleep must see it. The
// sequentially consistent mark of reader_idle and look at `in` pair with com_rx_store's
// publish and look at the mark: either this look sees the new bytes, or the store sees
// the mark and wakes the reader. Costs them only when the ring looks empty, that is
// before a wait. A reader sleeps only after this answered true.
inline bool ring_empty_before_wait(rx_ring& r)
{
    if (ring_count(r) != 0)
        return false;
    r.reader_idle.store(true, std::memory_order_seq_cst);
    return r.in.load(std::memory_order_seq_cst) == r.out.load(std::memory_order_relaxed);
}
// Unread bytes, as the receive thread sees them (the reader may have taken some).
inline uint16_t ring_count_for_store(const rx_ring& r)
{
    return static_cast<uint16_t>(r.in.load(std::memory_order_relaxed) -
                                 r.out.load(std::memory_order_acquire));
}

// Undoes the line discipline's error marks (PARMRK): 0xFF 0xFF is a data byte 0xFF,
// 0xFF 0x00 X marks a byte X received with a parity or framing error, 0xFF 0x00 0x00
// a break. Feed raw bytes one by one; the state carries across reads.
constexpr int COM_MARK_NONE = -1;    // nothing complete yet
constexpr int COM_MARK_ERROR = -2;   // a byte received in error (thrown away)
constexpr int COM_MARK_BREAK = -3;   // a break (thrown away, not counted)
struct com_mark_state {
    uint8_t stage = 0;                 // 0 plain, 1 after 0xFF, 2 after 0xFF 0x00
};
struct com_port;

// What one kind of port does; the com_* operations dispatch on the port's kind, chosen
// once by com_configure. Each kind lives in its own file.
struct com_port_kind {
    const char* name;
    // Opens what the port's environment name reaches: 0 ok, -3 held by another process,
    // -4 cannot be opened (the reason in error). Sets fd, and lines on a device.
    int (*open)(com_port& p, const std::string& name, std::string& error);
    // Sets the line up from the BIOS initialisation byte (word length, stop bits,
    // parity, and the speed of the PC's table), then at baud itself when the line can
    // be set to it (com_speed_settable).
    void (*setup)(com_port& p, int32_t baud, uint8_t init_byte);
    // Lets go of the device or connection (our lock file goes with it); fd becomes -1.
    void (*close)(com_port& p);
    // After the link was lost: opens the same path (a symbolic link followed anew) or
    // connects to the same server again and puts it in place of the lost one under the
    // same descriptor number, keeping the lock file. 0 back, -1 not yet. Receive thread
    // only; it may wait on the port's wake descriptor but never longer than a connect.
    int (*reopen)(com_port& p);
    // The receive side: one byte 0-255 or COM_NONE, with com_getc's modes. nullptr for
    // a kind whose bytes come from the ring alone: com_getc reads the ring itself then,
    // without a call through the table for every byte.
    int16_t (*take)(com_port& p, int mode);
    // Sends one byte; a device or peer that has gone sets link_lost.
    void (*send)(com_port& p, uint8_t byte);
    // Starts (on != 0) or ends a break; 0 when the kind has no break and did nothing.
    int (*set_break)(com_port& p, int on);
    // Raises (on != 0) or drops DTR and RTS together, where the kind has them.
    void (*set_dtr_rts)(com_port& p, int on);
};

// A port with nothing behind it (never configured, closed, or its device not opened):
// reads the ring while the port is open, sends nothing, has no lines.
extern const com_port_kind com_no_kind;
// Serial devices and pseudo-terminals through termios (tty_port.cpp).
extern const com_port_kind com_tty_kind;
// A KISS-over-TCP server, tcp:HOST:PORT (tcp_port.cpp),
// and a TNC behind a network serial bridge, tnc+tcp:HOST:PORT; the same transport.
extern const com_port_kind com_tcp_kind;
// Raw playback (raw_port.cpp): reads from the comin file and appends sends to comout,
// with the real device beside them (the port's `device`) for break, lines and for a
// direction whose file did not open; none with com_raw_without_device.
extern const com_port_kind com_raw_kind;

struct com_port {
    rx_ring ring;
    bool open = false;                   // ring allocated, handler installed
    const com_port_kind* kind = &com_no_kind;    // what the operations dispatch on
    const com_port_kind* device = &com_no_kind;  // the device or connection opened
                                                 // (the same as kind but for raw playback)
    int fd = -1;                         // the device or socket, -1 when none
    const com_line_control* lines = nullptr;  // line control of a tty device
    std::atomic<uint8_t> mcr{0};         // modem control register shadow
    bool in_break = false;               // a break is being held
    std::string lock_path;               // our UUCP lock file, empty when we made none
    bool marks = false;                  // the line marks error bytes (PARMRK is set)
    int parity = 0;                      // 0 none, 1 odd, 2 even (for counting marks)
    bool has_icount = false;             // TIOCGICOUNT answers on this device

    // What com_configure was given, for a reopen after the link was lost (written
    // only while no receive thread runs).
    std::string name;                    // the environment name (a path or tcp:...)
    int32_t baud = 0;
    uint8_t init_byte = 0;
    bool kiss_only = false;              // a tcp: peer: no TNC start, no return frame

    // Receive thread.
    pthread_t thread{};
    bool thread_running = false;
    int stop_fd = -1;                    // eventfd that wakes the thread (stop, lost link)
    std::atomic<bool> stop{false};       // the thread is to end
    std::atomic<bool> wants_room{false}; // the thread waits for the reader to free slots
    // Held by whoever reads the descriptor (the thread from its read to its store, the
    // reader's com_read on an empty ring) and by the thread's turns of the link: bytes
    // leave the device in one order and the reader sees them in it.
    std::mutex read_lock;
    com_mark_state mark_state;           // the line's error marks across reads (read_lock)
    serial_icounter_struct icount{};     // the device's counters at the last look (read_lock)
    std::atomic<int> link_lost{0};       // 1 from the loss until the reopen succeeded

    // The link's state and running counts (zeroed by com_configure, kept across a lost
    // link and its reopen).
    std::atomic<uint32_t> returns{0};
    std::atomic<int64_t> down_since{0};  // seconds since 1970 of the loss, 0 while up
    std::atomic<uint64_t> rx_bytes{0};   // bytes read from the device or connection
    std::atomic<uint64_t> overruns{0};
    std::atomic<uint64_t> parity_errors{0};
    std::atomic<uint64_t> framing_errors{0};
    std::atomic<uint64_t> ring_overflows{0};
};

// The driver: one per process, as the two ports it drives and the Ctrl-C handler are.
struct com_driver {
    com_port ports[2];
    // Counters shared by both ports.
    std::atomic<uint16_t> overrun_errors{0};
    std::atomic<uint16_t> parity_errors{0};
    std::atomic<uint16_t> framing_errors{0};
    std::atomic<uint16_t> ring_overflows{0};
    std::atomic<int> handshake{0};  // hardware handshake on
    std::atomic<int> flow{1};       // 0 while the sender is held
    // Written by the receive threads and the Ctrl-C handler, read by the main loops.
    // Made before the first thread or handler exists and never closed.
    int wakeup_fd = -1;
    std::atomic<int> ctrl_c_seen{0};  // set by the Ctrl-C handler
    struct sigaction saved_sigint {};
    bool sigint_ours = false;
    // The raw playback files, shared by both ports and opened at most once each; never
    // closed by the driver (the program's exit closes them).
    FILE* comin = nullptr;
    bool comin_ended = false;
    FILE* comout = nullptr;
    bool raw_without_device = false;  // com_raw_without_device
    const com_line_control* line_override = nullptr;  // com_set_line_control
};

extern com_driver com_drv;

// Wakes the main loop (the driver-wide eventfd); safe from any thread and from a
// signal handler.
void com_signal_wakeup();

// Sleeps up to ms milliseconds in poll() on fd (none when fd < 0) without spinning;
// once Ctrl-C was pressed it returns at once.
void com_short_wait(int fd, short events, int ms);

// Backslashes in a path from the environment are separators.
std::string com_env_path(const char* value);

// The receive side of the ring-fed kinds: com_getc's steps on the port's ring (flow
// release below RELEASE_LEVEL, the wait of COM_WAIT, peek). COM_NONE when not open.
int16_t com_ring_take(com_port& p, int mode);
// com_read's steps on the port's ring: up to bytes.size() waiting bytes at once, with
// the flow release before and after. 0 when not open or empty.
size_t com_ring_read(com_port& p, std::span<uint8_t> bytes);
// com_read's step on an empty ring of a port with a receive thread: reads the device
// itself into bytes (one non-blocking read), so that a reader that keeps up takes a
// burst straight from the kernel's buffer instead of through the thread. 0 when the
// thread is reading or storing just then, when bytes are in the ring, the link is lost,
// the line marks error bytes or counts them in the device (those bytes go through the
// thread's decoding), or nothing is waiting; a lost device is left to the thread, which
// sees it too.
size_t com_rx_read_direct(com_port& p, std::span<uint8_t> bytes);
// com_read of raw playback: the next block of comin (read at once, up to bytes.size()),
// 0 for ever after its end; the ring when comin is not open.
size_t com_raw_read(com_port& p, std::span<uint8_t> bytes);

// Sends one byte through put (one write or send of one byte: its result), waiting in
// poll() while the descriptor is full. Any other failure marks the link lost (the
// receive thread is woken to reopen it). Does nothing while the link is lost: the byte
// is dropped.
void com_send_byte(com_port& p, uint8_t byte, ssize_t (*put)(int fd, const uint8_t* byte));

// Marks the link of p lost from the main thread (a failed send) and wakes its receive
// thread, which lets the device go and reopens it.
void com_link_down(com_port& p);

// Starts the receive thread of an open port with a descriptor: 0 ok, -2 when the
// thread cannot be made. Stops and joins it; safe when none runs. While the link is
// up the thread sleeps in poll() on the descriptor and its wake eventfd alone; while it
// is lost it tries to reopen at once, then at most once a second.
int com_rx_start(com_port& p);
void com_rx_stop(com_port& p);

// The receive thread's two turns of the link, for driving its state machine without the
// thread (the receive fuzz harness): com_rx_go_down lets the device go (/dev/null under
// its descriptor), marks the link lost since now and wakes the main loop;
// com_rx_try_reopen makes one reopen attempt: true when the link is back (line set up
// again, DTR and RTS as the shadow says, returns counted, main loop woken).
void com_rx_go_down(com_port& p);
bool com_rx_try_reopen(com_port& p);

// Stores received bytes by the ring's rules: what finds the ring full is dropped and
// counted in ring_overflows, the sender is held once more than HOLD_LEVEL bytes are
// unread. The bytes are published with one store of `in`. True when the reader had
// found the ring empty since its last wake (it may be asleep or about to sleep: wake
// it; the mark is taken back); false when it is still taking what it found, or nothing
// was stored. Receive thread only.
bool com_rx_store(int port, const uint8_t* bytes, size_t n);

// A data byte 0-255, or one of the COM_MARK_ results above.
int com_unmark(com_mark_state& st, uint8_t raw);

// Raw playback files, shared by both ports and kept for the whole run (the driver never
// closes them). Opens each that is not open yet: comin on COMIN or "comin" ("rb"),
// comout on "comout" ("ab"); one that cannot be opened stays absent, silently.
void com_raw_open_files();
// Whether either raw playback file is open.
bool com_raw_files_open();
// Whether comin is open and its end was read.
bool com_raw_input_ended();
