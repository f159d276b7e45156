// The texts of the web view: the dashboard page, its state as JSON, the API's JSON and
// the Prometheus text, made from the layout read at start and the web's own copy of the
// monitor's state. Pure functions of their inputs and the loaded channel tables; nothing
// here serves, waits or locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/core/stats.h"
#include "serial/serial.h"
#include "share/share_web.h"

// One sample slot of pages 0-4, or the one sample of a status word kept for its bits:
// which sample of which channel the snapshots copy.
struct web_tap {
    int16_t chan;
    int16_t sample;  // the index in the channel's samples
    int16_t slot;    // the display slot (pages 0-4), or -1 for a word kept for its bits
};

// An analog channel or status word as configured.
struct web_chan {
    int16_t chan;
    int16_t type;       // CHAN_ANALOG or CHAN_STATUS
    int16_t slot;       // slot of sample 0
    int16_t nsamples;
    bool has_limits;
    double lo, hi;
    bool history;       // an analog channel with a history ring
};

// A defined status bit shown on a status page.
struct web_bit {
    int16_t k;     // its number in the status bit table
    int16_t chan;  // its status word
    int16_t slot;  // its status slot
};

struct web_layout {
    web_ident id;
    // The dashboard's path, before "/", "/api/...", "/events": empty for a single
    // satellite (its paths as they always were), "/sat/CONFIG" for one of several.
    std::string base;
    std::vector<web_chan> chans;  // by channel number
    std::vector<web_tap> taps;    // slot order, then the status words
    std::vector<web_bit> bits;    // status slot order
    bool dygraphs = false;        // the chart library is there to serve
};

// The history of one analog channel, as the monitor's ring keeps it: oldest first once
// read out, HIST_SIZE at most.
struct web_hist_entry {
    int32_t time;
    int16_t raw;
    double value;
};

// The web's copy of what the monitor shows.
struct web_live {
    uint64_t packets = 0;          // packets the web has been handed
    int32_t last_time = 0;         // the newest packet's time
    int64_t last_clock = 0;        // the clock when it was accepted
    std::string latest;            // its record as JSON; empty before the first
    mon_stats stats{};
    com_link_info link{};
    bool archiving = false;
    bool archive_failing = false;
    std::vector<int16_t> taps;     // the samples of layout.taps, -1 before the first
    std::vector<double> values;    // the newest value of each analog channel (by number)
    std::vector<bool> has_value;
    std::vector<std::string> alerts;  // the newest alerts' JSON, newest last
};

constexpr int WEB_ALERTS_KEPT = 20;
constexpr int WEB_REFRESH_S = 5;  // the page without JavaScript reloads this often

// The layout of the configuration now loaded: channels, taps, bits.
void web_read_layout(web_layout& l);
// The dashboard page as HTML: everything web_state_json holds, written out for a browser
// without JavaScript, and the script that keeps it current from /events. A passes
// section (wpass_html) goes first in the page, with its style and script; empty: none.
std::string web_page_html(const web_layout& l, const web_live& v, int64_t now,
                          std::string_view passes = {});
// The dashboard's state as one JSON object (the "state" event): packets, last packet
// time and age, link and archive state, the limit indicator (its word and the names of
// the channels out of limits), every slot's text and limit state, every bit's text, the
// statistics.
std::string web_state_json(const web_layout& l, const web_live& v, int64_t now);
// One alert's JSON object as the dashboard's alert list shows it: "2026-12-20 21:05:03 UTC
// Transmitter temp high: 55.32 degC (limits -20.00 to 55.00, was in)", numbers with the
// pages' two decimals; the time and its text when the alert carries one; the JSON itself
// when it is not an alert of either form. The page's script makes the same text live.
std::string web_alert_text(std::string_view json);
// The configuration: per channel its number, name, units, limits (null without) and page.
std::string web_channels_json(const web_layout& l);
// The statistics page's figures as JSON.
std::string web_stats_json(const web_live& v, int64_t now);
// The samples of one channel's history: [{"time","raw","value"}...], oldest first.
std::string web_history_json(const std::vector<web_hist_entry>& h);
// The Prometheus text exposition of the counters and gauges.
std::string web_metrics_text(const web_layout& l, const web_live& v, const web_counts& c);
// The JSON of a link event: {"time","state","since","returns"}.
std::string web_link_json(const com_link_info& link, int64_t now);

// One satellite of several as the list at "/" shows it.
struct web_sat_entry {
    std::string satellite;  // "Quill-3"
    std::string config;     // its configuration's name
    std::string path;       // its dashboard: "/sat/CONFIG/"
    uint64_t packets;       // its packets handed to the view
    int32_t last_time;      // the newest one's packet time
    int64_t last_clock;     // the clock when it was accepted; 0 before the first
};
// The list of a station's satellites as HTML: a row each with its name (a link to its
// dashboard), its configuration, its packets and its last packet's time and age.
std::string web_list_html(const std::vector<web_sat_entry>& list, const std::string& callsign, int64_t now);
// The same as JSON: {"satellites":[{"satellite","config","path","packets","last_packet",
// "age_s"}...]}, the last two null before the first packet.
std::string web_list_json(const std::vector<web_sat_entry>& list, int64_t now);
