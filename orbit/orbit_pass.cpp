#include "orbit/orbit_pass.h"

#include <algorithm>
#include <cmath>

#include "orbit/orbit_elements.h"

namespace {

constexpr double TIME_TOL = 1e-3;  // seconds: how far a root is refined

struct sampler {
    const orbit_model& m;
    const orbit_station& st;
    double epoch;
    int error = ORBIT_OK;

    orbit_look at(double t)
    {
        orbit_view v;
        int rc = orbit_view_at(m, st, t, v);
        if (rc != ORBIT_OK && error == ORBIT_OK)
            error = rc;
        return v.look;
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
    double minutes = (t - ((m.epoch_jd - 2440587.5) * 86400.0 + m.epoch_jd_frac * 86400.0)) / 60.0;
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
    sampler s{m, st, 0.0};
    size_t first_new = out.size();
    double period = 2.0 * 3.14159265358979323846 / m.no * 60.0;  // seconds
    double step = std::min(period / 16.0, 3600.0);
    double start = from - period, end = to + period;

    // the extrema of the elevation, with the ends of the search, in time order
    std::vector<point> pts;
    orbit_look prev = s.at(start);
    pts.push_back({start, prev.elevation, false});
    double tp = start;
    while (tp < end && s.error == ORBIT_OK) {
        double tn = std::min(tp + step, end);
        orbit_look next = s.at(tn);
        double ra = prev.elevation_rate, rb = next.elevation_rate;
        if ((ra > 0) != (rb > 0) && ra != rb) {
            auto rate = [&s](double t) { return s.at(t).elevation_rate; };
            double te = brent(rate, tp, tn, ra, rb);
            pts.push_back({te, s.at(te).elevation, ra > 0});
        }
        tp = tn;
        prev = next;
    }
    pts.push_back({end, prev.elevation, false});
    if (s.error != ORBIT_OK)
        return s.error;

    // between two neighbouring points the elevation is monotonic: one crossing at most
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
