// The pass watch: a thread that looks four times a second at the frames the receive
// path queued and at the clock, follows each satellite's present or next pass as the
// orbit room predicts it, fills the passes' table, and at each LOS makes the pass's
// report. The lines for the message line and the alerts wait for the main loop's turn.
#include "share/share_pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/orb_signals.h"
#include "monitor/core/dates.h"
#include "monitor/core/pass_state.h"
#include "orbit/orbit_elements.h"
#include "orbit/orbit_pass.h"
#include "orbit/orbit_sun.h"
#include "share/share_health.h"
#include "share/share_mqtt.h"

namespace {

constexpr int LOOK_MS = 250;             // the thread's look at the queue and the clock
constexpr double LOS_GRACE_S = 1.0;      // a pass is reported this long after its LOS, so
                                         // that the frames queued before it are counted
constexpr double RELOAD_LOOK_S = 60;     // how often the element file's time is looked at
constexpr double RESEARCH_S = 3600;      // with no pass ahead, how often it is looked for again

// A frame (sat -1) or an accepted packet of satellite sat, taken at ms.
struct pass_event {
    int64_t ms;
    int sat;
};

// The pass one satellite's watch follows: the one under way, else the next. It keeps
// the elements it was predicted with until its LOS: a set read during it predicts from
// the next pass on, so that its report holds the window its frames were counted in. A
// pass under way when the watch starts is reported whole, from its predicted AOS: the
// time before the start counts as not heard (in coverage and gap), and it raises no
// deaf alert, as the station may have heard the part it missed.
struct watched {
    orbit_pass p;
    orbit_model model{};       // the elements it was predicted with
    bool from_aos = true;      // watched from its AOS (false: under way at the start)
    bool aos_told = false;
    std::vector<double> heard; // the satellite's packets in it, reception times
    int frames = 0;            // every frame in it, and every accepted packet (of any
    int accepted = 0;          // satellite): their difference is the link's rejected frames
};

struct sat_watch {
    pass_sat sat{};
    bool has_model = false;
    orbit_model model{};       // the newest elements
    double epoch = 0;
    bool has_pass = false;
    watched w;
    double searched = 0;       // when the next pass was last looked for
    double reported_los = 0;   // the LOS of the last pass reported
    health_watch deaf;         // passes above deaf_elevation that heard nothing
};

struct watch {
    bool running = false;
    pass_settings s;
    std::vector<sat_watch> sats;
    std::thread thread;
    std::mutex lock;           // stop, and the lines and alerts for the main loop
    std::condition_variable woken;
    bool stop = false;
    std::deque<std::string> lines;
    std::deque<alert_record> alerts;
    std::atomic<bool> due{false};  // lines or alerts wait for the main loop
    orb_queue<pass_event> events{PASS_QUEUE, oq_full::drop_oldest};
    double started = 0;
    struct timespec elements_time {};
    double looked_file = 0;
    bool reload_failed = false;
};

watch pw;

double now_s()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

std::string iso(double t)
{
    char when[DATE_ISO_LEN + 1];
    date_iso_text(when, static_cast<uint32_t>(std::floor(t)));
    return when;
}

// A number with 1 (or 3) decimals, never "-0.0".
std::string fixed(double v, int decimals)
{
    char b[48];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    if (b[0] == '-' && std::strspn(b + 1, "0.") == std::strlen(b + 1))
        return b + 1;
    return b;
}

std::string shortest(double v)
{
    char b[40];
    auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

std::string json_text(const std::string& s)
{
    std::string o;
    rec_json_string(o, s);
    return o;
}

void log_line(const std::string& line)
{
    if (pw.s.log != nullptr)
        pw.s.log(line);
}

// For the main loop's turn.
void hand_on(std::string line, const alert_record* alert)
{
    {
        std::lock_guard<std::mutex> g(pw.lock);
        if (!line.empty())
            pw.lines.push_back(std::move(line));
        if (alert != nullptr)
            pw.alerts.push_back(*alert);
    }
    pw.due.store(true);
}

// Reads the element file and the set of each satellite. 0, or -1 with report set.
int read_elements(std::vector<sat_watch>& sats, std::string* skipped, orb_report* report)
{
    std::vector<orbit_element_set> sets;
    if (orbit_elements_read(pw.s.elements.c_str(), sets, report) != ORBIT_ELEMENTS_OK)
        return -1;
    int found = 0;
    for (sat_watch& w : sats) {
        const int32_t norad = w.sat.prof->norad;
        const orbit_element_set* set = norad > 0 ? orbit_elements_find(sets, norad) : nullptr;
        orbit_model m;
        if (set == nullptr || orbit_sgp4_init(set->el, m) != ORBIT_OK) {
            // A set gone from a file read again leaves the last good one in force.
            if (skipped != nullptr) {
                if (!skipped->empty())
                    *skipped += ", ";
                *skipped += w.sat.ident->satellite + " (NORAD " + std::to_string(norad) + ")";
            }
            found += w.has_model ? 1 : 0;
            continue;
        }
        w.model = m;
        w.epoch = orbit_epoch_unix(set->el);
        w.has_model = true;
        found++;
    }
    if (found == 0)
        return orb_fail(report, -1, "%s: no element set of the satellite's NORAD number",
                        pw.s.elements.c_str());
    return 0;
}

// The element file is read again when its time changed (a refresh wrote it): the new
// sets predict from the next pass on.
void look_at_file(double now)
{
    if (now - pw.looked_file < RELOAD_LOOK_S)
        return;
    pw.looked_file = now;
    struct stat st {};
    if (stat(pw.s.elements.c_str(), &st) != 0)
        return;
    if (st.st_mtim.tv_sec == pw.elements_time.tv_sec && st.st_mtim.tv_nsec == pw.elements_time.tv_nsec)
        return;
    orb_report why;
    std::string skipped;
    if (read_elements(pw.sats, &skipped, &why) != 0) {
        if (!pw.reload_failed)
            log_line(std::string("passes: ") + why.message + "; the last good elements are kept");
        pw.reload_failed = true;
        return;
    }
    pw.reload_failed = false;
    pw.elements_time = st.st_mtim;
    // The next pass from the new elements; a pass begun keeps its own.
    for (sat_watch& w : pw.sats)
        if (!(w.has_pass && w.w.p.aos <= now)) {
            w.has_pass = false;
            w.searched = 0;
        }
}

// The next pass of w that ends after after: looked for from now on.
void find_next(sat_watch& w, double now)
{
    w.searched = now;
    w.has_pass = false;
    if (!w.has_model)
        return;
    std::vector<orbit_pass> passes;
    orbit_passes(w.model, pw.s.station, now, now + PASS_SEARCH_DAYS * 86400.0,
                 pw.s.min_elevation, passes);
    for (const orbit_pass& p : passes) {
        // Not the pass just reported again, as new elements may move it a little.
        if (p.aos <= w.reported_los || p.los <= now || p.aos_clipped || p.los_clipped)
            continue;
        w.w = watched{};
        w.w.p = p;
        w.w.model = w.model;
        w.w.from_aos = p.aos >= pw.started;
        w.has_pass = true;
        return;
    }
}

double elevation_at(const orbit_model& m, double t)
{
    orbit_view v;
    orbit_view_at(m, pw.s.station, t, v);
    return v.look.elevation;
}

void count(const pass_event& e)
{
    const double t = e.ms / 1000.0;
    for (size_t i = 0; i < pw.sats.size(); i++) {
        sat_watch& w = pw.sats[i];
        if (!w.has_pass || t < w.w.p.aos || t > w.w.p.los)
            continue;
        if (e.sat < 0) {
            w.w.frames++;
            continue;
        }
        w.w.accepted++;
        if (static_cast<size_t>(e.sat) == i)
            w.w.heard.push_back(t);
    }
}

// The alert topic and the names of the records of satellite w.
alert_settings names_of(const sat_watch& w)
{
    alert_settings n;
    n.satellite = w.sat.ident->satellite;
    n.config = w.sat.ident->config;
    n.station = pw.s.callsign;
    return n;
}

void write_report(const std::string& line)
{
    const int fd = open(pw.s.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        log_line("passes: " + pw.s.path + ": " + std::strerror(errno) + "; the pass's report is not written");
        return;
    }
    // One write of the whole line: with O_APPEND it lands whole at the end of the file,
    // and a writer that dies later cannot leave half of it.
    const std::string text = line + "\n";
    const ssize_t n = write(fd, text.data(), text.size());
    if (n != static_cast<ssize_t>(text.size()))
        log_line("passes: " + pw.s.path + ": " +
                 (n < 0 ? std::string(std::strerror(errno)) : std::string("written in part")) +
                 "; the pass's report is not whole");
    close(fd);
}

void report(sat_watch& w, double now)
{
    const watched& x = w.w;
    pass_report r;
    r.satellite = w.sat.ident->satellite;
    r.config = w.sat.ident->config;
    r.norad = w.sat.prof->norad;
    r.station = pw.s.callsign;
    r.aos = x.p.aos;
    r.culmination = x.p.tca;
    r.los = x.p.los;
    r.max_elevation = x.p.max_elevation;
    r.aos_azimuth = x.p.aos_azimuth;
    r.culmination_azimuth = x.p.tca_azimuth;
    r.los_azimuth = x.p.los_azimuth;
    r.rejected = std::max(0, x.frames - x.accepted);
    std::vector<double> times = x.heard;
    std::sort(times.begin(), times.end());
    r.n = pass_count(times, x.p.aos, x.p.los, w.sat.prof->beacon_period);
    r.any = !times.empty();
    if (r.any) {
        r.first = times.front();
        r.last = times.back();
        r.first_elevation = elevation_at(x.model, r.first);
        r.last_elevation = elevation_at(x.model, r.last);
    }
    const std::string json = pass_json(r);
    write_report(json);
    mqtt_message("pass", json, false);
    char line[160];
    std::snprintf(line, sizeof line, "LOS %s %d/%d frames", r.satellite.c_str(), r.n.heard,
                  r.n.expected);
    std::string text = line;
    // A pass high enough to be heard: none heard is the station deaf (told once, until a
    // pass is heard again). A pass under way at the start tells nothing of it.
    alert_record a;
    bool alert = false;
    if (x.p.max_elevation > pw.s.deaf_elevation && (x.from_aos || r.any)) {
        const std::string members = "\"norad\":" + std::to_string(r.norad) +
                                    ",\"aos\":" + json_text(iso(r.aos)) +
                                    ",\"los\":" + json_text(iso(r.los)) +
                                    ",\"max_elevation\":" + fixed(r.max_elevation, 1) +
                                    ",\"frames_heard\":" + std::to_string(r.n.heard);
        const std::string topic = pw.sats.size() > 1 ? "pass/" + r.config : std::string("pass");
        const int64_t t = static_cast<int64_t>(now);
        switch (health_step(w.deaf, !r.any, 0, t, 0)) {
        case HEALTH_ALERT:
            a = health_record(names_of(w), "pass", "deaf", "heard",
                              "Pass of " + r.satellite + " up to " + fixed(r.max_elevation, 1) +
                                  " deg from " + iso(r.aos) + " heard no frame",
                              members, topic, t);
            alert = true;
            break;
        case HEALTH_RETURN:
            a = health_record(names_of(w), "pass", "heard", "deaf",
                              "Pass of " + r.satellite + " from " + iso(r.aos) + " heard again: " +
                                  std::to_string(r.n.heard) + " frames",
                              members, topic, t);
            alert = true;
            break;
        case HEALTH_NOTHING: break;
        }
    }
    hand_on(text, alert ? &a : nullptr);
    w.reported_los = x.p.los;
}

// One satellite at now: its pass begun, under way or ended, and its row of the table.
// The next pass looked for when none is known (at the start, after new elements, and
// again every RESEARCH_S while none is ahead).
void look_ahead(sat_watch& w, double now)
{
    if (w.has_model && !w.has_pass && (w.searched == 0 || now - w.searched >= RESEARCH_S))
        find_next(w, now);
}

void follow(sat_watch& w, double now)
{
    // A satellite without a set of its own has no passes to show.
    if (!w.has_model)
        return;
    if (w.has_pass && now >= w.w.p.los + LOS_GRACE_S) {
        report(w, now);
        find_next(w, now);
    }
    pst_entry e{};
    std::snprintf(e.name, sizeof e.name, "%s", w.sat.ident->satellite.c_str());
    e.epoch = w.epoch;
    if (w.has_pass && now >= w.w.p.aos && now <= w.w.p.los) {
        if (!w.w.aos_told) {
            w.w.aos_told = true;
            char line[160];
            std::snprintf(line, sizeof line, "AOS %s max %s deg", e.name,
                          fixed(w.w.p.max_elevation, 1).c_str());
            hand_on(line, nullptr);
        }
        orbit_view v;
        orbit_view_at(w.w.model, pw.s.station, now, v);
        e.in_pass = true;
        e.elevation = v.look.elevation;
        e.azimuth = v.look.azimuth;
        e.has_doppler = pw.s.downlink > 0;
        if (e.has_doppler)
            e.doppler = orbit_doppler(pw.s.downlink, v.look.range_rate) - pw.s.downlink;
        double sun[3];
        orbit_sun_position(now, sun);
        e.sunlit = orbit_sunlit(v.teme.r, sun);
        e.los = w.w.p.los;
    } else if (w.has_pass) {
        e.next_aos = w.w.p.aos;
        e.next_max_elevation = w.w.p.max_elevation;
    }
    pst_set(w.sat.prof, e);
}

void watch_thread()
{
    std::deque<pass_event> taken;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(pw.lock);
            if (pw.woken.wait_for(g, std::chrono::milliseconds(LOOK_MS), [] { return pw.stop; }))
                return;
        }
        const double now = now_s();
        look_at_file(now);
        // The pass known before the frames are counted: those of a pass under way at the
        // start count from its first look.
        for (sat_watch& w : pw.sats)
            look_ahead(w, now);
        taken.clear();
        pw.events.take_all(taken);
        for (const pass_event& e : taken)
            count(e);
        for (sat_watch& w : pw.sats)
            follow(w, now);
    }
}

}  // namespace

