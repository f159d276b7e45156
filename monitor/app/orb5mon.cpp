// orb5mon: the live telemetry monitor.
#include "monitor/app/monitor.h"

int main(int argc, char** argv)
{
    return orb5mon_main(argc, argv);
}
