// The satellites orbsim flies: each read from its configuration (addresses, channels,
// NORAD number), given a seed of its own and its turn on the shared line, and, with
// element sets and a station, kept to the times it is above that station. Reads the
// configuration files it is asked for; prints nothing, keeps no state.
#pragma once

#include <string>
#include <vector>

#include "base/orb_report.h"
#include "orbit/orbit_elements.h"
#include "orbit/orbit_pass.h"
#include "simulator/pass.h"

constexpr int SIM_FLEET_OK = 0;
constexpr int SIM_FLEET_BAD = 1;  // the report says what and names the satellite

// Reads the configuration config (SATCFG/<config>.cfg and its limits file, as the
// monitor does) into sat: its name, addresses, NORAD number, analog and status-word
// channels. SIM_FLEET_OK, or SIM_FLEET_BAD when it cannot be read, a fault stops it, or
// it defines no channel.
int sim_sat_read(const std::string& config, sim_sat& sat, orb_report* err);

// The settings of each satellite of sats sharing one line, from base: the first keeps
// base's seeds (one satellite flies as without any), each other gets seeds of its own
// drawn from them; satellite k of n is due k/n of an interval after the cycle's start.
// SIM_FLEET_BAD when a configuration is named twice or two share a source address (the
// frames could not be told apart).
int sim_fleet_make(const sim_settings& base, const std::vector<sim_sat>& sats,
                   std::vector<sim_settings>& out, orb_report* err);

// A pass a satellite of the fleet flies.
struct sim_flown {
    size_t sat = 0;     // its place in the fleet
    orbit_pass pass;    // as the pass search gives it (POSIX seconds)
};

// Keeps each satellite's cycles to its passes above station higher than min_elevation
// (degrees) within the run (start to start + duration; an endless run is given
// SIM_SKY_SECONDS): the set of the satellite's NORAD number from sets. Its frames go out
// from AOS (included) to LOS (excluded). The passes, in the fleet's order and then in
// time, go to flown. SIM_FLEET_BAD when a satellite has no set or the model cannot fly it.
constexpr double SIM_SKY_SECONDS = 14 * 86400.0;  // as long as elements stay fresh
int sim_fleet_fly(std::vector<sim_settings>& fleet, const std::vector<orbit_element_set>& sets,
                  const orbit_station& station, double min_elevation,
                  std::vector<sim_flown>& flown, orb_report* err);
