// orbexport: archive files into calibrated engineering values (CSV, wide CSV, JSON lines,
// line protocol), SVG plots and a pass summary, through the monitor's own configuration
// reader and the packet record. This header holds the options and the program's entry;
// reader.h, formats.h, summary.h and plot.h the parts of a run. It never writes archives.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sat/sat_profile.h"
#include "monitor/packets/packets.h"
#include "orbit/orbit_frames.h"

// Exit statuses.
constexpr int EXP_OK = 0;       // every input read to its end
constexpr int EXP_USAGE = 1;    // bad command line
constexpr int EXP_NO_FILE = 2;  // an input, the configuration or the output failed
constexpr int EXP_CORRUPT = 3;  // some input corrupted; the rest exported

// The longest archive record read: what the monitor's playback holds (records it
// writes are at most 262 bytes).
constexpr int EXP_RECORD_MAX = FRAME_BUF_SIZE;
constexpr int EXP_GAP = ARCHIVE_GAP;  // seconds between records counted as a gap

enum exp_format { EXP_CSV, EXP_WIDE, EXP_JSONL, EXP_INFLUX };

constexpr int EXP_DECIMALS_MAX = 15;  // past 15 decimals a double's digits are noise
constexpr int EXP_SCREEN_DECIMALS = 2;  // the pages' "%9.2f"

struct exp_options {
    exp_format format = EXP_CSV;
    bool raw = false;  // identity calibration, as orb5mon /u
    bool summary = false;
    bool verbose = false;                   // the configuration's progress lines too
    int decimals = -1;  // --decimals N (0 to EXP_DECIMALS_MAX): values rounded to N
                        // decimals; -1: exact (shortest round trip), the summary's
                        // tables with the screen's two
    bool help = false;
    bool version = false;
    bool all_channels = true;  // no --channels given
    std::array<bool, MAX_NCHANS> channels{};
    bool has_from = false, has_to = false;
    int64_t from = 0, to = 0;         // seconds since 1970, both inclusive
    std::string output;               // empty: standard output
    std::string plot_dir;             // empty: no pictures
    std::string config;               // empty: SATCFG and orb5mon.cfg
    std::vector<std::string> inputs;  // files or folders as given
    // --position: the place of the satellite at each record, from the station's element
    // file (station_elements) and the element cache of SATDATA; look angles from station
    // when has_station. The program's entry fills these from the station file.
    bool position = false;
    bool has_station = false;
    orbit_station station;
    std::string station_elements;
};

// Fills the station's part of opt (has_station, station, station_elements) from the
// station file. EXP_OK, or EXP_NO_FILE after one line on stderr (a faulty file).
using exp_station_reader = int (*)(exp_options& opt);

// Parses the command line into opt. EXP_OK, or EXP_USAGE after one line on stderr.
int exp_parse_args(int argc, char** argv, exp_options& opt);
// "0-9,12": marks the channels (0..MAX_NCHANS-1) in set. False on any other text.
bool exp_parse_channels(std::string_view text, std::array<bool, MAX_NCHANS>& set);

// Runs orbexport on parsed options: loads the configuration, reads every input, writes
// the export, pictures or summary. Returns the exit status.
int exp_run(const exp_options& opt);
// The whole program: arguments to exit status; read_station is called for --position.
int exp_main(int argc, char** argv, exp_station_reader read_station);
