// The monitor's running statistics for the link statistics page: 64-bit counts of what
// the receive paths took, kept, rejected and archived, the per-minute counts of the last
// five minutes and the VLSI link's figures. Plain ground data; nothing here draws.
#pragma once

#include <cstdint>

constexpr int STATS_MINUTES = 5;

// Why a KISS frame was dropped.
constexpr int REJECT_FOREIGN = 0;  // not a UI frame, other addresses or protocol id
constexpr int REJECT_CHECK = 1;    // packet check failed
constexpr int REJECT_SHORT = 2;    // too short for a header and a time field
constexpr int REJECT_LONG = 3;     // reached the de-framer's bound
constexpr int REJECT_ESCAPE = 4;   // a FEND after FESC: dropped by the de-framer
constexpr int REJECT_REASONS = 5;

// Counts of one minute of the clock (minute = seconds since 1970 / 60).
struct stats_minute {
    int64_t minute;    // -1: not used yet
    uint64_t frames;   // KISS frames (mode p) or VLSI frames found (mode s)
    uint64_t packets;  // packets accepted (mode p) or samples passed on (mode s)
};

struct mon_stats {
    bool vlsi_mode;                    // the VLSI figures are the ones shown
    uint64_t bytes;                    // bytes the receive loop took from the port
    uint64_t kiss_frames;              // frames the de-framer found (delivered or dropped)
    uint64_t packets;                  // telemetry packets accepted
    uint64_t rejects[REJECT_REASONS];  // frames dropped, by REJECT_* reason
    uint64_t archive_written;          // archive records written
    uint64_t archive_failed;           // archive records that could not be written
    int64_t last_accepted;             // clock time of the last accepted packet; 0 none
    uint64_t vlsi_frames;              // VLSI frames found after a sync
    uint64_t vlsi_bad;                 // of them, check failures
    uint64_t vlsi_repeats;             // good frames dropped as repeats of a channel
    uint64_t vlsi_samples;             // samples passed on
    stats_minute minutes[STATS_MINUTES];  // ring by minute number mod STATS_MINUTES
};

extern mon_stats stats;

// The counts of one satellite when the station receives several (the link's counts in
// stats are of them all): what the statistics page shows of the satellite shown.
struct stats_sat {
    uint64_t packets;          // its telemetry packets accepted
    uint64_t archive_written;  // its archive records written
    uint64_t archive_failed;   // its archive records that could not be written
    int64_t last_accepted;     // clock time of its last accepted packet; 0 none
};

// Clears every count, as at program start.
void stats_reset();
// Counts one frame (KISS frame or VLSI frame found) in the minute of clock time now.
void stats_count_frame(int64_t now);
// Counts one accepted packet (mode p, also setting last_accepted) or one sample passed
// on (mode s) in the minute of clock time now.
void stats_count_packet(int64_t now);
// The frames and packets of the minute `ago` minutes before the minute of now (0 the
// present minute, up to STATS_MINUTES - 1); zeros for a minute with nothing counted.
stats_minute stats_minute_ago(int64_t now, int ago);
