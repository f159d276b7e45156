// What the receive-path benchmarks share: the example configuration loaded with its
// progress texts kept off standard output, which carries the figures.
#pragma once

#include "monitor/core/config.h"
#include "monitor/core/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Loads examples/orb5mon.cfg and .lim once; the loader's texts go to /dev/null.
inline void load_example_config()
{
    static bool configured = false;
    if (configured)
        return;
    setenv("SATCFG", ORB_SOURCE_DIR "/examples", 1);
    std::fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    load_config(mon.cfg_name);
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
    configured = true;
}
