#include "orbit/orbit_pass.h"

#include <algorithm>
#include <cmath>

#include "orbit/orbit_elements.h"

namespace {

double orbit_epoch_unix_of(const orbit_model& m)
{
    return (m.epoch_jd - 2440587.5) * 86400.0 + m.epoch_jd_frac * 86400.0;
}

constexpr double TIME_TOL = 1e-4;  // seconds: how far a root is refined (below the ms shown)

struct sampler {
    const orbit_model& m;
    orbit_site site;
    double site_dir[3];  // the station's direction from the Earth's centre
    double epoch;        // POSIX seconds of the elements' epoch
    int error = ORBIT_OK;
    double psi = 0;      // at the last sample: the angle at the Earth's centre between the
                         // station and the satellite (radians)

    orbit_look at(double t)
    {
        orbit_state teme, ecef;
        int rc = orbit_sgp4(m, (t - epoch) / 60.0, teme);
        if (rc != ORBIT_OK && error == ORBIT_OK)
            error = rc;
        orbit_teme_to_ecef(teme, t, ecef);
        double r = std::sqrt(ecef.r[0] * ecef.r[0] + ecef.r[1] * ecef.r[1] + ecef.r[2] * ecef.r[2]);
        double c = (ecef.r[0] * site_dir[0] + ecef.r[1] * site_dir[1] + ecef.r[2] * site_dir[2]) / r;
        psi = std::acos(std::clamp(c, -1.0, 1.0));
        return orbit_look_from(site, ecef);
    }
};

// A root of f in [a, b], where f(a) and f(b) differ in sign (Brent's method).
template <typename Fn>
double brent(Fn f, double a, double b, double fa, double fb)
{
    if (fa == 0.0)
        return a;
    if (fb == 0.0)
        return b;
    double c = a, fc = fa, d = b - a, e = d;
    for (int iter = 0; iter < 100; ++iter) {
        if ((fb > 0) == (fc > 0)) {
            c = a;
            fc = fa;
            d = e = b - a;
        }
        if (std::fabs(fc) < std::fabs(fb)) {
            a = b; b = c; c = a;
            fa = fb; fb = fc; fc = fa;
        }
        double tol = TIME_TOL * 0.5;
        double mid = 0.5 * (c - b);
        if (std::fabs(mid) <= tol || fb == 0.0)
            return b;
        if (std::fabs(e) >= tol && std::fabs(fa) > std::fabs(fb)) {
            double s = fb / fa, p, q;
            if (a == c) {
                p = 2.0 * mid * s;
                q = 1.0 - s;
            } else {
                double qa = fa / fc, r = fb / fc;
                p = s * (2.0 * mid * qa * (qa - r) - (b - a) * (r - 1.0));
                q = (qa - 1.0) * (r - 1.0) * (s - 1.0);
            }
            if (p > 0)
                q = -q;
            p = std::fabs(p);
            if (2.0 * p < std::min(3.0 * mid * q - std::fabs(tol * q), std::fabs(e * q))) {
                e = d;
                d = p / q;
            } else {
                d = mid;
                e = d;
            }
        } else {
            d = mid;
            e = d;
        }
        a = b;
        fa = fb;
        b += std::fabs(d) > tol ? d : (mid > 0 ? tol : -tol);
        fb = f(b);
    }
    return b;
}

struct point {
    double t;
    double el;
    bool is_max;  // a maximum of the elevation (else a minimum or an end of the search)
};

}  // namespace

int orbit_view_at(const orbit_model& m, const orbit_station& st, double t, orbit_view& out)
{
    double minutes = (t - orbit_epoch_unix_of(m)) / 60.0;
    int rc = orbit_sgp4(m, minutes, out.teme);
    orbit_teme_to_ecef(out.teme, t, out.ecef);
    out.look = orbit_look_angles(st, out.ecef);
    return rc;
}

