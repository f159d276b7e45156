// One satellite as the station knows it (sat_): its channel table (telemetry channels
// and status bits, with their calibration and limits), its addresses and numbers, the
// extension of its archive files and its status channel. The configuration and limits
// readers fill a profile once; afterwards only the display writes samples into it. The
// code that needs the satellite is handed a profile by its caller: nothing of the
// satellite is kept elsewhere.
#pragma once

#include <cstdint>

#include "codec/ax25_address.h"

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
    int16_t type;         // CHAN_UNDEFINED, CHAN_ANALOG or CHAN_STATUS
    int16_t nsamples;     // samples kept and shown (status word: 1)
    int16_t next_sample;  // index in samples written next; wraps at nsamples (kept
                          // only when nsamples > 1)
    int16_t slot;         // display slot of sample 0; sample j is at slot + j
    int16_t* samples;     // nsamples raw samples; -1 marks one not yet received
    char name[17];        // display name, at most 16 characters
    char units[15];       // units text, at most 14 characters (analog only)
    double coef_sq;       // coefficient of N^2
    double coef_lin;      // coefficient of N
    double coef_const;    // constant term
    uint8_t has_limits;   // 1 when the limits file gave limits
    double hi_limit;
    double lo_limit;
};

// One status bit: bit k is bit 11 - (k mod 12) of the status-word channel
// status + k / 12 of its profile.
struct status_bit {
    int16_t defined;  // 1 once a line of kind s filled the record
    char name[50];
    char text0[15];  // text shown when the bit is 0
    char text1[15];  // text shown when the bit is 1
    int16_t slot;    // status display slot
};

// One sample entry of a packet: the channel it is for (any number a packet can name;
// only 0-79 are kept) and its raw count.
struct chan_sample {
    int32_t chan;
    int16_t raw;
};

// One kept sample of a channel's history: its packet's time (seconds since 1970) and its
// raw count.
struct hist_entry {
    int32_t time;
    int16_t raw;
};

// The history ring of one analog channel: written counts every entry ever kept, so the
// next one goes to entries[written % HIST_SIZE] (monitor/core/history.h) and the ring
// holds min(written, HIST_SIZE) of them (64 bits: no run of the monitor can wrap it).
struct hist_ring {
    hist_entry* entries;  // HIST_SIZE entries, or nullptr for a channel without history
    uint64_t written;
};

// One satellite. A profile is not copied (its channels hold their sample arrays); the
// arrays the configuration reader allocated go with it.
struct sat_profile {
    tlm_channel chan[MAX_NCHANS] = {};
    status_bit bits[MAX_SBITS] = {};
    int16_t satnum = 3;
    int32_t norad = 0;  // "o norad": the NORAD catalogue number, 0 when not given
    double beacon_period = 0;  // "o beacon_period": seconds between two frames; 0 when not given
    char source[AX25_ADDR_TEXT] = "QUILL5-11";  // "o source": the satellite's address
    char destination[AX25_ADDR_TEXT] = "TLM";   // "o destination": the address it sends to
    char archive[256] = "tp";                   // "o archive": extension of archive file names
    int16_t status = 64;  // "o status": channel number of the first status word
    // The history of each analog channel, allocated while the configuration is read and
    // freed with the profile.
    hist_ring hist[MAX_NCHANS] = {};
    // True when the sample arrays are the configuration reader's (calloc), which the
    // profile then frees; a table that a caller filled by hand keeps its own storage.
    bool owns_samples = false;

    sat_profile() = default;
    sat_profile(const sat_profile&) = delete;
    sat_profile& operator=(const sat_profile&) = delete;
    ~sat_profile();
};

// Frees the sample arrays the profile owns and leaves every channel undefined, with one
// sample and no array; status bits, numbers and addresses are kept.
void sat_clear_channels(sat_profile& p);
