// The station's start: the station file read at start-up, and the outputs it names
// (KISS-over-TCP server, MQTT, SiDS) started and wired to the receive loop's listeners.
// The monitor knows none of this; orb5mon's entry sets station_start as its start hook.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "record/packet_record.h"
#include "sat/sat_profile.h"
#include "share/station.h"

struct mon_cmdline;
struct mon_sat;

// One running output of the station as its health stands: its name ("KISS server",
// "web view", "MQTT", "SiDS upload", "passes", "alerts"), what its hand-off took (frames
// for the KISS server, frames and packets for the passes, packets for the rest), dropped
// or refused, and holds now (0 where the output keeps no count of it).
struct station_output_health {
    const char* name;
    uint64_t taken;
    uint64_t dropped;
    uint64_t depth;
};
constexpr int STATION_OUTPUTS_MAX = 8;

// Reads the station file (station_file_path), ends start-up with status 1
// after one line on standard error for a faulty file, and in live mode p starts the
// outputs it names, each stopped again at the program's end. An output that cannot start
// is reported on standard error and left out; reception goes on. Returns 0 or 1.
// Under config_errors = stop it also ends start-up with status 1 (one line on standard
// error) when the configuration's loading told a diagnostic (mon_config_told).
// The outputs for the station's satellites (the list is copied; each entry's tables
// outlive the outputs): with several, every output serves each of them (share_mqtt.h,
// share_web.h, share_sids.h, share_alerts.h say how); each decoded packet names its
// satellite by the ident of its entry in the copy.
int station_start_sats(const mon_cmdline& cmd, std::span<const station_sat> sats);
// The start hook: station_start_sats for the monitor's satellites (sats, in its order),
// each of which then names its decoded packets by its entry in the outputs' list.
int station_start(const mon_cmdline& cmd, std::span<mon_sat* const> sats);
// The names hook: the configuration names of the station file's satellite lines into
// configs (none without a file or such a line, or when the file is faulty, which
// station_start then reports). Returns 0.
int station_satellites(std::vector<std::string>& configs);
// The outputs that run now, in the order they started, into out (room for
// STATION_OUTPUTS_MAX); their count.
int station_outputs(station_output_health* out);
// orb5mon --check: reads the configuration and limits files (load_config; those of each
// satellite line when the station file has them) and the station file (station_read) as
// a start with the options argv[1..argc-1] would, and
// prints each of their diagnostics as one line, "file:line: what", on standard output.
// Opens no port and no screen and starts nothing. Returns 0 when there is none, else 1.
int station_check(int argc, char** argv);
