// The monitor's channel tables (telemetry channels and status bits), filled once from
// the configuration file and kept for the whole run. Only the display writes samples
// after loading; only the limits reader writes the limit fields.
#pragma once

#include <cstdint>

constexpr int MAX_NCHANS = 80;
constexpr int MAX_SBITS = 144;
constexpr int MAX_ENG = 32;  // engineering lines a file may hold (checked, not kept)

// Channel types.
constexpr int16_t CHAN_UNDEFINED = 0;
constexpr int16_t CHAN_ANALOG = 1;
constexpr int16_t CHAN_STATUS = 2;

// One telemetry channel: an analog channel (raw counts through a calibration equation)
// or a status word (12 status bits per sample). What storing a sample reads and writes
// comes first, in 16 bytes that the record's alignment keeps within one cache line.
struct alignas(16) tlm_channel {
    int16_t type;          // CHAN_UNDEFINED, CHAN_ANALOG or CHAN_STATUS
    int16_t nsamples;      // samples kept and shown (status word: 1)
    int16_t next_sample;   // index in samples written next; wraps at nsamples (kept
                           // only when nsamples > 1)
    int16_t slot;          // display slot of sample 0; sample j is at slot + j
    int16_t* samples;      // nsamples raw samples; -1 marks one not yet received
    char name[17];         // display name, at most 16 characters
    char units[15];        // units text, at most 14 characters (analog only)
    double coef_sq;        // coefficient of N^2
    double coef_lin;       // coefficient of N
    double coef_const;     // constant term
    uint8_t has_limits;    // 1 when the limits file gave limits
    double hi_limit;
    double lo_limit;
};

// One status bit: bit k is bit 11 - (k mod 12) of the status-word channel
// mon.status + k / 12.
struct status_bit {
    int16_t defined;       // 1 once a line of kind s filled the record
    char name[50];
    char text0[15];        // text shown when the bit is 0
    char text1[15];        // text shown when the bit is 1
    int16_t slot;          // status display slot
};

// One sample entry of a packet: the channel it is for (any number a packet can name;
// only 0-79 are kept) and its raw count.
struct chan_sample {
    int32_t chan;
    int16_t raw;
};

extern tlm_channel tlm_chan[MAX_NCHANS];
extern status_bit status_bits[MAX_SBITS];
