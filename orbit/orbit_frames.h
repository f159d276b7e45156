// Frames and what a station sees: TEME to the Earth-fixed frame through the Greenwich mean
// sidereal time (IAU 1982) with UT1 taken as UTC and polar motion left out; geodetic
// latitude, longitude and height on the WGS-84 ellipsoid; look angles from a station
// (azimuth from north through east, elevation above the ellipsoid's tangent plane without
// refraction, range, range rate) and the Doppler shift of a downlink. Times are seconds
// since 1970-01-01 UTC (POSIX). No state.
#pragma once

#include "orbit/orbit_sgp4.h"

constexpr double ORBIT_C_KM_S = 299792.458;  // the speed of light, km/s

struct orbit_station {
    double latitude = 0;   // degrees, north positive (geodetic)
    double longitude = 0;  // degrees, east positive
    double altitude = 0;   // metres above the ellipsoid
};

struct orbit_geodetic {
    double latitude;   // degrees
    double longitude;  // degrees, -180 to 180
    double altitude;   // km above the ellipsoid
};

struct orbit_look {
    double azimuth;     // degrees, 0 to 360
    double elevation;   // degrees
    double range;       // km
    double range_rate;  // km/s, positive when the satellite moves away
    double elevation_rate;  // degrees/s
};

// Julian date (UTC) of a POSIX time.
inline double orbit_jd(double unix_seconds) { return unix_seconds / 86400.0 + 2440587.5; }
// Greenwich mean sidereal time, radians in [0, 2 pi), at a Julian date of UT1.
double orbit_gmst(double jd_ut1);
// The state in TEME at time t, rotated into the Earth-fixed frame (km, km/s; the velocity
// relative to the rotating Earth).
void orbit_teme_to_ecef(const orbit_state& teme, double unix_seconds, orbit_state& ecef);
// The Earth-fixed position of a geodetic point (km).
void orbit_geodetic_to_ecef(double lat_deg, double lon_deg, double alt_km, double out[3]);
// The geodetic point under an Earth-fixed position.
orbit_geodetic orbit_ecef_to_geodetic(const double r[3]);
// The look angles from station to a satellite whose Earth-fixed state is ecef.
orbit_look orbit_look_angles(const orbit_station& station, const orbit_state& ecef);
// A station made ready for many look angles: its Earth-fixed place and the sines and
// cosines of its latitude and longitude, computed once.
struct orbit_site {
    double r[3];
    double sin_lat, cos_lat, sin_lon, cos_lon;
};
void orbit_site_of(const orbit_station& station, orbit_site& site);
orbit_look orbit_look_from(const orbit_site& site, const orbit_state& ecef);
// The frequency heard at the station of a downlink sent at hz, for a range rate (km/s):
// hz * c / (c + range_rate), the shift of a transmitter moving along the line of sight.
double orbit_doppler(double hz, double range_rate);
