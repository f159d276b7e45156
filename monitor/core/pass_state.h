// The passes of the station's satellites as the statistics page shows them: a fixed
// table, one entry a satellite, that the pass watch of the station (share/) fills from
// its own thread and the page reads. Nothing here computes an orbit, prints or reads a
// clock: the writer gives every time (seconds since 1970, UTC).
#pragma once

#include <cstdint>

constexpr int PST_MAX = 8;         // satellites in the table
constexpr int PST_NAME_SIZE = 24;  // a satellite's name, its terminating 0 included

// One satellite's pass as it stands now.
struct pst_entry {
    const void* key;            // whose it is (the satellite's profile)
    char name[PST_NAME_SIZE];   // "Quill-5"
    double epoch;               // the epoch of its elements
    bool in_pass;               // above the minimum elevation now
    // In a pass: where it is now, and when it sets.
    double elevation, azimuth;  // degrees
    bool has_doppler;           // a downlink is known
    double doppler;             // Hz, the shift heard at the station's downlink
    bool sunlit;
    double los;                 // the end of the present pass
    // Out of a pass: the next one; next_aos 0 when none is known.
    double next_aos;
    double next_max_elevation;  // degrees
};

// Sets the entry of key to e (e.key is ignored), added when it is new; its index, or -1
// when the table is full.
int pst_set(const void* key, const pst_entry& e);
// How many satellites there are, and a copy of the i-th (0 <= i < count).
int pst_count();
pst_entry pst_get(int i);
// Empties the table, as at program start (the end of a run and tests).
void pst_reset();
