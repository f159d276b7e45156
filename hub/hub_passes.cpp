// orbhub passes: the stations' pass records grouped into the passes of the network (the
// records of one configuration whose AOS-LOS windows overlap, joined while they
// overlap), each with the stations that heard it and the union of what they heard,
// counted from the frames the hub recorded in the pass's window. A frame is one row of
// frames (its whole AX.25 bytes, which hold the satellite's addresses, the packet time
// and the content), so a packet heard by several stations counts once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "hub/hub.h"
#include "monitor/core/dates.h"
#include "record/packet_record.h"

namespace {


// A station's position from its stations row. The two flags tell an absent value from a real 0,
// since an empty column also reads as 0.
struct place {
    bool has_place = false, has_altitude = false;
    double latitude = 0, longitude = 0, altitude = 0;
};

// One pass of the network: its stations' records and the union's figures.
struct network_pass {
    // Satellite, config and norad are taken from the first record that opens the pass; only config
    // decides which records join it.
    std::string satellite, config;
    int64_t norad = 0;
    // Seconds since 1970: aos is the earliest of the records, los the latest, and together they
    // bound the search for the union's frames.
    int64_t aos = 0, los = 0;
    // Starts at the lowest elevation there is, so the first record's value replaces it even when
    // negative.
    double max_elevation = -90;
    std::vector<hub_pass> stations;
    // Distinct frames, not a sum over the stations, so heard can be less than their frames_heard
    // added up.
    int64_t heard = 0, expected = 0;
    double coverage = 0;
    int64_t longest_gap = 0;
    std::vector<std::pair<int64_t, int64_t>> gaps;  // start (ms) and length (s)
    // Can be negative: the best station's figure is its own, computed over its own window. A union
    // of 0.850 against a station's 0.900 gives -0.050.
    double gain = 0;          // the union's coverage less the best station's
    std::string best;         // that station
};

// Takes the columns by position, so their order must stay that of the SELECT on passes in
// hub_passes. The record text is not queried and stays empty.
void pass_cb(void* ctx, const std::vector<std::string>& c)
{
    auto& out = *static_cast<std::vector<hub_pass>*>(ctx);
    hub_pass p;
    p.station = c[0];
    p.config = c[1];
    p.satellite = c[2];
    p.norad = std::strtoll(c[3].c_str(), nullptr, 10);
    p.aos = std::strtoll(c[4].c_str(), nullptr, 10);
    p.culmination = std::strtoll(c[5].c_str(), nullptr, 10);
    p.los = std::strtoll(c[6].c_str(), nullptr, 10);
    p.max_elevation = std::strtod(c[7].c_str(), nullptr);
    p.frames_heard = std::strtoll(c[8].c_str(), nullptr, 10);
    p.frames_rejected = std::strtoll(c[9].c_str(), nullptr, 10);
    p.frames_expected = std::strtoll(c[10].c_str(), nullptr, 10);
    p.coverage = std::strtod(c[11].c_str(), nullptr);
    p.longest_gap = std::strtoll(c[12].c_str(), nullptr, 10);
    out.push_back(std::move(p));
}

// Columns are callsign, latitude, longitude, altitude, as hub_passes selects them. NULL arrives as
// an empty text, which strtod reads as 0; the flags are what tell readers to ignore that 0.
void station_cb(void* ctx, const std::vector<std::string>& c)
{
    auto& out = *static_cast<std::map<std::string, place>*>(ctx);
    place& pl = out[c[0]];
    pl.has_place = !c[1].empty() && !c[2].empty();
    pl.latitude = std::strtod(c[1].c_str(), nullptr);
    pl.longitude = std::strtod(c[2].c_str(), nullptr);
    pl.has_altitude = !c[3].empty();
    pl.altitude = std::strtod(c[3].c_str(), nullptr);
}

// A frame of the union: its packet time and its first reception in the window (ms).
struct union_frame {
    // The units differ: time is in seconds and gives the interval between frames, received is in
    // milliseconds and places the frame in the window.
    int64_t time, received;
};

// Column 0 is the packet time and column 1 the earliest reception, as the query on frames gives
// them.
void frame_cb(void* ctx, const std::vector<std::string>& c)
{
    static_cast<std::vector<union_frame>*>(ctx)->push_back(
        {std::strtoll(c[0].c_str(), nullptr, 10), std::strtoll(c[1].c_str(), nullptr, 10)});
}

// The union's figures from its frames, by the stations' own rule: the frames expected are
// the window's length over the median interval between consecutive frames (by packet
// time), rounded, at least the frames heard; the longest gap counts from AOS to the first
// frame and from the last to LOS. With fewer than two frames there is no interval: the
// most any station expected stands in.
void union_figures(network_pass& n, std::vector<union_frame>& frames)
{
    // The walk over the gaps below needs reception order. Packet times are sorted apart, because a
    // frame may arrive later than one that was made after it.
    std::sort(frames.begin(), frames.end(),
              [](const union_frame& a, const union_frame& b) { return a.received < b.received; });
    n.heard = static_cast<int64_t>(frames.size());
    std::vector<int64_t> times;
    for (const union_frame& f : frames)
        times.push_back(f.time);
    std::sort(times.begin(), times.end());
    std::vector<int64_t> steps;
    // Equal packet times give no step: two different frames can carry the same time, and zeros
    // would pull the median down, even to a division by zero.
    for (size_t i = 1; i < times.size(); i++)
        if (times[i] > times[i - 1])
            steps.push_back(times[i] - times[i - 1]);
    double interval = 0;
    if (!steps.empty()) {
        std::sort(steps.begin(), steps.end());
        // The median keeps missed frames from stretching the interval. Steps of 10, 10, 10 and 30
        // s give m = 2 and (10 + 10) / 2 = 10 s, where the mean would be 15; a window of 600 s
        // then expects 60 frames.
        size_t m = steps.size() / 2;
        interval = steps.size() % 2 == 1 ? static_cast<double>(steps[m]) : (steps[m - 1] + steps[m]) / 2.0;
        n.expected = std::llround(static_cast<double>(n.los - n.aos) / interval);
    } else {
        // Also reached when several frames all share one packet time, as they leave no step
        // either.
        for (const hub_pass& p : n.stations)
            n.expected = std::max(n.expected, p.frames_expected);
    }
    // Keeps coverage at 1 or below; expected is then 0 only when nothing was heard, which the next
    // line must not divide by.
    n.expected = std::max(n.expected, n.heard);
    n.coverage = n.expected == 0 ? 0 : static_cast<double>(n.heard) / static_cast<double>(n.expected);
    // The spans without a frame: a gap is one longer than one and a half intervals (a
    // frame missed at least).
    int64_t at = n.aos * 1000;
    // Longest counts every span, even one too short to be listed as a gap: with an interval of 10
    // s and no span above 12 s, longest_gap is 12 and gaps stays empty.
    int64_t longest = 0;
    // The interval is in seconds and the span in milliseconds, so 1500 times the interval is one
    // and a half intervals: 15000 ms for 10 s. A single frame leaves the interval at 0, so its
    // spans count for longest but are not listed.
    auto span = [&](int64_t from, int64_t to) {
        // The query takes frames up to the end of the LOS second, so the last one may come up to
        // 999 ms after los * 1000; that negative span counts as 0.
        int64_t ms = std::max<int64_t>(to - from, 0);
        longest = std::max(longest, ms);
        // Without an interval (no frame at all) the whole pass is the one gap.
        if ((interval > 0 && ms > 1500 * interval) || (n.heard == 0 && ms > 0))
            n.gaps.push_back({from, std::llround(ms / 1000.0)});
    };
    for (const union_frame& f : frames) {
        span(at, f.received);
        at = f.received;
    }
    // With no frames at, still at AOS, makes this one span the whole pass.
    span(at, n.los * 1000);
    n.longest_gap = std::llround(longest / 1000.0);
    n.best.clear();
    // Below any coverage, so a station that heard nothing can still be named best. On a tie the
    // first in the list stays, the one with the earlier AOS, then by name.
    double best = -1;
    for (const hub_pass& p : n.stations)
        if (p.coverage > best) {
            best = p.coverage;
            n.best = p.station;
        }
    // If there were no station, best would still be -1; the floor of 0 keeps that from adding to
    // the gain.
    n.gain = n.coverage - std::max(best, 0.0);
}

// The text has 20 characters and its end mark, which fit in 24. Seconds are cut to 32 unsigned
// bits, enough until 2106.
std::string iso(int64_t s)
{
    char t[24];
    date_iso_text(t, static_cast<uint32_t>(s));
    return t;
}

std::string fixed(double v, int decimals)
{
    char b[48];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    // No "-0.000" for a figure that rounds to nothing.
    std::string t = b;
    // The sign goes only when nothing but zeros and the point follow it: -0.0004 to three decimals
    // becomes 0.000, while -0.050 keeps its minus.
    if (t.starts_with('-') && t.find_first_not_of("-0.") == std::string::npos)
        t.erase(0, 1);
    return t;
}

// Tests the rounded text, not v, so a tiny negative value shows as +0.000.
std::string signed_fixed(double v, int decimals)
{
    std::string t = fixed(v, decimals);
    return t.starts_with('-') ? t : "+" + t;
}

// Quotes a field only when it holds a comma, a quote or a line break, doubling the quotes inside:
// a"b becomes "a""b".
std::string csv_field(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The result goes into the JSON as it is; print_json puts no quotes of its own around it.
std::string json_text(const std::string& s)
{
    std::string out;
    rec_json_string(out, s);
    return out;
}

void print_text(const std::vector<network_pass>& all)
{
    if (all.empty()) {
        std::puts("(no pass)");
        return;
    }
    for (size_t i = 0; i < all.size(); i++) {
        const network_pass& n = all[i];
        std::printf("%s%s (%s, NORAD %lld) %s - %s, %zu station%s\n", i > 0 ? "\n" : "", n.satellite.c_str(),
                    n.config.c_str(), static_cast<long long>(n.norad), iso(n.aos).c_str(), iso(n.los).c_str(),
                    n.stations.size(), n.stations.size() == 1 ? "" : "s");
        std::puts("  station          AOS                   LOS                   max el  heard  rejected  expected"
                  "  coverage  gap s");
        // The widths here and in the network row follow the heading above; change them together.
        for (const hub_pass& p : n.stations)
            std::printf("  %-15s  %s  %s  %6.1f  %5lld  %8lld  %8lld  %8s  %5lld\n", p.station.c_str(),
                        iso(p.aos).c_str(), iso(p.los).c_str(), p.max_elevation,
                        static_cast<long long>(p.frames_heard), static_cast<long long>(p.frames_rejected),
                        static_cast<long long>(p.frames_expected), fixed(p.coverage, 3).c_str(),
                        static_cast<long long>(p.longest_gap));
        // The rejected column is blank: the union is counted from stored frames, which say nothing
        // of rejected ones.
        std::printf("  %-15s  %s  %s  %6.1f  %5lld  %8s  %8lld  %8s  %5lld\n", "network", iso(n.aos).c_str(),
                    iso(n.los).c_str(), n.max_elevation, static_cast<long long>(n.heard), "",
                    static_cast<long long>(n.expected), fixed(n.coverage, 3).c_str(),
                    static_cast<long long>(n.longest_gap));
        std::printf("  gain over the best station (%s): %s\n", n.best.c_str(), signed_fixed(n.gain, 3).c_str());
        std::string gaps;
        // Gap starts are in milliseconds and are cut, not rounded, to the second.
        for (const auto& [from, seconds] : n.gaps)
            gaps += (gaps.empty() ? "" : ", ") + iso(from / 1000) + " " + std::to_string(seconds) + " s";
        std::printf("  gaps: %s\n", gaps.empty() ? "none" : gaps.c_str());
    }
}

// Both kinds of row fill the same 14 columns: a station row leaves gain empty, a network row
// leaves station and frames_rejected empty. The heading is written even when there is no pass.
// Gaps and the best station's name are not in this format.
void print_csv(const std::vector<network_pass>& all)
{
    std::string out = "satellite,config,norad,row,station,aos,los,max_elevation,frames_heard,frames_rejected,"
                      "frames_expected,coverage,longest_gap_s,gain\r\n";
    for (const network_pass& n : all) {
        // Ends with a comma, so each row goes on directly with its kind.
        std::string head = csv_field(n.satellite) + "," + csv_field(n.config) + "," + std::to_string(n.norad) + ",";
        for (const hub_pass& p : n.stations)
            out += head + "station," + csv_field(p.station) + "," + iso(p.aos) + "," + iso(p.los) + "," +
                   fixed(p.max_elevation, 1) + "," + std::to_string(p.frames_heard) + "," +
                   std::to_string(p.frames_rejected) + "," + std::to_string(p.frames_expected) + "," +
                   fixed(p.coverage, 3) + "," + std::to_string(p.longest_gap) + ",\r\n";
        out += head + "network,," + iso(n.aos) + "," + iso(n.los) + "," + fixed(n.max_elevation, 1) + "," +
               std::to_string(n.heard) + ",," + std::to_string(n.expected) + "," + fixed(n.coverage, 3) + "," +
               std::to_string(n.longest_gap) + "," + fixed(n.gain, 3) + "\r\n";
    }
    std::fputs(out.c_str(), stdout);
}

void print_json(const std::vector<network_pass>& all, const std::map<std::string, place>& places)
{
    std::string out = "[";
    for (size_t i = 0; i < all.size(); i++) {
        const network_pass& n = all[i];
        out += i > 0 ? ",\n{" : "\n{";
        out += "\"satellite\":" + json_text(n.satellite) + ",\"config\":" + json_text(n.config) +
               ",\"norad\":" + std::to_string(n.norad) + ",\"aos\":\"" + iso(n.aos) + "\",\"los\":\"" + iso(n.los) +
               "\",\"max_elevation\":" + fixed(n.max_elevation, 1) + ",\"stations\":[";
        for (size_t k = 0; k < n.stations.size(); k++) {
            const hub_pass& p = n.stations[k];
            // A station may have sent passes but no place; it then has no entry, and its position
            // is written as null. Both flags test for the end of the map before reading the entry.
            auto pl = places.find(p.station);
            bool has = pl != places.end() && pl->second.has_place;
            bool alt = pl != places.end() && pl->second.has_altitude;
            out += k > 0 ? ",{" : "{";
            out += "\"station\":" + json_text(p.station) +
                   ",\"latitude\":" + (has ? fixed(pl->second.latitude, 4) : "null") +
                   ",\"longitude\":" + (has ? fixed(pl->second.longitude, 4) : "null") +
                   ",\"altitude\":" + (alt ? fixed(pl->second.altitude, 1) : "null") + ",\"aos\":\"" +
                   iso(p.aos) + "\",\"culmination\":\"" + iso(p.culmination) + "\",\"los\":\"" + iso(p.los) +
                   "\",\"max_elevation\":" + fixed(p.max_elevation, 1) +
                   ",\"frames_heard\":" + std::to_string(p.frames_heard) +
                   ",\"frames_rejected\":" + std::to_string(p.frames_rejected) +
                   ",\"frames_expected\":" + std::to_string(p.frames_expected) +
                   ",\"coverage\":" + fixed(p.coverage, 3) + ",\"longest_gap_s\":" + std::to_string(p.longest_gap) +
                   "}";
        }
        out += "],\"network\":{\"frames_heard\":" + std::to_string(n.heard) +
               ",\"frames_expected\":" + std::to_string(n.expected) + ",\"coverage\":" + fixed(n.coverage, 3) +
               ",\"longest_gap_s\":" + std::to_string(n.longest_gap) + ",\"gaps\":[";
        for (size_t k = 0; k < n.gaps.size(); k++)
            out += (k > 0 ? ",{\"from\":\"" : "{\"from\":\"") + iso(n.gaps[k].first / 1000) +
                   "\",\"seconds\":" + std::to_string(n.gaps[k].second) + "}";
        // Gain is written without the plus sign of the text format, because JSON allows no number
        // to start with one.
        out += "],\"best_station\":" + json_text(n.best) + ",\"gain\":" + fixed(n.gain, 3) + "}}";
    }
    // With no pass the opening bracket is closed at once, giving an empty array.
    out += all.empty() ? "]\n" : "\n]\n";
    std::fputs(out.c_str(), stdout);
}

}  // namespace

// Reads and computes everything before printing, so a database failure leaves standard output
// empty and returns HUB_NO_DB.
int hub_passes(const hub_options& opt)
{
    hub_db* db = nullptr;
    std::string why, name = hub_db_name(opt);
    if (hub_db_open(name, db, why) != HUB_DB_OK) {
        std::fprintf(stderr, "orbhub: database %s: %s\n", name.c_str(), why.c_str());
        return HUB_NO_DB;
    }
    std::vector<hub_pass> records;
    std::map<std::string, place> places;
    std::vector<std::string> params;
    std::string where;
    if (!opt.satellite_config.empty()) {
        where = " WHERE config = $1";
        // The configuration is bound as $1 rather than written into the SQL, so quotes in it
        // cannot change the query.
        params.push_back(opt.satellite_config);
    }
    // The order by config, then AOS, is what the joining below relies on. The second query runs
    // only if the first succeeded, so why keeps the first error.
    bool ok = hub_db_rows(db,
                          "SELECT station, config, satellite, norad, aos, culmination, los, max_elevation, "
                          "frames_heard, frames_rejected, frames_expected, coverage, longest_gap FROM passes" +
                              where + " ORDER BY config, aos, station",
                          pass_cb, &records, why, params) == 0 &&
              hub_db_rows(db, "SELECT callsign, latitude, longitude, altitude FROM stations", station_cb, &places,
                          why) == 0;
    // The records of one configuration joined while their windows overlap (ordered by AOS).
    std::vector<network_pass> all;
    // Overlap chains: windows 100-700, 650-1200 and 1100-1500 make one pass, 100-1500, though the
    // first and last never meet. A record starting exactly at the current LOS still joins.
    for (const hub_pass& p : records) {
        if (all.empty() || all.back().config != p.config || p.aos > all.back().los) {
            network_pass n;
            n.satellite = p.satellite;
            n.config = p.config;
            n.norad = p.norad;
            n.aos = p.aos;
            n.los = p.los;
            all.push_back(n);
        }
        // Taken after the push_back, which may move the elements. The record that opened the pass
        // is added here too.
        network_pass& n = all.back();
        // Records are ordered by AOS, not LOS: a short window inside a longer one must not pull
        // the end back.
        n.los = std::max(n.los, p.los);
        n.max_elevation = std::max(n.max_elevation, p.max_elevation);
        n.stations.push_back(p);
    }
    // --from and --to: the passes whose window meets the span.
    std::erase_if(all, [&](const network_pass& n) {
        // Done after joining, so a pass that reaches into the span keeps all its stations, even
        // those whose own window lies outside. Both bounds are inclusive.
        return (opt.has_from && n.los < opt.from) || (opt.has_to && n.aos > opt.to);
    });
    for (network_pass& n : all) {
        if (!ok)
            break;
        std::vector<union_frame> frames;
        // Grouping by the frame's id gives one row per frame however many stations received it,
        // with its earliest reception in the window. Receptions from a station that sent no pass
        // record count too. The casts are there because parameters are passed as texts, and the
        // added 999 ms takes in the whole LOS second.
        ok = hub_db_rows(db,
                         "SELECT f.time, MIN(r.received) FROM frames f JOIN receptions r ON r.frame_id = f.id "
                         "WHERE f.config = $1 AND r.received >= CAST($2 AS BIGINT) AND r.received <= "
                         "CAST($3 AS BIGINT) GROUP BY f.id, f.time",
                         frame_cb, &frames, why,
                         {n.config, std::to_string(n.aos * 1000), std::to_string(n.los * 1000 + 999)}) == 0;
        union_figures(n, frames);
    }
    // Closed before ok is tested, so success and failure both release it.
    hub_db_close(db);
    if (!ok) {
        std::fprintf(stderr, "orbhub: database: %s\n", why.c_str());
        return HUB_NO_DB;
    }
    // Any format other than csv and json prints as text.
    if (opt.format == "csv")
        print_csv(all);
    else if (opt.format == "json")
        print_json(all, places);
    else
        print_text(all);
    return HUB_OK;
}
