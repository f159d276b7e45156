// orb5mon: the live telemetry monitor, with the station's outputs.
#include "monitor/app/listeners.h"
#include "monitor/app/monitor.h"
#include "share/share_station.h"

int main(int argc, char** argv)
{
    mon_start_hook = station_start;
    return orb5mon_main(argc, argv);
}
