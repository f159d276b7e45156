// The serial port driver: reception into a 4096-byte ring per port by a receive
// thread, sending, line set-up, and raw playback from and to files. Port index 0 is
// COM1, 1 is COM2; the environment variables COM1 and COM2 say what each reaches (a tty
// device, a pseudo-terminal, tcp:HOST:PORT or tnc+tcp:HOST:PORT). A device or peer that
// goes away is reopened in the background. Nothing here draws or reads keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/orb_report.h"

constexpr int COM_NOWAIT = 0;
constexpr int COM_WAIT = 1;
constexpr int COM_PEEK = 2;
constexpr int16_t COM_NONE = -1;  // no byte waiting; callers treat anything above 0xFF as none

constexpr int RX_RING_SIZE = 4096;
constexpr int HOLD_LEVEL = 4000;
constexpr int RELEASE_LEVEL = 3900;

// Sets the line up and starts reception; baud 0 selects raw playback: reads come from
// the file COMIN names (or "comin"), sends are appended to "comout", and a file that
// cannot be opened leaves that direction on the device, which is opened beside them
// (missing or held, it is no fault then). The files stay open for the rest of the run
// and carry every port configured after them. 0 ok, -1 bad port index, -2 no memory,
// -3 the port is held by another process, -4 the port cannot be opened. report (when
// given) gets the same status and, after a fault, one line naming the device and the
// system's reason. settings is 7 in both programs: 8 data bits, 2 stop bits, no parity.
int16_t com_configure(int port, int32_t baud, int settings, orb_report* report = nullptr);
// Non-zero when the line can be set to baud (0, raw playback, included): the PC's speeds
// and termios's from 50 to 115200 (com_speed_list). com_configure sets any other speed
// as the PC's table says (1200); a program that shows the speed refuses them first.
int com_speed_settable(int32_t baud);
// The speed the line of a configured tty port really runs at, read back from the device
// (so a device that refused the speed asked for shows what it kept); 0 when the port
// has no such line (TCP, raw playback without a device, not configured) or its speed
// is none of com_speed_settable's.
int32_t com_line_speed(int port);
// The speeds com_speed_settable accepts, as a text for a message ("50, 75, ..., 115200").
const char* com_speed_list();
// With on non-zero, a port configured for raw playback whose input file opened opens no
// device beside the files (no lock is taken, breaks and modem lines go nowhere); 0, the
// default, opens it as usual. Set before com_configure.
void com_raw_without_device(int on);
// Starts reception on a port that com_configure set up; called by it.
int16_t com_open(int port);
// Stops reception, frees the ring, releases the device (a raw playback port still reads
// and sends through its files); puts back the SIGINT handling that the first com_open
// found, the program's own. Harmless on a port that is not open.
void com_close(int port);
// One received byte 0-255, or COM_NONE (also for a port index other than 0 or 1).
// COM_PEEK leaves the byte in the ring; COM_WAIT waits (without spinning) until a byte
// arrives. In raw playback the next byte of comin, whatever the mode, and COM_NONE for
// ever after its end.
int16_t com_getc(int port, int mode);
// Takes the bytes waiting, up to bytes.size(), into bytes and returns their count; never
// waits (0 when none, also for a port index other than 0 or 1). The same bytes in the
// same order as that many com_getc calls, with the same flow release, taken in one
// call: a loop takes a whole burst at once. When the ring is empty, what already waits
// at the device is read at once past the ring (in order, after every byte the ring
// held). In raw playback the next block of comin.
size_t com_read(int port, std::span<uint8_t> bytes);
// Non-zero when the port plays a raw file back (comin) and its end has been read: no
// byte will come any more. 0 for every other port.
int com_input_ended(int port);
// Sends one byte (appended to "comout" in raw playback); returns 0. Nothing goes out on
// a port with no device, and a byte sent while its link is lost is dropped.
int16_t com_putc(int port, int byte);
// Empties the ring, and throws away what waits in the kernel for it (on a PC those bytes
// would be in the ring already); returns the number of unread bytes the ring held.
int16_t com_flush(int port);
// Holds a break on the line for about three 55 ms ticks (nothing on TCP).
void com_break(int port);
// Drops DTR and RTS whatever the handshake setting.
void com_dtr_rts_off(int port);
// Hardware handshake on (non-zero) or off.
void com_set_handshake(int flag);

