// The pass watch of a station: for each satellite with an element set (picked by its
// `o norad`), the next passes over the station, the look angles, Doppler and sunlight of
// the pass under way (into the passes' table of monitor/core for the statistics page),
// AOS and LOS told on the message line, and at each LOS the pass's report: one JSON line
// appended to SATDATA/passes.jsonl, published on <topic>/pass with MQTT, and a station
// alert of kind "pass" when a high pass heard no frame. The receive path only hands each
// frame's and each accepted packet's reception time to a bounded queue; the predictions
// and the reports are made on the watch's own thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/orb_queue.h"
#include "base/orb_report.h"
#include "orbit/orbit_frames.h"
#include "record/packet_record.h"
#include "sat/sat_profile.h"
#include "share/share_alerts.h"

constexpr const char* PASS_FILE = "passes.jsonl";  // in the data directory
constexpr int PASS_QUEUE = 8192;            // frames waiting for the watch; the oldest go first
constexpr double PASS_DEAF_DEFAULT = 20;    // degrees: a pass above it must hear a frame
constexpr double PASS_OLD_DAYS = 14;        // elements older than this are a warning
constexpr double PASS_SEARCH_DAYS = 2;      // how far ahead the next pass is looked for

// The numbers of a pass's report from the reception times of the frames heard in it.
struct pass_numbers {
    int heard = 0;         // frames heard between AOS and LOS
    double interval = 0;   // the beacon period, else the median of the intervals between
                           // consecutive frames heard; 0 when neither is known
    int expected = 0;      // the pass's duration / interval, rounded to nearest, at least
                           // heard (heard when the interval is unknown)
    double coverage = 0;   // heard / expected; 0 when expected is 0
    int64_t longest_gap = 0;  // seconds, rounded to nearest: the longest time without a frame
                              // from AOS to LOS, AOS to the first frame and the last to LOS
                              // counted too; the whole pass when none was heard
};

// The numbers of the pass [aos, los] for the reception times (seconds since 1970, in
// order, each within the pass) and beacon_period (seconds; 0: not given).
pass_numbers pass_count(std::span<const double> times, double aos, double los,
                        double beacon_period);

// One pass's report as it is written and published.
struct pass_report {
    std::string satellite, config;  // "Quill-5", "orb5mon"
    int32_t norad = 0;
    std::string station;            // the callsign; empty: null
    double aos = 0, culmination = 0, los = 0;
    double max_elevation = 0, aos_azimuth = 0, culmination_azimuth = 0, los_azimuth = 0;
    int rejected = 0;               // the link's rejected frames in the pass
    bool any = false;               // a frame was heard: first and last are set
    double first = 0, first_elevation = 0, last = 0, last_elevation = 0;
    pass_numbers n;
};

// The report as one JSON object (no line end): times as ISO 8601 UTC in whole seconds
// (cut, not rounded), angles with 1 decimal, coverage with 3, null where no frame was heard.
std::string pass_json(const pass_report& r);
// The station's object for <topic>/station: {"callsign":...,"latitude":...,
// "longitude":...,"altitude":...}, the callsign null when empty, the numbers in their
// shortest exact form.
std::string pass_station_json(const std::string& callsign, const orbit_station& where);

// One satellite that the watch follows; both live as long as the watch.
struct pass_sat {
    const sat_profile* prof;  // its norad and beacon_period
    const rec_ident* ident;   // its names, as the decoded packets carry them
};

struct pass_settings {
    orbit_station station;
    std::string callsign;        // empty: null in the reports
    std::string elements;        // the element file, read again when it changes
    double min_elevation = 0;    // where a pass begins and ends
    double downlink = 0;         // Hz; 0: no Doppler
    double deaf_elevation = PASS_DEAF_DEFAULT;
    std::string path;            // the reports' file (SATDATA/passes.jsonl)
    // Called on the main thread (from pass_turn): the station alerts of kind "pass", and
    // each AOS and LOS as a line for the message line. Either may be null.
    void (*alert)(const alert_record& r) = nullptr;
    void (*tell)(const std::string& line) = nullptr;
    // Called on the watch's thread: a fault to log (an element file that no longer
    // reads, a report that could not be written); it must not wait. May be null.
    void (*log)(const std::string& line) = nullptr;
};

// Reads the element file, finds each satellite's set and starts the watch's thread.
// 0, or -1 with report set (the file cannot be read or is faulty, no satellite has a set
// in it); a satellite without a set (or without `o norad`) is left out and named in
// skipped ("Quill-5 (NORAD 99505)").
int pass_start(const pass_settings& s, std::span<const pass_sat> sats, std::string& skipped,
               orb_report* report);
// The receive path: every frame taken from the port (for the rejected frames), and every
// accepted packet, decoded (its reception time and satellite). Never wait; do nothing
// while the watch does not run.
void pass_frame(const uint8_t* frame, int16_t m);
void pass_packet(const rec_decoded_ptr& d);
// A turn of the main loop: the AOS and LOS lines and the alerts made since the last turn,
// handed to settings' tell and alert.
void pass_turn();
// Stops the thread (a pass under way is not reported) and empties the passes' table.
void pass_stop();
// The frames' hand-off: taken, dropped as the oldest, waiting.
oq_counts pass_queue();
