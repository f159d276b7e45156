// The modem-line side of the serial driver: DTR and RTS (the UART's modem control
// register, kept as a shadow value per port), the CTS test and the break condition,
// reached through a small table of functions so that tests can watch what the driver
// does to the lines. Pseudo-terminals and TCP ports have no modem lines.
#pragma once

#include <cstdint>

// Bits of the modem control register shadow, as on the UART.
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT2 = 0x08;

// How the driver works the lines of one open device (fd is its descriptor).
struct com_line_control {
    void (*set_dtr_rts)(int fd, int on);  // raise (on != 0) or drop DTR and RTS together
    int (*cts)(int fd);                   // non-zero when CTS is set; 1 where there is no CTS
    void (*set_break)(int fd, int on);    // start (on != 0) or end a break on the line
};

// The termios implementation used for tty devices and pseudo-terminals (ENOTTY and
// EINVAL from a device without modem lines are no error there).
extern const com_line_control com_termios_lines;

// Replaces the line control of device ports from the next com_configure on; nullptr
// puts com_termios_lines back. TCP ports never have line control.
void com_set_line_control(const com_line_control* lines);

// The modem control register shadow of a port: 0x0B (DTR, RTS, OUT2) after com_open,
// DTR and RTS changed together by flow_hold/flow_release with hardware handshake on and
// by com_dtr_rts_off. 0 for a port index other than 0 or 1.
uint8_t com_mcr(int port);

// Holds the far end: with hardware handshake on, drops DTR and RTS; always sets the
// flow state to 0. Called by the receive thread above HOLD_LEVEL unread bytes.
void flow_hold(int port);
// Releases the far end: with hardware handshake on, raises DTR and RTS; always sets
// the flow state to 1. Called by com_open and by com_getc below RELEASE_LEVEL.
void flow_release(int port);
// The flow state: 1 sender released (initially), 0 held.
int com_flow_state();
// The hardware handshake setting (0 off, 1 on).
int com_handshake();
