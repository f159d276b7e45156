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

#include <nlohmann/json.hpp>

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
    bool help = false;
    bool version = false;
    bool all_channels = true;               // no --channels given
    std::array<bool, MAX_NCHANS> channels{};
    bool has_from = false, has_to = false;
    int64_t from = 0, to = 0;               // seconds since 1970, inclusive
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
// "2026-12-20T14:02:00Z" (seconds and Z optional) or seconds since 1970. False if neither.
bool exp_parse_time(std::string_view text, int64_t& t);
constexpr int EXP_TIME_LEN = 20;  // "2026-12-20T14:02:00Z"
// Writes the 20-character ISO 8601 UTC text of t and a NUL into out (at least 21 bytes).
void exp_iso_time(char* out, uint32_t t);
// Appends the shortest text that reads back to the same double.
void exp_value_text(std::string& out, double v);
// Appends a CSV field, quoted (quotes doubled) when it holds a comma, quote or line end.
void exp_csv_field(std::string& out, std::string_view field);
// Appends a line-protocol tag key or value with commas, equals signs and blanks escaped.
void exp_influx_tag(std::string& out, std::string_view text);
// True when name is an archive file name as the monitor makes them: the digits of
// YYMMDDHH (8 or 9, years since 1900), then the extension ext (a dot before unless ext
// starts with one), letters of any case.
bool exp_archive_name(std::string_view name, std::string_view ext);
// The picture file name of a channel: "<chan>-<name>.svg", characters other than
// letters, digits, '.', '_' and '-' replaced by '_'.
std::string exp_plot_name(int chan, const char* name);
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
// The JSON object of one decoded packet, as --format jsonl writes it one to a line:
// time, satellite, samples (channel, name, raw, value, units, limit), bits.
nlohmann::ordered_json exp_packet_json(const exp_packet& p, const std::string& satellite);

// Runs orbexport on parsed options: loads the configuration, reads every input, writes
// the export, pictures or summary. Returns the exit status.
int exp_run(const exp_options& opt);
// The whole program: arguments to exit status.
int exp_main(int argc, char** argv);
