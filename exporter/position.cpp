// The place of the satellite at a record's time, and its fields in each format's form.
// Latitude and longitude with 4 decimals (about 10 m), the height and the range with 3
// (a metre), elevation and azimuth with 2: a place computed from mean elements is good to
// a kilometre or so, and more digits would only be noise.
#include "exporter/position.h"

#include <cstdio>

#include "orbit/orbit_cache.h"
#include "orbit/orbit_pass.h"
#include "orbit/orbit_sun.h"

namespace {

void fixed(std::string& out, double v, int decimals)
{
    char b[48];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    out += b;
}

// The seven values as texts (empty: no value), in EXP_POSITION_FIELDS's order.
struct texts {
    std::string v[7];
    bool sunlit_known = false;
};

texts texts_of(const exp_position& p)
{
    texts t;
    if (!p.ok)
        return t;
    fixed(t.v[0], p.lat, 4);
    fixed(t.v[1], p.lon, 4);
    fixed(t.v[2], p.alt_km, 3);
    if (p.has_look) {
        fixed(t.v[3], p.elevation, 2);
        fixed(t.v[4], p.azimuth, 2);
        fixed(t.v[5], p.range_km, 3);
    }
    t.sunlit_known = true;
    return t;
}

const char* const NAMES[7] = {"lat", "lon", "alt_km", "elevation", "azimuth", "range_km", "sunlit"};

}  // namespace

int exp_positions_open(const std::vector<std::string>& files, int32_t norad,
                       const orbit_station* station, exp_positions& pos, orb_report* report)
{
    pos = exp_positions{};
    orb_report fault;
    std::vector<orbit_element_set> sets;
    orbit_sets_of(files, norad, sets, &fault);
    // A set the model cannot start from is left out: the sets beside it serve its times.
    for (orbit_element_set& s : sets) {
        orbit_model m;
        if (orbit_sgp4_init(s.el, m) != ORBIT_OK)
            continue;
        pos.sets.push_back(std::move(s));
        pos.models.push_back(m);
    }
    if (pos.sets.empty()) {
        std::string where;
        for (const std::string& f : files)
            if (!f.empty())
                where += (where.empty() ? "" : ", ") + f;
        return orb_fail(report, -1, "no element set of NORAD %d that the model can fly in %s%s%s",
                        norad, where.empty() ? "(no element file)" : where.c_str(),
                        fault.message[0] != '\0' ? "; " : "", fault.message);
    }
    if (station != nullptr) {
        pos.has_station = true;
        orbit_site_of(*station, pos.site);
    }
    return 0;
}

exp_position exp_position_at(const exp_positions& pos, double t)
{
    exp_position p;
    size_t i = orbit_set_before(pos.sets, t);
    const orbit_model& m = pos.models[i];
    orbit_state teme;
    double minutes = (t - orbit_epoch_unix(pos.sets[i].el)) / 60.0;
    if (orbit_sgp4(m, minutes, teme) != ORBIT_OK)
        return p;
    orbit_state ecef;
    orbit_teme_to_ecef(teme, t, ecef);
    orbit_geodetic g = orbit_ecef_to_geodetic(ecef.r);
    p.ok = true;
    p.lat = g.latitude;
    p.lon = g.longitude;
    p.alt_km = g.altitude;
    if (pos.has_station) {
        orbit_look l = orbit_look_from(pos.site, ecef);
        p.has_look = true;
        p.elevation = l.elevation;
        p.azimuth = l.azimuth;
        p.range_km = l.range;
    }
    double sun[3];
    orbit_sun_position(t, sun);
    p.sunlit = orbit_sunlit(teme.r, sun);
    return p;
}

void exp_position_csv(std::string& out, const exp_position& p)
{
    texts t = texts_of(p);
    for (int i = 0; i < 6; i++) {
        out += t.v[i];
        out += ',';
    }
    if (t.sunlit_known)
        out += p.sunlit ? '1' : '0';
}

void exp_position_json(std::string& out, const exp_position& p)
{
    texts t = texts_of(p);
    for (int i = 0; i < 7; i++) {
        out += i == 0 ? "\"" : ",\"";
        out += NAMES[i];
        out += "\":";
        if (i == 6)
            out += !t.sunlit_known ? "null" : p.sunlit ? "true" : "false";
        else
            out += t.v[i].empty() ? "null" : t.v[i];
    }
}

void exp_position_influx(std::string& out, const exp_position& p)
{
    texts t = texts_of(p);
    bool first = true;
    for (int i = 0; i < 6; i++) {
        if (t.v[i].empty())
            continue;
        out += first ? "" : ",";
        out += NAMES[i];
        out += '=';
        out += t.v[i];
        first = false;
    }
    if (t.sunlit_known) {
        out += ",sunlit=";
        out += p.sunlit ? "true" : "false";
    }
}