pass_numbers pass_count(std::span<const double> times, double aos, double los, double beacon_period)
{
    pass_numbers n;
    n.heard = static_cast<int>(times.size());
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); i++)
        gaps.push_back(times[i] - times[i - 1]);
    if (beacon_period > 0) {
        n.interval = beacon_period;
    } else if (!gaps.empty()) {
        std::vector<double> sorted = gaps;
        std::sort(sorted.begin(), sorted.end());
        const size_t mid = sorted.size() / 2;
        n.interval = sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    }
    n.expected = n.heard;
    // Frames heard at the same instant (a burst the TNC held) give no interval.
    if (n.interval > 0) {
        const double e = std::round((los - aos) / n.interval);
        if (e > n.heard)
            n.expected = e > 1e9 ? 1000000000 : static_cast<int>(e);
    }
    n.coverage = n.expected > 0 ? static_cast<double>(n.heard) / n.expected : 0;
    double longest = los - aos;
    if (!times.empty()) {
        longest = std::max(times.front() - aos, los - times.back());
        for (double g : gaps)
            longest = std::max(longest, g);
    }
    n.longest_gap = std::llround(std::max(0.0, longest));
    return n;
}

std::string pass_json(const pass_report& r)
{
    std::string j = "{\"satellite\":" + json_text(r.satellite) + ",\"config\":" + json_text(r.config) +
                    ",\"norad\":" + std::to_string(r.norad) +
                    ",\"station\":" + (r.station.empty() ? std::string("null") : json_text(r.station)) +
                    ",\"aos\":\"" + iso(r.aos) + "\",\"culmination\":\"" + iso(r.culmination) +
                    "\",\"los\":\"" + iso(r.los) + "\",\"max_elevation\":" + fixed(r.max_elevation, 1) +
                    ",\"aos_azimuth\":" + fixed(r.aos_azimuth, 1) +
                    ",\"culmination_azimuth\":" + fixed(r.culmination_azimuth, 1) +
                    ",\"los_azimuth\":" + fixed(r.los_azimuth, 1) +
                    ",\"frames_heard\":" + std::to_string(r.n.heard) +
                    ",\"frames_rejected\":" + std::to_string(r.rejected);
    if (r.any)
        j += ",\"first_frame\":\"" + iso(r.first) + "\",\"first_elevation\":" + fixed(r.first_elevation, 1) +
             ",\"last_frame\":\"" + iso(r.last) + "\",\"last_elevation\":" + fixed(r.last_elevation, 1);
    else
        j += ",\"first_frame\":null,\"first_elevation\":null,\"last_frame\":null,\"last_elevation\":null";
    j += ",\"frames_expected\":" + std::to_string(r.n.expected) + ",\"coverage\":" + fixed(r.n.coverage, 3) +
         ",\"longest_gap_s\":" + std::to_string(r.n.longest_gap) + "}";
    return j;
}

