// Limit alerts of a station: each accepted packet's analog values are put through the
// limit test that the screen uses; when a channel's state (in, low, high) changes and the
// new state holds for a number of its samples in a row, one alert is raised and handed to
// every alert consumer (the log, MQTT, a web view) with its JSON object built once, posted
// to a URL and given to a command. The receive loop only copies packets into a bounded
// queue; the tests, the posts and the commands run in threads of their own.
#pragma once

#include <cstdint>
#include <string>

#include "base/orb_report.h"

constexpr int ALERT_AFTER_DEFAULT = 2;      // samples in a row that confirm a new state
constexpr int ALERT_AFTER_MAX = 1000;
constexpr int ALERT_QUEUE = 1024;           // packets waiting for the alert thread
constexpr int ALERT_POST_QUEUE = 1000;      // alerts waiting for the URL; the oldest go first
constexpr int ALERT_POST_MAX_AGE = 86400;   // seconds an alert is retried before it is dropped
constexpr int ALERT_COMMANDS_MAX = 8;       // alert commands running at once
constexpr int ALERT_MAX_CONSUMERS = 8;

// The limit state of one channel as the alerts follow it, from LIM_OK (in).
struct alert_tracker {
    int8_t state;      // the state last confirmed: LIM_OK, LIM_LOW or LIM_HIGH
    int8_t candidate;  // a state other than it, seen in the last samples
    int held;          // samples in a row of candidate
};

// One raised alert. json is its object (time, satellite, config, station, channel, name,
// value, units, low_limit, high_limit, state, previous) as one line of text.
struct alert_record {
    uint32_t time;  // the packet's
    int chan;
    std::string name, units;
    double value, low, high;
    int8_t previous, state;
    std::string json;
};

struct alert_settings {
    int after = ALERT_AFTER_DEFAULT;
    std::string url;        // empty: no posts
    std::string command;    // empty: none; a program and its arguments, split at blanks
    std::string satellite;  // as the packet records name it ("Quill-5")
    std::string config;     // the configuration's name
    std::string station;    // the callsign; empty: null in the objects
};

struct alert_counts {
    uint64_t raised;          // alerts raised
    uint64_t packets_lost;    // packets dropped from a full queue (their samples untested)
    uint64_t posted;          // alerts answered with 2xx by the URL
    uint64_t posts_dropped;   // alerts refused, left over a day or pushed out of the queue
    uint64_t commands_run;    // commands started
    uint64_t commands_failed; // commands that could not start or did not end with status 0
};

// A tracker in state in, with nothing pending.
alert_tracker alert_tracker_new();
// Feeds the limit state of one new sample (LIM_OK, LIM_LOW or LIM_HIGH) to t: true when it
// confirms a new state, held for after samples in a row (after >= 1); previous then says
// the state it replaced. A sample of the confirmed state breaks a run.
bool alert_track(alert_tracker& t, int8_t state, int after, int8_t& previous);
// "in", "low" or "high".
const char* alert_state_name(int8_t state);
// Fills r.json from r's fields, the satellite's and configuration's names and the station
// (empty: null).
void alert_make_json(alert_record& r, const alert_settings& s);
// The log line (no "orb5mon: " before it, no line end):
// "alert 2026-12-20T21:05:13Z channel 11 Transmitter temp high: 55.20 degC (limits -20 to
// 55, was in)", the value with two decimals as the pages show it.
std::string alert_log_text(const alert_record& r);

// What a consumer is given, on the alert thread: it must not wait long (queue the record
// and return). The record lives only for the call.
using alert_consumer = void (*)(void* ctx, const alert_record& r);
// Adds a consumer (before alert_start). 0, or -1 when the table is full.
int alert_add_consumer(alert_consumer fn, void* ctx);
// Starts the alert thread (and the poster when a URL is given): every alert from now on
// goes to the consumers, the URL and the command. Messages on what goes wrong later (a
// post dropped, a command failed) go to the log consumers as one line each through
// alert_log_hook. 0, or -1 with report set.
int alert_start(const alert_settings& s, orb_report* report);
// Where the alert thread's own messages go (the program sets it; null: standard error).
extern void (*alert_log_hook)(const std::string& line);
// Queues one accepted packet (len bytes) of the given time; never waits. Does nothing
// while the alerts do not run.
void alert_packet(const uint8_t* packet, int16_t len, int32_t time);
// Stops the threads (alerts not yet posted are dropped; running commands are left to
// finish by themselves) and removes the consumers.
void alert_stop();
alert_counts alert_figures();
