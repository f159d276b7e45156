// Limit alerts of a station: each accepted packet's analog values are put through the
// limit test that the screen uses; when a channel's state (in, low, high) changes and the
// new state holds for a number of its samples in a row and a time, one alert is raised
// (at most one per channel and direction in the repeat time, back in only inside a dead
// band) and handed to every alert consumer (the log, MQTT, a web view) with its JSON
// object built once, posted to a URL and given to a command. The station's own alerts
// (share_health.h) take the same way. The state of every channel is kept in a file
// across restarts. The receive loop only hands packets to a bounded queue; the tests,
// the posts and the commands run in threads of their own.
#pragma once

#include <cstdint>
#include <string>

#include "sat/sat_profile.h"
#include "base/orb_queue.h"
#include "base/orb_report.h"
#include "record/packet_record.h"

constexpr int ALERT_AFTER_DEFAULT = 2;      // samples in a row that confirm a new state
constexpr int ALERT_AFTER_MAX = 1000;
constexpr int ALERT_HOLD_DEFAULT = 10;        // seconds of packet time a new state must hold too
constexpr double ALERT_DEADBAND_DEFAULT = 2;  // % of the limit span inside the limits to be back in
constexpr int ALERT_REPEAT_DEFAULT = 900;     // seconds of packet time between alerts of a direction
constexpr int ALERT_TIME_MAX = 86400 * 366;   // the longest hold or repeat
constexpr int ALERT_STATION_QUEUE = 64;       // station alerts waiting for the alert thread
constexpr const char* ALERT_STATE_FILE = "alerts.state";  // in the data directory
constexpr int ALERT_QUEUE = 1024;           // packets waiting for the alert thread
constexpr int ALERT_POST_QUEUE = 1000;      // alerts waiting for the URL; the oldest go first
constexpr int ALERT_POST_MAX_AGE = 86400;   // seconds an alert is retried before it is dropped
constexpr int ALERT_COMMANDS_MAX = 8;       // alert commands running at once
constexpr int ALERT_MAX_CONSUMERS = 8;

// The rules of the limit alerts. Hold and repeat are counted in packet times (the
// satellite's clock in each packet), not the station's clock: a burst of packets that a
// TNC or a capture delivers at memory speed then raises what the same packets raise live,
// and a hold of 10 s means 10 s of the satellite's measurements, however fast they come.
struct alert_rules {
    int after = ALERT_AFTER_DEFAULT;          // samples in a row of the new state
    int hold = ALERT_HOLD_DEFAULT;            // seconds from the first of them to the last
    double deadband = ALERT_DEADBAND_DEFAULT; // % of the span (high - low limit)
    int repeat = ALERT_REPEAT_DEFAULT;        // seconds between alerts of one direction
};

// The limit state of one channel as the alerts follow it, from LIM_OK (in). What a
// restart keeps: state, told and last.
struct alert_tracker {
    int8_t state;        // the state last confirmed: LIM_OK, LIM_LOW or LIM_HIGH
    int8_t told;         // the state the last alert told (LIM_OK before any)
    int8_t candidate;    // a state other than state, seen in the last samples
    int held;            // samples in a row of candidate
    uint32_t run_start;  // the packet time of the first of them
    uint32_t last[3];    // packet time of the last alert into in, low, high; 0: none
};

// One raised alert. json is its object as one line of text: for a limit alert time,
// satellite, config, station, channel, name, value, units, low_limit, high_limit, state,
// previous, kind ("limit"), text; for a station alert what share_health.h says.
struct alert_record {
    uint32_t time;  // the packet's (a station alert: the clock's)
    int chan = -1;  // -1 for a station alert
    std::string name, units;
    double value = 0, low = 0, high = 0;
    int8_t previous = 0, state = 0;
    std::string kind = "limit";  // limit, link, archive, output, overflow
    std::string state_word;      // state and previous as words ("high", "down")
    std::string previous_word;
    std::string text;            // for people: "Transmitter temp 56.40 degC above its high limit 55.00"
    std::string topic;           // MQTT's retained topic under <topic>/alert/: the channel, or
                                 // the kind ("link", "output/mqtt")
    std::string json;
};

