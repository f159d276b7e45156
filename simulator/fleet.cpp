// A satellite's configuration is read by the monitor's own reader, so that orbsim sends
// what a monitor of that configuration takes; its passes come from the orbit room's
// pass search.
#include "simulator/fleet.h"

#include <algorithm>
#include <cmath>

#include "monitor/core/config.h"
#include "sat/sat_profile.h"

// Builds the satellite in a local value and moves it into sat at the end, so a failed reading
// leaves sat as it was.
int sim_sat_read(const std::string& config, sim_sat& sat, orb_report* err)
{
    sat_profile prof;
    cfg_result res = load_config(prof, config.c_str());
    if (res.status != 0) {
        // The first fatal fault is the one told; the general message below serves when the
        // diagnostics hold none.
        for (const cfg_diag& d : res.diags)
            if (d.kind == CFG_FAULT && d.fatal)
                return orb_fail(err, SIM_FLEET_BAD, "satellite %s: %s", config.c_str(),
                                cfg_diag_line(d).c_str());
        return orb_fail(err, SIM_FLEET_BAD, "satellite %s: the configuration cannot be read",
                        config.c_str());
    }
    sim_sat out;
    out.config = config;
    out.source = prof.source;
    out.destination = prof.destination;
    out.norad = prof.norad;
    out.analog.clear();
    out.status.clear();
    // The lists hold channel indexes in rising order; channels of any other type are left out.
    for (int c = 0; c < MAX_NCHANS; c++) {
        if (prof.chan[c].type == CHAN_ANALOG)
            out.analog.push_back(c);
        else if (prof.chan[c].type == CHAN_STATUS)
            out.status.push_back(c);
    }
    if (out.analog.empty() && out.status.empty())
        return orb_fail(err, SIM_FLEET_BAD, "satellite %s: the configuration defines no channel",
                        config.c_str());
    sat = std::move(out);
    orb_ok(err);
    return SIM_FLEET_OK;
}

namespace {

// A seed of satellite k drawn from the run's (splitmix64 of both).
uint64_t seed_of(uint64_t seed, size_t k)
{
    // The first satellite keeps the run's own seed, so it draws from the same seed whether or not
    // others fly with it.
    if (k == 0)
        return seed;
    // The unsigned product and sum wrap at 64 bits, as splitmix64 expects. The multiplier is odd
    // and the mixing steps can be undone, so for one run seed no two satellites after the first
    // get the same seed.
    uint64_t z = seed + 0x9E3779B97F4A7C15ull * (static_cast<uint64_t>(k) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

// Checks all pairs of satellites before it touches out, so a refused fleet leaves out unchanged.
// The order of sats becomes the order of out and decides seeds and offsets.
int sim_fleet_make(const sim_settings& base, const std::vector<sim_sat>& sats,
                   std::vector<sim_settings>& out, orb_report* err)
{
    for (size_t a = 0; a < sats.size(); a++)
        for (size_t b = 0; b < a; b++) {
            if (sats[a].config == sats[b].config)
                return orb_fail(err, SIM_FLEET_BAD, "satellite %s is named twice",
                                sats[a].config.c_str());
            ax25_call ca, cb;
            // The call and the SSID must both match, so one call with two SSIDs passes. A source
            // that does not parse is not compared here.
            if (ax25_parse_call(sats[a].source, ca) && ax25_parse_call(sats[b].source, cb) &&
                std::string_view(ca.call) == cb.call && ca.ssid == cb.ssid)
                return orb_fail(err, SIM_FLEET_BAD,
                                "satellites %s and %s have one source address, %s",
                                sats[b].config.c_str(), sats[a].config.c_str(),
                                sats[a].source.c_str());
        }
    out.clear();
    for (size_t k = 0; k < sats.size(); k++) {
        sim_settings s = base;
        s.sat = sats[k];
        s.seed = seed_of(base.seed, k);
        s.fault_seed = seed_of(base.fault_seed, k);
        // Spreads the satellites evenly over one interval: with an interval of 10 and four
        // satellites the offsets are 0, 2.5, 5 and 7.5. An empty sats never gets here, so nothing
        // is divided by zero.
        s.offset = base.interval * static_cast<double>(k) / static_cast<double>(sats.size());
        out.push_back(std::move(s));
    }
    orb_ok(err);
    return SIM_FLEET_OK;
}

// Changes the fleet in place, one satellite after another. When one fails, those before it already
// have their windows, and flown holds their passes.
int sim_fleet_fly(std::vector<sim_settings>& fleet, const std::vector<orbit_element_set>& sets,
                  const orbit_station& station, double min_elevation,
                  std::vector<sim_flown>& flown, orb_report* err)
{
    flown.clear();
    for (size_t k = 0; k < fleet.size(); k++) {
        sim_settings& s = fleet[k];
        const orbit_element_set* set = orbit_elements_find(sets, s.sat.norad);
        if (!set)
            return orb_fail(err, SIM_FLEET_BAD, "satellite %s: no element set of %d",
                            s.sat.config.c_str(), s.sat.norad);
        orbit_model m;
        int rc = orbit_sgp4_init(set->el, m);
        // A duration of 0 or less means an endless run, for which the search covers
        // SIM_SKY_SECONDS instead.
        const double length = s.duration > 0 ? s.duration : SIM_SKY_SECONDS;
        const double from = s.start, to = from + length;
        std::vector<orbit_pass> passes;
        // Passes are searched only with a model that was set up; an error of either step ends in
        // the one message below.
        if (rc == ORBIT_OK)
            rc = orbit_passes(m, station, from, to, min_elevation, passes);
        if (rc != ORBIT_OK)
            return orb_fail(err, SIM_FLEET_BAD, "satellite %s: the set of %d: %s",
                            s.sat.config.c_str(), s.sat.norad, orbit_sgp4_error_text(rc));
        // An endless run ends with the last pass searched for.
        if (s.duration <= 0)
            s.duration = length;
        // Set even when no pass was found; the empty heard list then stands for a satellite that
        // is not heard at all.
        s.windowed = true;
        s.heard.clear();
        for (const orbit_pass& p : passes) {
            // Cuts the pass to the run and counts in seconds from its start. For a run from 1000
            // to 1600, a pass from 900 to 1100 gives 0 to 100, and one from 1500 to 1700 gives 500
            // to 600.
            sim_window w{std::max(p.aos, from) - from, std::min(p.los, to) - from};
            if (w.to > w.from)
                s.heard.push_back(w);
            // flown takes the pass with its uncut times, also when its window came out empty; k is
            // the satellite's index in fleet.
            flown.push_back({k, p});
        }
    }
    orb_ok(err);
    return SIM_FLEET_OK;
}
