/*
 * Turns model states into what a station sees. A state is first rotated by the sidereal angle into
 * the Earth-fixed frame, where its velocity also loses the Earth's turn. The station is placed in
 * the same frame through the ellipsoid, and the difference of the two is resolved along east,
 * north and up. orbit_site_of does the station's part once, so that orbit_look_from can be
 * repeated without its sines and cosines. The work is in km and radians, with degrees converted on
 * the way in and out.
 */
#include "orbit/orbit_frames.h"

#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DEG = PI / 180.0;
// WGS-84
constexpr double A = 6378.137;               // km
constexpr double F = 1.0 / 298.257223563;
constexpr double E2 = F * (2.0 - F);
// The Earth's rotation, rad/s, as the model's frame uses it
constexpr double OMEGA = 7.292115146706979e-5;

}  // namespace

double orbit_gmst(double jd_ut1)
{
    // Centuries of 36525 days from JD 2451545.0. The polynomial gives seconds of time, 240 to a
    // degree: at that date 67310.54841 s make 280.46 degrees, or 4.895 rad.
    double tut1 = (jd_ut1 - 2451545.0) / 36525.0;
    double s = -6.2e-6 * tut1 * tut1 * tut1 + 0.093104 * tut1 * tut1 +
               (876600.0 * 3600.0 + 8640184.812866) * tut1 + 67310.54841;
    double g = std::fmod(s * DEG / 240.0, 2.0 * PI);
    // fmod keeps the sign of s, which is negative for early dates.
    return g < 0.0 ? g + 2.0 * PI : g;
}

void orbit_teme_to_ecef(const orbit_state& teme, double unix_seconds, orbit_state& ecef)
{
    double g = orbit_gmst(orbit_jd(unix_seconds));
    double c = std::cos(g), s = std::sin(g);
    // The velocity below reads the position written here, so r comes first. teme and ecef must be
    // two objects: r[0] is overwritten while teme.r[0] is still needed.
    ecef.r[0] = c * teme.r[0] + s * teme.r[1];
    ecef.r[1] = -s * teme.r[0] + c * teme.r[1];
    ecef.r[2] = teme.r[2];
    // v_ecef = R v_teme - omega x r_ecef
    ecef.v[0] = c * teme.v[0] + s * teme.v[1] + OMEGA * ecef.r[1];
    ecef.v[1] = -s * teme.v[0] + c * teme.v[1] - OMEGA * ecef.r[0];
    ecef.v[2] = teme.v[2];
}

void orbit_geodetic_to_ecef(double lat_deg, double lon_deg, double alt_km, double out[3])
{
    double lat = lat_deg * DEG, lon = lon_deg * DEG;
    double sl = std::sin(lat);
    double n = A / std::sqrt(1.0 - E2 * sl * sl);
    out[0] = (n + alt_km) * std::cos(lat) * std::cos(lon);
    out[1] = (n + alt_km) * std::cos(lat) * std::sin(lon);
    out[2] = (n * (1.0 - E2) + alt_km) * sl;
}

orbit_geodetic orbit_ecef_to_geodetic(const double r[3])
{
    double p = std::hypot(r[0], r[1]);
    double lon = std::atan2(r[1], r[0]);
    // fixed-point iteration on the latitude; converges to below a micrometre in a few turns
    double lat = std::atan2(r[2], p * (1.0 - E2));
    double alt = 0.0;
    for (int i = 0; i < 8; ++i) {
        double sl = std::sin(lat);
        double n = A / std::sqrt(1.0 - E2 * sl * sl);
        double next = std::atan2(r[2] + n * E2 * sl, p);
        bool done = std::fabs(next - lat) < 1e-13;
        lat = next;
        if (done)
            break;
    }
    double sl = std::sin(lat), cl = std::cos(lat);
    double n = A / std::sqrt(1.0 - E2 * sl * sl);
    // Near a pole p and cl both go to zero and their quotient loses its digits, so the height is
    // taken along the axis, where n * (1 - E2) is the polar radius of 6356.752 km.
    if (std::fabs(cl) > 1e-9)
        alt = p / cl - n;
    else
        alt = std::fabs(r[2]) - n * (1.0 - E2);
    return {lat / DEG, lon / DEG, alt};
}

void orbit_site_of(const orbit_station& st, orbit_site& site)
{
    orbit_geodetic_to_ecef(st.latitude, st.longitude, st.altitude / 1000.0, site.r);
    double lat = st.latitude * DEG, lon = st.longitude * DEG;
    site.sin_lat = std::sin(lat);
    site.cos_lat = std::cos(lat);
    site.sin_lon = std::sin(lon);
    site.cos_lon = std::cos(lon);
}

orbit_look orbit_look_angles(const orbit_station& st, const orbit_state& ecef)
{
    orbit_site site;
    orbit_site_of(st, site);
    return orbit_look_from(site, ecef);
}

orbit_look orbit_look_from(const orbit_site& site, const orbit_state& ecef)
{
    double d[3] = {ecef.r[0] - site.r[0], ecef.r[1] - site.r[1], ecef.r[2] - site.r[2]};
    double sla = site.sin_lat, cla = site.cos_lat, slo = site.sin_lon, clo = site.cos_lon;
    // east, north, up
    double e = -slo * d[0] + clo * d[1];
    double n = -sla * clo * d[0] - sla * slo * d[1] + cla * d[2];
    double u = cla * clo * d[0] + cla * slo * d[1] + sla * d[2];
    double ve = -slo * ecef.v[0] + clo * ecef.v[1];
    double vn = -sla * clo * ecef.v[0] - sla * slo * ecef.v[1] + cla * ecef.v[2];
    double vu = cla * clo * ecef.v[0] + cla * slo * ecef.v[1] + sla * ecef.v[2];
    double range = std::sqrt(e * e + n * n + u * u);
    double rate = (e * ve + n * vn + u * vu) / range;
    double horiz = std::hypot(e, n);
    orbit_look look{};
    look.range = range;
    look.range_rate = rate;
    look.elevation = std::atan2(u, horiz) / DEG;
    double az = std::atan2(e, n) / DEG;
    // atan2 gives -180 to 180: due west comes out as -90 and becomes 270.
    look.azimuth = az < 0.0 ? az + 360.0 : az;
    // d(el)/dt = (du/dt * horiz - u * d(horiz)/dt) / range^2
    double dhoriz = horiz > 0.0 ? (e * ve + n * vn) / horiz : 0.0;
    look.elevation_rate = (vu * horiz - u * dhoriz) / (range * range) / DEG;
    return look;
}

double orbit_doppler(double hz, double range_rate)
{
    // At 437 MHz and 7 km/s of recession the result is about 10.2 kHz below hz.
    return hz * ORBIT_C_KM_S / (ORBIT_C_KM_S + range_rate);
}