int orbit_passes(const orbit_model& m, const orbit_station& st, double from, double to,
                 double min_el, std::vector<orbit_pass>& out)
{
    if (m.error != ORBIT_OK)
        return m.error;
    sampler s{m, {}, {}, orbit_epoch_unix_of(m)};
    orbit_site_of(st, s.site);
    double site_len = std::sqrt(s.site.r[0] * s.site.r[0] + s.site.r[1] * s.site.r[1] +
                                s.site.r[2] * s.site.r[2]);
    for (int k = 0; k < 3; ++k)
        s.site_dir[k] = s.site.r[k] / site_len;
    size_t first_new = out.size();
    constexpr double PI = 3.14159265358979323846;
    double period = 2.0 * PI / m.no * 60.0;  // seconds
    double step = std::min(period / 16.0, 3600.0);
    double start = from - period, end = to + period;

    // Which extrema cannot reach the minimum elevation, so need no refining: the angle psi
    // at the Earth's centre between station and satellite changes at most by the
    // satellite's fastest angular motion (at perigee) plus the Earth's turn, and the
    // satellite is above min_el only within the angle of that elevation's circle at
    // apogee, seen from the lowest point of the ellipsoid (plus the 0.2 degree between
    // the station's geodetic and geocentric vertical).
    double e = std::min(std::max(m.ecco, 0.0), 0.99);
    double a_km = std::pow(398600.8 / (m.no / 60.0 * m.no / 60.0), 1.0 / 3.0);
    double rate = m.no / 60.0 * (1 + e) * (1 + e) / std::pow(1 - e * e, 1.5) * 1.05 + 7.2921159e-5;
    double el = std::max(min_el, -5.0) * PI / 180.0;
    double reach = std::acos(std::min(1.0, 6356.75 * std::cos(el) / (a_km * (1 + e) * 1.05))) - el +
                   0.2 * PI / 180.0;
    // psi can fall below reach somewhere in [ta, tb] only if (psi_a + psi_b - rate h) / 2
    // is below it
    auto unreachable = [&](double psi_a, double psi_b, double h) {
        return (psi_a + psi_b - rate * h) * 0.5 > reach;
    };

    // the extrema of the elevation, with the ends of the search, in time order; an
    // extremum that needs no refining stands as a sample below the minimum elevation
    std::vector<point> pts;
    orbit_look prev = s.at(start);
    double prev_psi = s.psi;
    pts.push_back({start, prev.elevation, false});
    double tp = start;
    while (tp < end && s.error == ORBIT_OK) {
        // Out of reach for longer than two steps: on to where it might come within reach,
        // the stretch between (below min_el throughout) standing as two points.
        double slack = (prev_psi - reach) / rate;
        if (slack > 2.0 * step) {
            double tn = std::min(tp + slack, end);
            pts.push_back({tp, prev.elevation, false});
            prev = s.at(tn);
            prev_psi = s.psi;
            pts.push_back({tn, prev.elevation, false});
            tp = tn;
            continue;
        }
        double tn = std::min(tp + step, end);
        orbit_look next = s.at(tn);
        double next_psi = s.psi;
        double ra = prev.elevation_rate, rb = next.elevation_rate;
        if ((ra > 0) != (rb > 0) && ra != rb) {
            bool is_max = ra > 0;
            if (is_max && unreachable(prev_psi, next_psi, tn - tp)) {
                pts.push_back({tp, prev.elevation, false});
            } else if (!is_max && (prev.elevation <= min_el || next.elevation <= min_el)) {
                if (prev.elevation <= next.elevation)
                    pts.push_back({tp, prev.elevation, false});
                else
                    pts.push_back({tn, next.elevation, false});
            } else {
                auto rate_at = [&s](double t) { return s.at(t).elevation_rate; };
                double te = brent(rate_at, tp, tn, ra, rb);
                pts.push_back({te, s.at(te).elevation, is_max});
            }
        }
        tp = tn;
        prev = next;
        prev_psi = next_psi;
    }
    pts.push_back({end, prev.elevation, false});
    if (s.error != ORBIT_OK)
        return s.error;

    // between two neighbouring points the elevation crosses min_el once at most: it is
    // monotonic between two refined extrema, and a sample that stands for an extremum
    // is below min_el with the stretch to its extremum
    auto above = [min_el](double el) { return el > min_el; };
    auto height = [&s, min_el](double t) { return s.at(t).elevation - min_el; };
    orbit_pass pass;
    bool up = above(pts[0].el);
    if (up) {
        pass = orbit_pass{};
        pass.aos = start;
        pass.aos_clipped = true;
        pass.max_elevation = -90;
    }
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const point& a = pts[i];
        const point& b = pts[i + 1];
        if (up && a.el > pass.max_elevation && (a.is_max || i == 0)) {
            pass.max_elevation = a.el;
            pass.tca = a.t;
        }
        if (above(a.el) == above(b.el))
            continue;
        double tc = brent(height, a.t, b.t, a.el - min_el, b.el - min_el);
        if (!up) {
            pass = orbit_pass{};
            pass.aos = tc;
            pass.max_elevation = -90;
            up = true;
        } else {
            pass.los = tc;
            if (b.el > pass.max_elevation && b.is_max) {
                pass.max_elevation = b.el;
                pass.tca = b.t;
            }
            up = false;
            if (pass.los > from && pass.aos < to)
                out.push_back(pass);
        }
    }
    if (up) {
        const point& last = pts.back();
        if (last.el > pass.max_elevation) {
            pass.max_elevation = last.el;
            pass.tca = last.t;
        }
        pass.los = end;
        pass.los_clipped = true;
        if (pass.aos < to)
            out.push_back(pass);
    }
    if (s.error != ORBIT_OK)
        return s.error;
    for (size_t k = first_new; k < out.size(); ++k) {
        orbit_pass& p = out[k];
        p.aos_azimuth = s.at(p.aos).azimuth;
        p.tca_azimuth = s.at(p.tca).azimuth;
        p.los_azimuth = s.at(p.los).azimuth;
    }
    return s.error;
}