std::string pass_station_json(const std::string& callsign, const orbit_station& where)
{
    return "{\"callsign\":" + (callsign.empty() ? std::string("null") : json_text(callsign)) +
           ",\"latitude\":" + shortest(where.latitude) + ",\"longitude\":" + shortest(where.longitude) +
           ",\"altitude\":" + shortest(where.altitude) + "}";
}

int pass_start(const pass_settings& s, std::span<const pass_sat> sats, std::string& skipped,
               orb_report* report)
{
    if (pw.running)
        return orb_fail(report, -1, "already running");
    pw.s = s;
    pw.sats.clear();
    for (const pass_sat& p : sats) {
        sat_watch w;
        w.sat = p;
        pw.sats.push_back(w);
    }
    skipped.clear();
    struct stat st {};
    if (stat(s.elements.c_str(), &st) == 0)
        pw.elements_time = st.st_mtim;
    if (read_elements(pw.sats, &skipped, report) != 0)
        return -1;
    pw.started = now_s();
    pw.looked_file = pw.started;
    pw.reload_failed = false;
    pw.events.reset();
    pw.lines.clear();
    pw.alerts.clear();
    pw.stop = false;
    pst_reset();
    mqtt_station(pass_station_json(s.callsign, s.station));
    orb_signals_blocked quiet;
    pw.thread = std::thread(watch_thread);
    pw.running = true;
    return 0;
}

