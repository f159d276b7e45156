// Passes over a station: the intervals in which the satellite's elevation is above a
// minimum. The search samples the elevation rate at a sixteenth of the orbital period
// (an hour at most), refines each change of its sign to an extremum, and between two
// neighbouring extrema (where the elevation is monotonic) finds the crossings of the
// minimum elevation by root-finding: no pass whose highest point is above the minimum is
// lost, however briefly it rises. A pass that only touches the minimum (its highest
// elevation equal to it or below) is not a pass. Times are POSIX seconds (UTC).
#pragma once

#include <vector>

#include "orbit/orbit_frames.h"
#include "orbit/orbit_sgp4.h"

struct orbit_pass {
    double aos = 0, tca = 0, los = 0;  // rise, culmination, set
    double max_elevation = 0;          // degrees, at tca
    double aos_azimuth = 0, tca_azimuth = 0, los_azimuth = 0;  // degrees
    bool aos_clipped = false;  // up already at the start of the search: aos is that start
    bool los_clipped = false;  // still up at its end: los is that end
};

// The position, look angles and the state behind them at one time.
struct orbit_view {
    orbit_state teme;
    orbit_state ecef;
    orbit_look look;
};

// The view from station at time t. ORBIT_OK or the model's error code.
int orbit_view_at(const orbit_model& m, const orbit_station& station, double t, orbit_view& out);
// Every pass above min_elevation (degrees) that is up at some time within [from, to), in
// order; a pass under way at from or at to is given whole, its rise and set looked for up
// to one orbital period outside the window. ORBIT_OK, or the model's error code (passes
// found before it are kept in out).
int orbit_passes(const orbit_model& m, const orbit_station& station, double from, double to,
                 double min_elevation, std::vector<orbit_pass>& out);
