// The Sun and the Earth's shadow. The Sun's place is the low-precision formula of the
// Astronomical Almanac (about 0.01 degree from 1950 to 2050), in the equator and equinox
// of date, taken as the TEME frame of the model (they differ by the equation of the
// equinoxes, under 0.005 degree). The shadow is conical: the Earth a sphere of the WGS-84
// equatorial radius, the Sun a disc of its true radius, both seen from the satellite.
#pragma once

#include <vector>

#include "orbit/orbit_sgp4.h"

constexpr int ORBIT_SUNLIT = 0;    // the whole Sun's disc in view
constexpr int ORBIT_PENUMBRA = 1;  // the disc partly behind the Earth
constexpr int ORBIT_UMBRA = 2;     // the disc wholly behind the Earth

// The Sun's position (km, from the Earth's centre, equator and equinox of date) at a POSIX
// time.
void orbit_sun_position(double unix_seconds, double out[3]);
// Whether a satellite at r (km, the same frame) sees the Sun: ORBIT_SUNLIT, ORBIT_PENUMBRA
// or ORBIT_UMBRA.
int orbit_shadow(const double r[3], const double sun[3]);
// Sunlit as the programs tell it: the centre of the Sun's disc is not behind the Earth
// (the middle of the penumbra is the boundary).
bool orbit_sunlit(const double r[3], const double sun[3]);

// A change of sunlight (as orbit_sunlit tells it) at time t: sunlit true from t on (an
// exit from the shadow), false (an entry into it).
struct orbit_shadow_change {
    double t;
    bool sunlit;
};
// The changes of sunlight within [from, to), in order: the sign of the margin between the
// Sun's centre and the Earth's limb sampled every 64th of the orbital period, each change
// refined by root-finding to a millisecond (a shadow shorter than the sample step, only
// at the season's grazing edge, may be passed over). ORBIT_OK or the model's error code.
int orbit_shadow_changes(const orbit_model& m, double from, double to,
                         std::vector<orbit_shadow_change>& out);
