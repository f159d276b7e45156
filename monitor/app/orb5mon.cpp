// orb5mon: the live telemetry monitor, with the station's outputs.
#include <cstdio>
#include <cstring>

#include "monitor/app/listeners.h"
#include "monitor/app/monitor.h"
#include "share/share_station.h"

int main(int argc, char** argv)
{
    // --help and --version answer before anything is read or opened; the first of them
    // on the line wins, and every other argument keeps its meaning.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("orb5mon (orbtools) " ORB_VERSION);
            return 0;
        }
    }
    mon_start_hook = station_start;
    return orb5mon_main(argc, argv);
}
