// orbexport's four export formats, each appending to the output text: CSV (a row per
// sample and per status bit), wide CSV (a row per record, a column per channel and bit),
// JSON lines (the packet record's object) and line protocol (a point per sample and bit).
// Names and units come from the loaded tables; nothing here writes a file.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "sat/sat_profile.h"
#include "record/packet_record.h"

// Appends the decimal text of v.
void exp_int_text(std::string& out, long long v);
// Appends the shortest text that reads back to the same double.
void exp_value_text(std::string& out, double v);
// v rounded to decimals places (0 or more) as printf's "%.*f" rounds it, read back to
// the nearest double, so that its shortest text has at most that many decimals; v itself
// when decimals is negative or v is not finite.
double exp_rounded(double v, int decimals);
// Appends v with exactly decimals places (0 or more), as printf's "%.*f" writes it (the
// pages' value field is this with 2).
void exp_fixed_text(std::string& out, double v, int decimals);
// Appends a CSV field, quoted (quotes doubled) when it holds a comma, quote or line end.
void exp_csv_field(std::string& out, std::string_view field);
// Appends a line-protocol tag value as InfluxDB 1.x and 2.x both read it: commas, equals
// signs and blanks escaped with a backslash, a backslash as itself. A backslash at the end
// or before a blank, comma, equals sign or backslash has no such form: it is written
// doubled (2.x reads one, 1.x keeps two), and the result is false.
bool exp_influx_tag(std::string& out, std::string_view text);
// The name of status bit k of channel chan's word: "<channel name>.<bit name>".
std::string exp_bit_name(const sat_profile& sat, int chan, int k);

// In each *_packet below, time is the DATE_ISO_LEN characters of the ISO text of p.time,
// and a packet gives its rows or lines whole, each with its line end.

// The fixed texts of CSV rows, made once after the configuration is loaded: every row
// is the packet's time followed by these pieces, so a row costs a few copies rather than
// quoting and number texts of names, units and bits each time. The run's own.
struct exp_csv_texts {
    std::array<std::string, MAX_NCHANS> head;   // ",<chan>,<name>,"
    std::array<std::string, MAX_NCHANS> units;  // analog ",<units>,"; status word ",,,\r\n"
    // The whole row after the time of status bit k in state 0 and 1.
    std::array<std::array<std::string, 2>, MAX_SBITS> bit_row;
};
// CSV: makes the fixed texts of the rows from the loaded tables into csv (once, before
// any row).
void exp_csv_prepare(const sat_profile& sat, exp_csv_texts& csv);
// CSV: appends the heading row; more, when not empty, is the heading of one field more
// at the end of every row.
void exp_csv_header(std::string& out, std::string_view more = {});
// CSV: appends a row per sample and one per defined bit of a status word; more, when not
// empty, is the field (CSV text as it stands) added at the end of each of them.
void exp_csv_packet(std::string& out, const exp_csv_texts& csv, const rec_packet& p,
                    const char* time, std::string_view more = {});

// Wide CSV: appends the heading row of the channels marked in present, their bits after
// each status word; more, when not empty, heads fields more at the end.
void exp_wide_header(const sat_profile& sat, std::string& out,
                     const std::array<bool, MAX_NCHANS>& present, std::string_view more = {});
// Wide CSV: appends the row of p, a channel's last sample in it filling its column; more,
// when not empty, is the fields (CSV text as it stands) added at its end.
void exp_wide_packet(std::string& out, const rec_packet& p,
                     const std::array<bool, MAX_NCHANS>& present, const char* time,
                     std::string_view more = {});

// JSON lines: appends the packet record's object and a line end; more, when not empty,
// are members added to the object (as rec_packet_json's more).
void exp_jsonl_packet(std::string& out, const rec_packet& p, const rec_ident& id,
                      std::string_view more = {});

// The series keys of line protocol up to the sample tag, made once after the
// configuration is loaded: "orbtools,satellite=..,config=..,channel=N,name=..". The run's own.
struct exp_influx_texts {
    std::array<std::string, MAX_NCHANS> chan;  // the channel's own line
    std::array<std::string, MAX_SBITS> bit;    // a status bit's line, with its bit tag
    std::string position;  // "orbtools_position,satellite=..,config=.." (--position)
};
// Line protocol: makes the series keys from the loaded tables and id into influx (once,
// before any point); warns on stderr of each name (the configuration's, a channel's, a
// bit's) that InfluxDB 1.x cannot store exactly.
void exp_influx_prepare(const sat_profile& sat, const rec_ident& id, exp_influx_texts& influx);
// Line protocol: appends a point per sample and one per defined bit of a status word.
void exp_influx_packet(std::string& out, const exp_influx_texts& influx, const rec_packet& p);
// Line protocol: appends the point of the record's place (--position), measurement
// orbtools_position with the satellite and config tags, the fields given as they stand
// (nothing when fields is empty).
void exp_influx_position(std::string& out, const exp_influx_texts& influx, const rec_packet& p,
                         std::string_view fields);
