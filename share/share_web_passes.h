// The passes of one satellite as the web view shows them: the next passes over the
// station, the pass under way (look angles, Doppler, sunlight), the track of a pass for
// the sky plot, the age of the elements, and the latest pass records of the station's
// pass report. One state per satellite (its name, configuration and `o norad`), kept by
// the web view's own threads: the element file and the pass report are read again only
// when they changed, the pass list is recomputed only when its first pass ended or the
// elements changed. Nothing here runs on the receive path, serves or locks.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "orbit/orbit_elements.h"
#include "orbit/orbit_frames.h"
#include "orbit/orbit_pass.h"
#include "orbit/orbit_sgp4.h"

constexpr int WPASS_SHOWN = 5;             // the next passes listed, at most ...
constexpr int WPASS_DAYS = 2;              // ... within this many days
constexpr int WPASS_LATEST = 5;            // pass records shown, the newest of the report
constexpr double WPASS_OLD_DAYS = 14;      // elements older than this are a warning
constexpr double WPASS_TRACK_STEP_S = 10;  // seconds between two points of a track, ...
constexpr int WPASS_TRACK_POINTS = 360;    // ... longer when a pass (one that never sets)
                                           // would need more points than this
constexpr const char* PASS_REPORT_FILE = "passes.jsonl";  // in the data directory
constexpr size_t WPASS_TAIL_BYTES = 64 * 1024;  // of the pass report read for its newest lines

// What the passes are computed for.
struct wpass_settings {
    std::string satellite;  // "Quill-5", as the pass records name it
    std::string config;     // the configuration's name; records of others are not shown
    int32_t norad = 0;      // the configuration's `o norad`; 0: not given
    orbit_station station;
    double min_elevation = 0;  // degrees
    double downlink = 0;       // Hz; 0: no Doppler
    std::string elements;      // the element file
    std::string report;        // the pass report (SATDATA/passes.jsonl)
};

// A file as last seen: whether it was there, and what tells a change.
struct wpass_stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const wpass_stamp&) const = default;
};

struct wpass_state {
    wpass_settings set;
    double looked = -1e300;  // when the files were last looked at
    // The elements: the set in use (kept when a later reading of the file fails).
    wpass_stamp elements_stamp;
    bool has_set = false;
    orbit_element_set el;
    orbit_model model{};
    std::string error;  // what is wrong with the elements now; empty: nothing
    // The pass list from computed_at over WPASS_DAYS days and one more, and the track of
    // its first pass (a point every track_step seconds from its AOS, and its LOS).
    bool computed = false;
    double computed_at = 0;
    std::vector<orbit_pass> passes;
    struct point {
        double azimuth, elevation;
    };
    std::vector<point> track;
    long track_step = 0;
    // The newest records of this satellite in the pass report, oldest first, each its
    // line as written.
    wpass_stamp report_stamp;
    std::vector<std::string> latest;
};

// A state for s, nothing read yet.
void wpass_init(wpass_state& p, const wpass_settings& s);
// Brings p up to time now (POSIX seconds): the files looked at (at most once a second;
// each read again only when it changed), the pass list recomputed when its first pass
// ended, the elements changed, or it is 6 hours old (hourly while it is empty). True
// when anything shown may have changed beyond the clock.
bool wpass_refresh(wpass_state& p, double now);
// Whether a pass is under way at now.
bool wpass_in_pass(const wpass_state& p, double now);
// The JSON of /api/passes at now (see the manual page's web section for each field).
std::string wpass_json(const wpass_state& p, double now);
// The passes section of the dashboard at now, as HTML: the same as the page's script
// writes from the JSON.
std::string wpass_html(const wpass_state& p, double now);
// The dashboard's style and script for the section: the script fills the section and
// draws the sky plot (SVG) from each "passes" event; it goes inside the page's script,
// where the event stream's function connect is known.
extern const char WPASS_CSS[];
extern const char WPASS_SCRIPT[];
