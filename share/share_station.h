// The station's start: the station file read at start-up, and the outputs it names
// (KISS-over-TCP server, MQTT, SiDS) started and wired to the receive loop's listeners.
// The monitor knows none of this; orb5mon's entry sets station_start as its start hook.
#pragma once

struct mon_cmdline;

// The start hook: reads the station file (station_file_path), ends start-up with status 1
// after one line on standard error for a faulty file, and in live mode p starts the
// outputs it names, each stopped again at the program's end. An output that cannot start
// is reported on standard error and left out; reception goes on. Returns 0 or 1.
int station_start(const mon_cmdline& cmd);
