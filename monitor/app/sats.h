// The satellites the monitor receives (msat_): one by default, from the command line's
// configuration, or those the station file names, each with what goes with it (its
// profile, header check, archive writer and files, its last packet time and counts). The
// receive path routes each frame to its satellite by the frame's source address and takes
// an accepted packet once: archived, decoded once, stored for the screen and handed to
// the listeners. Nothing here reads the station file; start-up fills the list.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "monitor/core/settings.h"
#include "monitor/core/stats.h"
#include "monitor/links/kiss.h"
#include "monitor/packets/packets.h"
#include "record/packet_record.h"
#include "sat/sat_profile.h"

// The most satellites one monitor receives (the station file's satellite lines).
constexpr int MSAT_MAX = 8;

// One satellite of the station.
struct mon_sat {
    sat_profile* prof = nullptr;  // its tables; outlives the run
    std::string config;           // its configuration's name ("orb5mon")
    std::string label;            // its name as the status line gives it ("Quill- 3")
    rec_ident own{};              // its names ({"Quill-3", "orb5mon"})
    // What its decoded packets name: own, or the station's entry for it once the
    // station's outputs have started (which outlives them).
    const rec_ident* ident = &own;
    ax25_filter want{};           // its addresses, as the header check takes them
    archive_writer writer{};      // its archive files
    // The prefix of its files: the data directory's (mon.archive_prefix) with one
    // satellite, else that with its configuration's name and '/'.
    std::string folder;
    int32_t last_packet_time = INITIAL_PACKET_TIME;
    stats_sat counts{};
};

// The list. shown: the satellite the screen shows.
struct mon_sat_list {
    mon_sat* sat[MSAT_MAX] = {};
    int count = 0;
    int shown = 0;
};

extern mon_sat_list msats;

// Adds a satellite of profile prof (which must outlive the run) and configuration name
// config to the list: its names from the profile's number, its header check from its
// addresses, its files in the data directory's folder named config when several (set
// by msat_set_folders), its own archive writer. The new entry, or nullptr when the list
// is full.
mon_sat* msat_add(sat_profile& prof, const char* config);
// Empties the list (its entries are let go; the profiles stay their owners').
void msat_clear();
// Whether the list holds more than one satellite.
inline bool msat_several()
{
    return msats.count > 1;
}
// The first two satellites, in the list's order, that want the same source address: 0
// and their indices in a and b, else -1.
int msat_same_source(int& a, int& b);
// Sets each satellite's folder from mon.archive_prefix (after set_archive_dir) and, with
// several, makes the folders that are missing. -1 with why set to the first folder that
// could not be made (the others are made all the same), else 0.
int msat_set_folders(std::string& why);
// Shows satellite i (0 to count - 1): the screen's profile, the heading's packet time and,
// with several, the statistics page's counts, the name and files of the dump and report.
// Draws nothing.
void msat_show(int i);
// The satellite a KISS frame (command byte first, m bytes) goes to: the first whose
// source address the frame has, else the first of the list (whose check then finds it
// foreign).
mon_sat& msat_of_frame(const uint8_t* frame, int16_t m);
// The receive path's step for one de-framed frame: to its satellite's header check
// (kiss_take_frame); an accepted packet is then archived (with /a) by the satellite's
// writer, decoded once, stored for the screen, told on row 25 when its satellite is not
// the one shown, and handed to the listeners. 1 for a packet taken, else 0.
int msat_take_frame(const uint8_t* frame, int16_t m);
// Whether any satellite's archive writer failed at its last record, and the first such
// writer's reason ("" when none).
bool msat_archive_failing();
const char* msat_archive_error();
// The name as the status line gives a satellite of number satnum: "Quill- 3", "HERON-12".
std::string msat_label(int satnum);
