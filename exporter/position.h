// orbexport --position: where the satellite was at each record's time, from the set of
// its elements nearest before that time (the station's element file and the element
// cache), and how the station saw it; written as each format writes fields. Reads the
// element files once at the start; nothing here prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/orb_report.h"
#include "orbit/orbit_elements.h"
#include "orbit/orbit_frames.h"
#include "orbit/orbit_sgp4.h"

// The names of the fields, in their order (also the CSV heading's).
constexpr const char* EXP_POSITION_FIELDS = "lat,lon,alt_km,elevation,azimuth,range_km,sunlit";

// The sets of one satellite and the station, ready for many times.
struct exp_positions {
    std::vector<orbit_element_set> sets;  // by epoch
    std::vector<orbit_model> models;      // one per set
    bool has_station = false;
    orbit_site site{};
};

// One record's place: ok false when the model could not fly the set to that time (every
// field empty); has_look false without a station (elevation, azimuth, range empty).
struct exp_position {
    bool ok = false;
    double lat = 0, lon = 0, alt_km = 0;
    bool has_look = false;
    double elevation = 0, azimuth = 0, range_km = 0;
    bool sunlit = false;
};

// Reads the sets of norad from files (missing files passed over) into pos, with the
// station when station is not null. 0, or -1 with report set (no set of norad in any of
// them, or none the model can fly).
int exp_positions_open(const std::vector<std::string>& files, int32_t norad,
                       const orbit_station* station, exp_positions& pos, orb_report* report);
// The place at t (seconds since 1970).
exp_position exp_position_at(const exp_positions& pos, double t);
// Appends the seven fields as CSV, comma separated, without a comma before the first;
// a field without a value is empty, sunlit is 1 or 0.
void exp_position_csv(std::string& out, const exp_position& p);
// Appends the seven members as JSON, comma separated ("lat":52.1234,...); a member
// without a value is null, sunlit true or false.
void exp_position_json(std::string& out, const exp_position& p);
// Appends the fields of a line-protocol point, comma separated (lat=52.1234,...,
// sunlit=true); fields without a value are left out (a point needs one at least: an
// empty text when the place is not known).
void exp_position_influx(std::string& out, const exp_position& p);
