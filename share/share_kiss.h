// The KISS-over-TCP server of a station: every KISS frame the TNC delivers goes, framed
// and escaped again, to every connected client, as a KISS TNC on TCP serves its clients.
// It runs in a thread of its own; it never transmits what clients send, and it never
// makes the receive loop wait.
#pragma once

#include <cstdint>
#include <string>

#include "base/orb_report.h"

constexpr int KISS_SERVER_CLIENTS = 16;              // clients served at once
constexpr size_t KISS_SERVER_QUEUE = 256 * 1024;     // bytes waiting for one client
// Frames between the loop and the thread: a slot each of a de-framer's whole buffer
// (about 2.3 MB), at least as many frames of over 127 bytes as a megabyte held.
constexpr size_t KISS_SERVER_RING = 8192;

// Figures of a running server, for tests and messages.
struct kiss_server_counts {
    uint64_t frames;        // frames handed to the server
    uint64_t ring_drops;    // frames lost because the thread fell a whole ring behind
    uint64_t slow_clients;  // clients disconnected because their queue filled
    uint64_t refused;       // connections refused while 16 were served
};

// Listens on host:port (a name or address; loopback unless the station file says else)
// and starts the server thread. 0, or -1 with report set (nothing started).
int kiss_server_start(const std::string& host, int port, orb_report* report);
// Hands one de-framed frame (command byte first, m bytes) to the server; never waits.
// Does nothing when the server is not running.
void kiss_server_frame(const uint8_t* frame, int16_t m);
// Stops the thread, closes every connection and the listener. Safe when not running.
void kiss_server_stop();
// The present figures.
kiss_server_counts kiss_server_figures();
