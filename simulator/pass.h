// The pass generator of orbsim: the bytes a made-up satellite of the Quill family sends
// during a pass, as KISS frames from a TNC or as the direct VLSI stream, with faults
// mixed in at given rates; the satellite's addresses and channels are those of its
// configuration, and its frames may be kept to the times it is above the station. A
// pure function of the settings and the cycle number: no clock, no output, no pacing
// (those live in the line module), no files (the fleet module reads them).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/ax25_address.h"

constexpr int SIM_ANALOG_CHANNELS = 20;  // channels 0-19, as the example configuration
constexpr int SIM_STATUS_WORD = 64;      // status words on channels 64-66
constexpr int SIM_STATUS_WORDS = 3;
constexpr uint32_t SIM_SEEDED_START = 1797800700;  // 2026-12-20 21:05:00 UTC
constexpr double SIM_SHAPE_SECONDS = 600;          // pass length that shapes an endless run

// Fault rates, each a chance per cycle from 0 to 1.
struct sim_faults {
    double bad_check = 0;  // the frame's packet check (VLSI: one frame's check) spoilt
    double other = 0;      // a frame of another station (N0CALL-7 to CQ) before it
    double noise = 0;      // 1-16 noise bytes before it (never FEND; in VLSI never 0xFF)
    double escapes = 0;    // two samples whose low bytes are C0 and DB: escaped on the line
    double drop = 0;       // one byte of the frame lost (VLSI: a sync byte of one frame)
    double breaks = 0;     // the line breaks inside the frame: its rest is lost, a NUL
                           // (a break as a receiver reads it) and a FEND close it
};

// The satellite a pass is of: the built-in one (the example configuration's Quill-5)
// unless a configuration gave its own.
struct sim_sat {
    std::string config = "orb5mon";  // the configuration's name (the log's satellite column)
    std::string source = AX25_SOURCE_DEFAULT;            // its frames' source address
    std::string destination = AX25_DESTINATION_DEFAULT;  // and destination address
    int32_t norad = 99505;           // the catalogue number its elements are picked by
    // The analog channels and status-word channels a packet carries. The generator's
    // model fills channels 0-19 and the first three status words; any other channel
    // gets a steady mid-scale count (analog) or 0 (status).
    std::vector<int> analog = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    std::vector<int> status = {64, 65, 66};
};

// A time in which the satellite is heard, seconds after the start of the pass: from
// (included) to to (excluded).
struct sim_window {
    double from = 0;
    double to = 0;
};

struct sim_settings {
    sim_sat sat;
    uint64_t seed = 1;
    uint32_t start = SIM_SEEDED_START;  // time of the first packet, seconds since 1970
    double duration = SIM_SHAPE_SECONDS;  // seconds of the pass; 0 for no end
    double interval = 1;                 // seconds between telemetry cycles
    bool vlsi = false;                   // the direct stream instead of KISS frames
    sim_faults faults;
    bool own_fault_seed = false;         // the faults drawn from fault_seed, not seed
    uint64_t fault_seed = 0;
    double offset = 0;    // seconds from the start to cycle 0 (satellites sharing a line
                          // take turns within a cycle)
    bool windowed = false;            // frames only in the windows below (each cycle is
    std::vector<sim_window> heard;    // kept or left out whole); in order, apart
};

// What a piece of the stream is.
enum sim_kind {
    SIM_GOOD,       // a frame the monitor takes (KISS) or a cycle's good VLSI frames
    SIM_BAD_CHECK,  // a telemetry frame whose packet check fails
    SIM_OTHER,      // another station's frame
    SIM_NOISE,      // noise bytes between frames
    SIM_DROPPED,    // a frame with a byte lost
    SIM_BREAK,      // a frame cut short by a line break
    SIM_ECHO,       // the TNC's command-mode text
};

// One sample as the monitor stores it.
struct sim_sample {
    uint32_t time;  // the packet's time (VLSI: the cycle's pass time)
    int chan;
    int value;
};

// One piece of the stream, due at a time into the pass.
struct sim_chunk {
    double at = 0;       // seconds after the start of the pass
    sim_kind kind = SIM_GOOD;
    std::vector<uint8_t> bytes;
    std::vector<sim_sample> samples;  // what the monitor takes from it (good pieces only)
    int good_frames = 0;  // KISS: 1 for a good frame; VLSI: the good frames in it
    int sat = 0;          // the satellite it is of, by its place among those on the line
};

// Number of cycles in the pass: those due before its duration (-1 for no end); when
// windowed, up to the last cycle heard (0 when none is).
int64_t sim_cycles(const sim_settings& s);
// The seconds after the start at which cycle i is due (offset + i * interval).
double sim_cycle_at(const sim_settings& s, int64_t i);
// Whether cycle i goes out: always, or when windowed, when it falls in a window.
bool sim_heard(const sim_settings& s, int64_t i);
// The raw words of cycle i: 20 analog counts, then the 3 status words.
std::vector<uint16_t> sim_counts(const sim_settings& s, int64_t i);
// The pieces of cycle i in the order they go on the line: faults first, then the frame;
// none for a cycle that is not heard.
std::vector<sim_chunk> sim_cycle(const sim_settings& s, int64_t i);
// The whole pass as one byte string (KISS: the command-mode echo of the TNC start first).
// For tests and file output; an endless pass is cut at SIM_SHAPE_SECONDS.
std::vector<uint8_t> sim_pass_bytes(const sim_settings& s);

// The TNC in front of the KISS stream: command mode until "kiss on" and "restart" lines
// have been read, then KISS mode until a frame with command byte 0xFF returns it.
struct tnc_state {
    bool kiss = false;      // in KISS mode: frames are passed to the host
    bool kiss_on = false;   // a "kiss on" line was read
    std::string line;       // the command line being typed
    bool after_fend = false;  // KISS mode: the last byte was a FEND
};
// Takes bytes from the host; returns what the TNC answers (command mode: the echo of
// each printable byte, CR LF for a CR, then the prompt "cmd:" unless KISS mode began).
std::vector<uint8_t> tnc_input(tnc_state& tnc, std::span<const uint8_t> in);
// The answer to the monitor's TNC start, as a stream written to a file begins with it.
std::vector<uint8_t> tnc_start_echo();
