// passtle: writes a three-line element set of a made-up satellite that rises over a
// station a given number of seconds from now and stays above its horizon for a given
// time, for the end-to-end tests of passes and by hand (stations up to 60 degrees from
// the equator: near a pole most orbits pass close on every turn). The orbit is
// near-circular at 15.2 revolutions a day; the set's node and mean anomaly are chosen so that the pass
// search of the orbit room finds that pass, the set read back as any reader reads it.
//   passtle --station LAT,LON[,ALT] [--norad N] [--name NAME] [--rise-in S] [--up S]
//           [--now T]
// Standard output: the set. Standard error: "pass AOS LOS MAX_ELEVATION" (POSIX seconds
// to the millisecond, degrees) of the pass it flies.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "orbit/orbit_elements.h"
#include "orbit/orbit_frames.h"
#include "orbit/orbit_pass.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double REVS_A_DAY = 15.2;

struct orbit_guess {
    int norad;
    double epoch;  // POSIX seconds, a whole second
    double inclination, raan, mean_anomaly;
};

double wrap360(double a)
{
    a = std::fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}

std::string with_checksum(const char* line)
{
    std::string s(line);
    return s + static_cast<char>('0' + orbit_tle_checksum(s));
}

// The two lines of g (no drag).
void tle_lines(const orbit_guess& g, std::string& l1, std::string& l2)
{
    long days = static_cast<long>(std::floor(g.epoch / 86400.0));
    int year = 1970;
    for (;;) {
        int len = (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 366 : 365;
        if (days < len)
            break;
        days -= len;
        year++;
    }
    double doy = static_cast<double>(days + 1) + (g.epoch - std::floor(g.epoch / 86400.0) * 86400.0) / 86400.0;
    char b[96];
    std::snprintf(b, sizeof b, "1 %05dU %02d001A   %02d%012.8f  .00000000  00000-0  00000-0 0  999", g.norad,
                  year % 100, year % 100, doy);
    l1 = with_checksum(b);
    std::snprintf(b, sizeof b, "2 %05d %8.4f %8.4f 0001000   0.0000 %8.4f %11.8f%5d", g.norad, g.inclination,
                  wrap360(g.raan), wrap360(g.mean_anomaly), REVS_A_DAY, 1);
    l2 = with_checksum(b);
}

// The pass of g nearest to around over station, read back from its lines; false when
// there is none within half an hour.
bool pass_of(const orbit_guess& g, const orbit_station& station, double around, orbit_pass& out)
{
    std::string l1, l2;
    tle_lines(g, l1, l2);
    orbit_mean_elements el;
    orbit_model m;
    std::vector<orbit_pass> passes;
    if (orbit_tle_parse(l1, l2, true, el, nullptr) != ORBIT_ELEMENTS_OK || orbit_sgp4_init(el, m) != ORBIT_OK ||
        orbit_passes(m, station, around - 1800, around + 1800, 0.0, passes) != ORBIT_OK || passes.empty())
        return false;
    out = passes.front();
    for (const orbit_pass& p : passes)
        if (std::fabs((p.aos + p.los) / 2 - around) < std::fabs((out.aos + out.los) / 2 - around))
            out = p;
    return true;
}

// The orbit of g's inclination and epoch whose satellite is, at time mid, over the point
// x degrees of arc from the station across its track (east of a track going north).
orbit_guess guess_at(orbit_guess g, const orbit_station& station, double x, double mid)
{
    const double inc = g.inclination * PI / 180, lat0 = station.latitude * PI / 180;
    // The track's heading at the station on the way north, and the point across it; an
    // orbit that does not reach the station's latitude is moved off towards the equator.
    const double heading = std::asin(std::fmin(1.0, std::cos(inc) / std::fmax(std::cos(lat0), 1e-9)));
    const double az = inc * 180 / PI < std::fabs(station.latitude) ? (lat0 > 0 ? PI : 0.0) : heading + PI / 2;
    const double d = x * PI / 180;
    const double lat = std::asin(std::sin(lat0) * std::cos(d) + std::cos(lat0) * std::sin(d) * std::cos(az));
    const double lon = station.longitude * PI / 180 +
                       std::atan2(std::sin(az) * std::sin(d) * std::cos(lat0), std::cos(d) - std::sin(lat0) * std::sin(lat));
    const double u = std::asin(std::fmax(-1.0, std::fmin(1.0, std::sin(lat) / std::sin(inc))));
    const double ra = std::atan2(std::cos(inc) * std::sin(u), std::cos(u));
    const double gmst = orbit_gmst(orbit_jd(mid));
    g.raan = (lon + gmst - ra) * 180 / PI;
    g.mean_anomaly = u * 180 / PI - REVS_A_DAY * 360.0 / 86400.0 * (mid - g.epoch);
    return g;
}

bool number(const char* text, double lo, double hi, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= lo && out <= hi;
}

int usage()
{
    std::fputs("usage: passtle --station LAT,LON[,ALT] [--norad N] [--name NAME] [--rise-in S] [--up S] [--now T]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    orbit_station station;
    bool has_station = false;
    double norad = 99505, rise_in = 5, up = 30, now = static_cast<double>(std::time(nullptr));
    std::string name;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return usage();
        const char* v = argv[i + 1];
        bool ok = true;
        if (std::strcmp(argv[i], "--station") == 0) {
            double a[3] = {0, 0, 0};
            int n = std::sscanf(v, "%lf,%lf,%lf", &a[0], &a[1], &a[2]);
            ok = n >= 2 && std::fabs(a[0]) <= 90 && std::fabs(a[1]) <= 180;
            station = {a[0], a[1], a[2]};
            has_station = true;
        } else if (std::strcmp(argv[i], "--norad") == 0) {
            ok = number(v, 1, 99999, norad);
        } else if (std::strcmp(argv[i], "--name") == 0) {
            name = v;
        } else if (std::strcmp(argv[i], "--rise-in") == 0) {
            ok = number(v, 0, 86400, rise_in);
        } else if (std::strcmp(argv[i], "--up") == 0) {
            ok = number(v, 1, 480, up);
        } else if (std::strcmp(argv[i], "--now") == 0) {
            ok = number(v, 0, 4e9, now);
        } else {
            ok = false;
        }
        if (!ok)
            return usage();
    }
    if (!has_station)
        return usage();
    if (name.empty())
        name = "SIM-" + std::to_string(static_cast<int>(norad));

    // The pass is made by where the satellite is at its middle: x degrees of arc across
    // its track from the station (overhead gives the longest pass, far enough off none);
    // x is found for the length asked, then the middle moved until it rises when asked,
    // and again.
    const double rise = std::floor(now) + rise_in;
    orbit_guess g{static_cast<int>(norad), std::floor(now), 0, 0, 0};
    // Well above the station's latitude, or near the poles below it: an orbit over the
    // pole would pass close to a polar station on every turn.
    const double alat = std::fabs(station.latitude);
    g.inclination = alat > 60 ? alat - 10 : std::fmax(alat + 20.0, 51.6);
    double mid = rise + up / 2;
    orbit_pass p;
    if (!pass_of(guess_at(g, station, 0, mid), station, mid, p)) {
        std::fputs("passtle: no pass over the station\n", stderr);
        return 1;
    }
    if (p.los - p.aos < up) {
        std::fprintf(stderr, "passtle: the longest pass lasts %.0f s\n", p.los - p.aos);
        return 1;
    }
    double x = 0;
    for (int round = 0; round < 4; round++) {
        double lo = 0, hi = 40;  // lo has a pass as long as asked, hi none or a shorter one
        for (int k = 0; k < 40; k++) {
            orbit_pass q;
            if (pass_of(guess_at(g, station, (lo + hi) / 2, mid), station, mid, q) && q.los - q.aos >= up)
                lo = (lo + hi) / 2;
            else
                hi = (lo + hi) / 2;
        }
        x = lo;
        for (int k = 0; k < 4 && pass_of(guess_at(g, station, x, mid), station, mid, p); k++)
            mid += rise - p.aos;
    }
    g = guess_at(g, station, x, mid);
    if (!pass_of(g, station, mid, p) || std::fabs(p.aos - rise) > 1 || std::fabs(p.los - p.aos - up) > 1) {
        std::fprintf(stderr, "passtle: no pass of %.0f s found over the station\n", up);
        return 1;
    }
    std::string l1, l2;
    tle_lines(g, l1, l2);
    std::printf("%s\n%s\n%s\n", name.c_str(), l1.c_str(), l2.c_str());
    std::fprintf(stderr, "pass %.3f %.3f %.2f\n", p.aos, p.los, p.max_elevation);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