void pass_frame(const uint8_t*, int16_t)
{
    if (!pw.running)
        return;
    using namespace std::chrono;
    const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    pw.events.put({ms, -1});
}

void pass_packet(const rec_decoded_ptr& d)
{
    if (!pw.running || d == nullptr)
        return;
    for (size_t i = 0; i < pw.sats.size(); i++) {
        const rec_ident* id = pw.sats[i].sat.ident;
        if (d->sat == id || (d->sat != nullptr && d->sat->config == id->config)) {
            pw.events.put({d->received_ms, static_cast<int>(i)});
            return;
        }
    }
}

void pass_turn()
{
    if (!pw.running || !pw.due.load())
        return;
    std::deque<std::string> lines;
    std::deque<alert_record> alerts;
    {
        std::lock_guard<std::mutex> g(pw.lock);
        pw.due.store(false);
        lines.swap(pw.lines);
        alerts.swap(pw.alerts);
    }
    for (const std::string& l : lines)
        if (pw.s.tell != nullptr)
            pw.s.tell(l);
    for (const alert_record& a : alerts)
        if (pw.s.alert != nullptr)
            pw.s.alert(a);
}

void pass_stop()
{
    if (!pw.running)
        return;
    {
        std::lock_guard<std::mutex> g(pw.lock);
        pw.stop = true;
    }
    pw.woken.notify_all();
    pw.thread.join();
    pw.running = false;
    pw.events.clear();
    pst_reset();
}

oq_counts pass_queue()
{
    return pw.events.counts();
}
