// What the receive-path benchmarks share: the example configuration loaded with its
// progress texts kept off standard output, which carries the figures, and the serial
// driver's own receive ring of COM1 fed from a recorded stream, with no device behind it.
#pragma once

#include "tests/support/test_sat.h"
#include "monitor/core/config.h"
#include "sat/sat_profile.h"
#include "monitor/core/settings.h"
#include "serial/port_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Loads examples/orb5mon.cfg and .lim once; the loader's texts go to /dev/null.
inline void load_example_config()
{
    static bool configured = false;
    if (configured)
        return;
    setenv("SATCFG", ORB_SOURCE_DIR "/examples", 1);
    (void)load_config(test_sat(),
                      mon.cfg_name);  // the example loads clean; its messages are not shown
    configured = true;
}

// A recorded stream and how far the ring has been fed from it (it starts again at its end),
// and how many bytes the path took.
struct bench_feed {
    std::vector<uint8_t> stream;
    size_t pos = 0;
    uint64_t taken = 0;
};

// COM1's ring, allocated and marked open as com_open does, without a device or a thread.
inline void ring_open()
{
    com_port& p = com_drv.ports[0];
    if (!p.ring.data)
        p.ring.data.reset(new uint8_t[RX_RING_SIZE]);
    p.open = true;
}

// Fills COM1's ring from the stream through the receive thread's own store.
inline void ring_fill(bench_feed& f)
{
    size_t room = RX_RING_SIZE - ring_count(com_drv.ports[0].ring);
    while (room > 0) {
        size_t n = std::min(room, f.stream.size() - f.pos);
        com_rx_store(0, f.stream.data() + f.pos, n);
        f.pos = f.pos + n == f.stream.size() ? 0 : f.pos + n;
        room -= n;
    }
}
