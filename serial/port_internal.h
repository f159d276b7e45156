// Inside the serial driver: the state of one port and the pieces the driver's files
// share (the receive thread, the tty and TCP backends). Nothing outside serial/ and its
// tests includes this.
#pragma once

#include "serial/line_control.h"
#include "serial/serial.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// What a port index reaches, decided once by com_configure from COM1/COM2.
enum class com_backend { none, device, tcp };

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
};
static_assert(65536 % RX_RING_SIZE == 0, "the running totals must wrap with the ring");

// Unread bytes, as the reading side sees them (the thread may have stored more).
inline uint16_t ring_count(const rx_ring& r)
{
    return static_cast<uint16_t>(r.in.load(std::memory_order_acquire) -
                                 r.out.load(std::memory_order_relaxed));
}
// Unread bytes, as the receive thread sees them (the reader may have taken some).
inline uint16_t ring_count_for_store(const rx_ring& r)
{
    return static_cast<uint16_t>(r.in.load(std::memory_order_relaxed) -
                                 r.out.load(std::memory_order_acquire));
}

struct com_port {
    rx_ring ring;
    bool open = false;                   // ring allocated, handler installed
    com_backend backend = com_backend::none;
    int fd = -1;                         // the device or socket, -1 when none
    const com_line_control* lines = nullptr;  // line control of a device port
    std::atomic<uint8_t> mcr{0};         // modem control register shadow
    bool in_break = false;               // a break is being held
    std::string lock_path;               // our UUCP lock file, empty when we made none
    bool marks = false;                  // the line marks error bytes (PARMRK is set)
    int parity = 0;                      // 0 none, 1 odd, 2 even (for counting marks)
    bool has_icount = false;             // TIOCGICOUNT answers on this device

    // Receive thread.
    pthread_t thread{};
    bool thread_running = false;
    int stop_fd = -1;                    // eventfd that tells the thread to end
    std::atomic<int> link_lost{0};
};

extern com_port com_ports[2];

// Driver-wide counters and flags (shared by both ports).
extern std::atomic<uint16_t> com_overrun_errors;
extern std::atomic<uint16_t> com_parity_errors;
extern std::atomic<uint16_t> com_framing_errors;
extern std::atomic<uint16_t> com_ring_overflows;

// Wakes the main loop (the driver-wide eventfd); safe from any thread and from a
// signal handler.
void com_signal_wakeup();

// Starts the receive thread of an open port with a descriptor: 0 ok, -2 when the
// thread cannot be made. Stops and joins it; safe when none runs.
int com_rx_start(com_port& p);
void com_rx_stop(com_port& p);

// Stores received bytes by the ring's rules: what finds the ring full is dropped and
// counted in ring_overflows, the sender is held once more than HOLD_LEVEL bytes are
// unread. The bytes are published with one raise of `count`. Receive thread only.
void com_rx_store(int port, const uint8_t* bytes, size_t n);

// Undoes the line discipline's error marks (PARMRK): 0xFF 0xFF is a data byte 0xFF,
// 0xFF 0x00 X marks a byte X received with a parity or framing error, 0xFF 0x00 0x00
// a break. Feed raw bytes one by one; the state carries across reads.
constexpr int COM_MARK_NONE = -1;    // nothing complete yet
constexpr int COM_MARK_ERROR = -2;   // a byte received in error (thrown away)
constexpr int COM_MARK_BREAK = -3;   // a break (thrown away, not counted)
struct com_mark_state {
    uint8_t stage = 0;                 // 0 plain, 1 after 0xFF, 2 after 0xFF 0x00
};
// A data byte 0-255, or one of the COM_MARK_ results above.
int com_unmark(com_mark_state& st, uint8_t raw);

// The tty backend. Opens a device for a port: takes its UUCP lock file (where the lock
// directory is writable), the flock and TIOCEXCL. 0 ok, -3 held by another process,
// -4 cannot be opened (the reason in `error`).
int com_tty_open(com_port& p, const std::string& device, std::string& error);
// Sets the line from the BIOS initialisation byte (speed code, word length, stop bits,
// parity): raw, no modem hang-up on close, receiver on, errors marked.
void com_tty_setup(com_port& p, uint8_t init_byte);
// Sets the line speed from a UART divisor of the PC's 1.8432 MHz clock (6 is 19200).
void com_tty_set_divisor(com_port& p, int divisor);
// Closes the device and removes our lock file.
void com_tty_close(com_port& p);

// The TCP backend: connects to "HOST:PORT". 0 ok, -4 with the reason in `error`.
int com_tcp_open(com_port& p, const std::string& host_port, std::string& error);
