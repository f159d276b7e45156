// The service manager's notifications, when it asks for them (NOTIFY_SOCKET set): READY=1
// once start-up has set up the port, WATCHDOG=1 from the receive loop's turns at half the
// manager's WATCHDOG_USEC, and STATUS= with the link state, the packets of the day and
// the time of the last packet. libsystemd is loaded only then; without the socket nothing
// here runs.
#pragma once

#include <cstdint>
#include <string>

#include "base/orb_report.h"

// Starts the notifier when NOTIFY_SOCKET is set: loads libsystemd, opens the socket the
// notifications go out on (each sent without waiting, or skipped) and adds the receive
// loops' listener that sends them. 0 started, 1 not asked for, -1 with report set (the
// library cannot be loaded, NOTIFY_SOCKET is no local socket address, "/path" or
// "@name", or the listener table is full).
int notify_start(orb_report* report);
// The STATUS= text: "link up" (or "LINK DOWN", or "playback" without a port), the packets
// accepted since the start of the day (UTC) or of the run, and the clock time of the last
// one (seconds since 1970; 0: none yet), as
// "link up, 12 packets today, last packet 2026-12-20T21:05:13Z".
std::string notify_status_text(int port, bool link_lost, uint64_t packets_today, int64_t last);
