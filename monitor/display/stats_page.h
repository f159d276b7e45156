// The link statistics page: what the receive path took, accepted and rejected, the
// driver's error counts, the archive's records, the link's state and the per-minute
// counts of the last five minutes (in mode s the VLSI figures instead), the device and
// the station's outputs (connected, queued, since when down, the last error), on rows 2-24,
// and the run's last three faults kept for it (monitor/core/messages.h) on its last rows;
// right of the figures, in columns 62-80, the pass block of each satellite of the passes'
// table (monitor/core/pass_state.h), when it has any.
// Draws from the statistics and the link figures it is given; reads no port.
#pragma once

#include <cstdint>

#include "serial/serial.h"

// Draws rows 2-24 of the statistics page for the figures of stats and link of the port
// on device (as the driver opened it; "" when none), the station's outputs
// (monitor/core/outputs.h) and passes (monitor/core/pass_state.h) at clock time now
// (seconds since 1970). The heading and the status line are not touched.
void draw_stats_page(const com_link_info& link, const char* device, int64_t now);