struct com_counts {
    uint16_t overrun_errors;
    uint16_t parity_errors;
    uint16_t framing_errors;
    uint16_t ring_overflows;
};
// The driver's four error counters; a non-zero clear flag zeroes them first.
com_counts com_error_counts(int clear);

// A descriptor that becomes readable when a receive thread has stored bytes or Ctrl-C
// was pressed; the main loops sleep in poll() on it. Reading it is the driver's job:
// call com_wakeup_clear() after waking. -1 before any port was opened.
int com_wakeup_fd();
void com_wakeup_clear();

// Ctrl-C while a port is open ends the program with status 3; the driver only notes it
// and wakes the main loop, and the program ends itself: com_ctrl_c_close, its terminal
// put back, status 3. Once it was pressed, COM_WAIT, a send and a break wait no more.
// 1 once Ctrl-C was pressed while a port was open; main thread, at every turn of a loop.
int com_ctrl_c_pressed();
// The driver's part of a Ctrl-C end: closes the open port; SIGINT stays ignored, so a
// second Ctrl-C cannot cut the end short.
void com_ctrl_c_close();
// The SIGINT handler installed while a port is open: ignores further SIGINT, marks the
// Ctrl-C and wakes the main loop (async-signal-safe only).
void com_ctrl_c(int sig);

// The BIOS initialisation byte for a speed: the baud code (bits 7-5: 0x00 110, 0x20 150,
// 0x40 300 and 19200, 0x60 600, 0xA0 2400, 0xC0 4800, 0xE0 9600, 0x80 1200, 0 and every
// speed not listed) ORed into settings (bits 4-0). The line speed set follows it, but
// for 19200, which is set directly.
uint8_t com_bios_init_byte(int16_t baud, int settings);

// Non-zero while the port's device or TCP peer is away (hang-up, I/O error, closed or
// refused): the driver keeps the port and reopens the same COM1/COM2 path in the
// background; com_getc gives no bytes meanwhile. 0 while the link is up.
int com_link_lost(int port);
// How many times the link of port came back since com_configure (0 at first). A loop
// that remembers the last value sees a return (and restarts the TNC).
uint32_t com_link_returns(int port);
// 1 when port reaches a KISS-only peer ("tcp:HOST:PORT": a software TNC or a KISS
// server): no TNC start text and no KISS return frame are sent to it. 0 for devices,
// raw playback and "tnc+tcp:HOST:PORT" (a TNC in command mode behind a network
// serial bridge, which gets both exactly as a serial TNC does).
int com_kiss_only(int port);
// For a port configured on TCP: "tcp" (tcp:HOST:PORT) or "tnc+tcp" (tnc+tcp:HOST:PORT);
// "" for any other port. And its HOST:PORT as COM1/COM2 named it ("" otherwise).
const char* com_tcp_scheme(int port);
const char* com_tcp_peer(int port);
// What port was configured on, as COM1/COM2 named it or by default ("/dev/ttyS0",
// "tcp:host:4001"); "" for a port never configured.
const char* com_port_name(int port);
// The link's state and 64-bit running counts for the statistics page (the 16-bit
// counters of com_error_counts stay as they are; these start at zero with com_configure
// and are kept across a lost link and its reopen): whether it is down, since when
// (seconds since 1970, system clock; 0 when up), its returns, the bytes received from
// the device, and the driver's overrun, parity, framing and ring-overflow counts.
struct com_link_info {
    bool down; uint32_t returns; int64_t down_since; uint64_t rx_bytes;
    uint64_t overruns, parity_errors, framing_errors, ring_overflows;
};
// All zero for a port index other than 0 or 1. The counts are the port's own.
com_link_info com_link_status(int port);