struct alert_settings {
    int after = ALERT_AFTER_DEFAULT;
    int hold = ALERT_HOLD_DEFAULT;
    double deadband = ALERT_DEADBAND_DEFAULT;
    int repeat = ALERT_REPEAT_DEFAULT;
    std::string state_path;  // where the channels' states are kept; empty: nowhere
    std::string url;        // empty: no posts
    std::string command;    // empty: none; a program and its arguments, split at blanks
    std::string satellite;  // as the packet records name it ("Quill-5")
    std::string config;     // the configuration's name
    std::string station;    // the callsign; empty: null in the objects
    // The satellite whose channels are tested (its tables and limits); it outlives the
    // thread. Without one, alert_start refuses to start.
    const sat_profile* sat = nullptr;
};

struct alert_counts {
    uint64_t raised;          // alerts raised
    uint64_t packets_lost;    // packets dropped from a full queue (their samples untested)
    uint64_t posted;          // alerts answered with 2xx by the URL
    uint64_t posts_dropped;   // alerts refused, left over a day or pushed out of the queue
    uint64_t commands_run;    // commands started
    uint64_t commands_failed; // commands that could not start or did not end with status 0
};

// A tracker in state in, with nothing pending and nothing told.
alert_tracker alert_tracker_new();
// Feeds one new sample of a channel with limits low and high to t: its limit state
// (LIM_OK, LIM_LOW or LIM_HIGH), value and packet time. A new state is confirmed when
// rules.after samples in a row have it and rules.hold seconds lie between the first and
// the last of them; a sample in limits counts as in only when inside them by
// rules.deadband % of the span, else it counts as the confirmed state. True when an
// alert is due: the confirmed state differs from the one told and no alert into it came
// within rules.repeat seconds (one held back so is due at the first sample after that);
// previous then says the state told before, t.told the new one. A packet time earlier
// than the run's or the last alert's starts that count again from it.
bool alert_track(alert_tracker& t, int8_t state, double value, double low, double high, uint32_t time,
                 const alert_rules& rules, int8_t& previous);
// "in", "low" or "high".
const char* alert_state_name(int8_t state);
// The text for people of a limit alert of r's fields: "Transmitter temp 56.40 degC above
// its high limit 55.00", "... below its low limit ...", "... back within its limits -20.00
// to 55.00", values and limits with the two decimals of the pages.
std::string alert_limit_text(const alert_record& r);
// Fills r.json (and r.text, r.state_word, r.previous_word, r.topic) of a limit alert from
// r's fields, the satellite's and configuration's names and the station (empty: null).
void alert_make_json(alert_record& r, const alert_settings& s);
// The log line (no "orb5mon: " before it, no line end). A limit alert:
// "alert 2026-12-20T21:05:13Z channel 11 Transmitter temp high: 55.20 degC (limits -20 to
// 55, was in)", the value with two decimals as the pages show it; a station alert:
// "alert 2027-01-03T18:40:00Z link down: <its text>".
std::string alert_log_text(const alert_record& r);
// The text of the state file of the trackers (one per channel, MAX_NCHANS): a heading
// line, then one line for each channel not as new: "<channel> <state> <told> <last in>
// <last low> <last high>". And the reverse: false (trackers untouched) on any other text.
std::string alert_state_text(const alert_tracker* trackers, int count);
bool alert_state_parse(const std::string& text, alert_tracker* trackers, int count);

// What a consumer is given, on the alert thread: it must not wait long (queue the record
// and return). The record lives only for the call.
using alert_consumer = void (*)(void* ctx, const alert_record& r);
// Adds a consumer (before alert_start). 0, or -1 when the table is full.
int alert_add_consumer(alert_consumer fn, void* ctx);
// Starts the alert thread (and the poster when a URL is given): every alert from now on
// goes to the consumers, the URL and the command. Messages on what goes wrong later (a
// post dropped, a command failed) go to the log consumers as one line each through
// the log hook (alert_set_log_hook). 0, or -1 with report set.
int alert_start(const alert_settings& s, orb_report* report);
// Where the alert thread's own messages go from the next alert_start on (the program sets
// it; null: standard error).
void alert_set_log_hook(void (*hook)(const std::string& line));
// Queues one accepted packet, decoded and shared with the other outputs; never waits.
// Does nothing while the alerts do not run.
void alert_packet(const rec_decoded_ptr& d);
// Queues a station alert (its record made in full: json, text, kind, topic) for the
// alert thread, which hands it on as a limit alert; never waits (the oldest goes when
// ALERT_STATION_QUEUE wait). Does nothing while the alerts do not run.
void alert_station(const alert_record& r);
// Stops the threads (alerts not yet posted are dropped; running commands are left to
// finish by themselves), writes the state file and removes the consumers.
void alert_stop();
alert_counts alert_figures();
// The packets' hand-off to the alert thread: taken, dropped as the oldest, waiting.
oq_counts alert_queue();
