// orbexport --summary: the figures of each channel over a run and of each input, written
// once every input is read, as two aligned tables or as JSON lines. Nothing is printed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sat/sat_profile.h"
#include "exporter/export.h"
#include "exporter/reader.h"
#include "record/packet_record.h"

// The figures of one channel: analog channels by value, status words by raw count.
struct exp_chan_stats {
    long long count = 0;
    uint32_t first = 0, last = 0;
    double min = 0, max = 0, sum = 0, last_value = 0;
    long long outside = 0;  // values outside the limits
    uint32_t first_outside = 0;
};

using exp_stats = std::array<exp_chan_stats, MAX_NCHANS>;

// Adds the samples of p to the figures of their channels.
void exp_summary_add(exp_stats& stats, const rec_packet& p);
// Appends the summary of the channels with samples and of every input: JSON lines with
// format EXP_JSONL (a line per channel, then per input), aligned tables otherwise. The
// tables are for people: values with decimals places (negative: the screen's two), the
// least, greatest and last raw count of a status word as a whole number. The JSON lines
// keep the exact values (shortest round trip), rounded when decimals is 0 or more.
void exp_write_summary(const sat_profile& sat, std::string& out, exp_format format,
                       const exp_stats& stats, const std::vector<exp_input>& inputs,
                       int decimals = -1);
