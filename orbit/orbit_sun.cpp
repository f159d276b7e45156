/*
 * Finds the Sun from a POSIX time and judges a satellite's light from the angular sizes and
 * separation of the Earth and Sun discs it sees. The shadow state, the sunlit test and the search
 * for changes share one geometry helper, so they agree on where the limb lies. The search samples
 * the signed angle from limb to Sun's centre along the model's orbit and bisects where the sign
 * turns.
 */
#include "orbit/orbit_sun.h"

#include <cmath>

#include "orbit/orbit_pass.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DEG = PI / 180.0;
constexpr double AU = 149597870.7;       // km
constexpr double R_EARTH = 6378.137;     // km
constexpr double R_SUN = 695700.0;       // km

// atan2 of the cross product's length and the dot product needs no unit vectors and stays accurate
// near 0 and 180 degrees, where acos loses digits.
double angle_between(const double a[3], const double b[3])
{
    double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    double cx = a[1] * b[2] - a[2] * b[1];
    double cy = a[2] * b[0] - a[0] * b[2];
    double cz = a[0] * b[1] - a[1] * b[0];
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), dot);
}

// The angular radii of the Earth and the Sun and the angle between their centres, as seen
// from r.
void discs(const double r[3], const double sun[3], double& earth, double& solar, double& apart)
{
    double to_earth[3] = {-r[0], -r[1], -r[2]};
    double to_sun[3] = {sun[0] - r[0], sun[1] - r[1], sun[2] - r[2]};
    double de = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    double ds = std::sqrt(to_sun[0] * to_sun[0] + to_sun[1] * to_sun[1] + to_sun[2] * to_sun[2]);
    // Below the sphere's surface the ratio would pass 1 and asin would give NaN, so the Earth then
    // counts as half the sky.
    earth = de > R_EARTH ? std::asin(R_EARTH / de) : PI / 2;
    solar = std::asin(R_SUN / ds);
    apart = angle_between(to_earth, to_sun);
}

}  // namespace

void orbit_sun_position(double unix_seconds, double out[3])
{
    // Days from J2000.0 by way of the Julian date: 946728000 s is 10957.5 days, plus 2440587.5
    // makes 2451545.0, so n is 0.
    double n = unix_seconds / 86400.0 + 2440587.5 - 2451545.0;
    double l = std::fmod(280.460 + 0.9856474 * n, 360.0);
    double g = std::fmod(357.528 + 0.9856003 * n, 360.0) * DEG;
    double lambda = (l + 1.915 * std::sin(g) + 0.020 * std::sin(2.0 * g)) * DEG;
    double eps = (23.439 - 0.0000004 * n) * DEG;
    double dist = (1.00014 - 0.01671 * std::cos(g) - 0.00014 * std::cos(2.0 * g)) * AU;
    out[0] = dist * std::cos(lambda);
    out[1] = dist * std::cos(eps) * std::sin(lambda);
    out[2] = dist * std::sin(eps) * std::sin(lambda);
}

int orbit_shadow(const double r[3], const double sun[3])
{
    double earth, solar, apart;
    discs(r, sun, earth, solar, apart);
    if (apart >= earth + solar)
        return ORBIT_SUNLIT;
    if (apart <= earth - solar)
        return ORBIT_UMBRA;
    return ORBIT_PENUMBRA;
}

bool orbit_sunlit(const double r[3], const double sun[3])
{
    double earth, solar, apart;
    discs(r, sun, earth, solar, apart);
    return apart > earth;
}

namespace {

// The Sun's centre above (positive) or below the Earth's limb, radians, seen from the
// satellite at t.
double limb_margin(const orbit_model& m, double t, int& error)
{
    orbit_view v;
    orbit_station nowhere;
    int rc = orbit_view_at(m, nowhere, t, v);
    // Keeps the first failure: a later good call does not clear it.
    if (rc != ORBIT_OK && error == ORBIT_OK)
        error = rc;
    double sun[3], earth, solar, apart;
    orbit_sun_position(t, sun);
    discs(v.teme.r, sun, earth, solar, apart);
    return apart - earth;
}

}  // namespace

int orbit_shadow_changes(const orbit_model& m, double from, double to,
                         std::vector<orbit_shadow_change>& out)
{
    if (m.error != ORBIT_OK)
        return m.error;
    int error = ORBIT_OK;
    // m.no is in radians a minute, so a 96-minute orbit gives 5760 s / 64 = 90 s.
    double step = 2.0 * PI / m.no * 60.0 / 64.0;
    double ta = from, fa = limb_margin(m, ta, error);
    while (ta < to && error == ORBIT_OK) {
        double tb = std::min(ta + step, to);
        double fb = limb_margin(m, tb, error);
        if ((fa > 0) != (fb > 0)) {
            // bisection: the margin is smooth and the bracket short
            double lo = ta, hi = tb, flo = fa;
            // From a 90 s bracket, 17 halvings reach the millisecond.
            while (hi - lo > 1e-3) {
                double mid = 0.5 * (lo + hi);
                double fm = limb_margin(m, mid, error);
                if ((fm > 0) == (flo > 0)) {
                    lo = mid;
                    flo = fm;
                } else {
                    hi = mid;
                }
            }
            out.push_back({0.5 * (lo + hi), fb > 0});
        }
        ta = tb;
        fa = fb;
    }
    return error;
}
