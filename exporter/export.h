// orbexport: archive files into calibrated engineering values (CSV, wide CSV, JSON lines,
// line protocol), SVG plots and a pass summary, through the monitor's own configuration
// reader, calibration, limits and packet decoder. It never writes archives or draws.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/times.h"
#include "monitor/core/tables.h"
#include "monitor/packets/packets.h"

// Exit statuses.
constexpr int EXP_OK = 0;        // every input read to its end
constexpr int EXP_USAGE = 1;     // bad command line
constexpr int EXP_NO_FILE = 2;   // an input, the configuration or the output failed
constexpr int EXP_CORRUPT = 3;   // some input corrupted; the rest exported

// The longest archive record read: what the monitor's playback holds (records it
// writes are at most 262 bytes).
constexpr int EXP_RECORD_MAX = FRAME_BUF_SIZE;
constexpr int EXP_GAP = ARCHIVE_GAP;  // seconds between records counted as a gap

enum exp_format { EXP_CSV, EXP_WIDE, EXP_JSONL, EXP_INFLUX };

// Limit state of one value.
constexpr int8_t LIM_NONE = -1;  // channel without limits, or a status word
constexpr int8_t LIM_OK = 0;
constexpr int8_t LIM_LOW = 1;
constexpr int8_t LIM_HIGH = 2;

struct exp_options {
    exp_format format = EXP_CSV;
    bool raw = false;                       // identity calibration, as orb5mon /u
    bool summary = false;
    bool verbose = false;                   // the configuration's progress lines too
    bool help = false;
    bool version = false;
    bool all_channels = true;               // no --channels given
    std::array<bool, MAX_NCHANS> channels{};
    bool has_from = false, has_to = false;
    int64_t from = 0, to = 0;               // seconds since 1970, both inclusive
    std::string output;                     // empty: standard output
    std::string plot_dir;                   // empty: no pictures
    std::string config;                     // empty: SATCFG and orb5mon.cfg
    std::vector<std::string> inputs;        // files or folders as given
};

// One decoded sample of a defined channel, calibrated and tested.
struct exp_sample {
    int16_t chan;
    int16_t raw;
    double value;    // engineering value (analog); unused for a status word
    int8_t limit;    // LIM_*
};

// One archive record, decoded: its time and its samples of defined, selected channels.
struct exp_packet {
    uint32_t time;
    int count;
    exp_sample samples[EXP_RECORD_MAX / 2];
};

// Parses the command line into opt. EXP_OK, or EXP_USAGE after one line on stderr.
int exp_parse_args(int argc, char** argv, exp_options& opt);
// "0-9,12": marks the channels (0..MAX_NCHANS-1) in set. False on any other text.
bool exp_parse_channels(std::string_view text, std::array<bool, MAX_NCHANS>& set);
// Appends the shortest text that reads back to the same double.
void exp_value_text(std::string& out, double v);
// Appends a CSV field, quoted (quotes doubled) when it holds a comma, quote or line end.
void exp_csv_field(std::string& out, std::string_view field);
// Appends a line-protocol tag value as InfluxDB 1.x and 2.x both read it: commas, equals
// signs and blanks escaped with a backslash, a backslash as itself. A backslash at the end
// or before a blank, comma, equals sign or backslash has no such form: it is written
// doubled (2.x reads one, 1.x keeps two), and the result is false.
bool exp_influx_tag(std::string& out, std::string_view text);
// True when name is an archive file name as the monitor makes them: the digits of
// YYMMDDHH (8 or 9, years since 1900), then the extension ext (a dot before unless ext
// starts with one), letters of any case.
bool exp_archive_name(std::string_view name, std::string_view ext);
// The picture file name of a channel: "<chan>-<name>.svg", characters other than
// letters, digits, '.', '_' and '-' replaced by '_'.
std::string exp_plot_name(int chan, const char* name);
// The word of a limit state: "ok", "low", "high", or "" for LIM_NONE.
const char* exp_limit_text(int8_t limit);
// The limit state of an analog value of chan by the monitor's limit test.
int8_t exp_limit_state(int chan, double value);
// The state (0 or 1) of status bit k in a sample of its word.
int exp_bit_state(int k, int16_t raw);
// The first status bit of status-word channel chan (its 12 bits follow), or -1 when the
// channel holds no status bits (before the first status word).
int exp_first_bit(int chan);

// Decodes a standard packet (len bytes) of the given time into p: the samples of every
// defined channel, calibrated and tested by the limits. Uses the loaded tables only.
void exp_decode_packet(const uint8_t* packet, int16_t len, uint32_t time, exp_packet& p);
// What every record names: the satellite as the monitor's status line names it
// ("Quill-5") and the configuration's name ("orb5mon").
struct exp_ident {
    std::string satellite;
    std::string config;
};
// The satellite's name and number: HERON from number 10 on, Quill below, as "Quill-5".
std::string exp_satellite_name(int satnum);
// Appends text as a JSON string: quotes, backslashes and control characters escaped,
// every byte that is not part of a whole UTF-8 sequence replaced by U+FFFD.
void exp_json_string(std::string& out, std::string_view text);
// Appends the shortest text that reads back to the same double, or null when v is not
// finite (JSON has no infinities).
void exp_json_value(std::string& out, double v);
// Appends the JSON object of one decoded packet, as --format jsonl writes it one to a
// line: time, satellite, config, samples (channel, name, raw, value, units, limit) and
// bits (channel, bit, name, state), then the members of more (JSON text such as
// "station":"N0CALL", without a leading comma) if it is not empty. No line end.
void exp_packet_json(std::string& out, const exp_packet& p, const exp_ident& id, std::string_view more = {});

// Runs orbexport on parsed options: loads the configuration, reads every input, writes
// the export, pictures or summary. Returns the exit status.
int exp_run(const exp_options& opt);
// The whole program: arguments to exit status.
int exp_main(int argc, char** argv);
