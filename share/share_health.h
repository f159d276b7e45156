// The station's own alerts: the link down longer than health_after and its return, an
// archive write that fails and its return, an output (MQTT, SiDS upload, alert posts)
// without connection for health_after and its return, the receive ring overflowed. It
// looks at the driver's link figures, the archive writer and the outputs' table on the
// main loop's turns and makes each alert's record; it sends nothing itself (the caller
// hands the records to the alerts, or to the log when they do not run).
#pragma once

#include <cstdint>
#include <string>

#include "share/share_alerts.h"

constexpr int HEALTH_AFTER_DEFAULT = 60;  // seconds a link or an output is down before it is told
constexpr int HEALTH_AFTER_MAX = 86400;
constexpr int HEALTH_LOOK_MS = 200;   // the turns look this often at most
constexpr int HEALTH_TURN_MS = 1000;  // the loops turn this often at least while it watches

// One condition that is watched: bad now or not, since when, and whether its alert was
// raised (then its return is due when it is good again).
struct health_watch {
    bool bad = false;
    int64_t since = 0;  // when the present bad spell began (seconds since 1970)
    bool told = false;
    int64_t good_since = 0;  // after its alert: when it became good again; 0: not yet
};

enum health_step_result {
    HEALTH_NOTHING,  // nothing to tell
    HEALTH_ALERT,    // bad for after seconds (at once when after is 0): its alert
    HEALTH_RETURN,   // good again after its alert, for back_after seconds: its return
};

// Feeds the condition's state at now (bad, and since when; since 0: from now) to w.
// Times are the station's clock: an outage lasts the same however fast packets came.
// A bad spell that ends before its return is told belongs to the same alert.
health_step_result health_step(health_watch& w, bool bad, int64_t since, int64_t now, int after,
                               int back_after = 0);

struct health_settings {
    int after = HEALTH_AFTER_DEFAULT;
    int port = 0;          // the monitor's port (its link is watched)
    std::string device;    // what the port opened: "/dev/ttyS0", "tcp:host:port"
    bool archive = false;  // the archive is written (its failures are watched)
};

// What to do with each station alert made, and with a message for the operator (a
// refusal of an output: "orb5mon: MQTT ...; nothing is published"), on the main thread.
using health_alert_fn = void (*)(const alert_record& r);
using health_tell_fn = void (*)(const std::string& line);

// Starts watching with s; names and station as the alerts' records carry them. With
// several satellites in names.sats, each alert is raised once for each of them, named by
// it (alert_name_satellite).
void health_start(const health_settings& s, const alert_settings& names, health_alert_fn alert,
                  health_tell_fn tell);
// One look (main thread, at a loop's turn; at most every HEALTH_LOOK_MS): the alerts due
// now, each handed to the alert function given.
void health_look();
// Stops watching.
void health_stop();
// The record of a station alert of kind at now: state and previous words, the text, the
// extra JSON members (after "kind", before "state"; empty: none) and the retained topic.
alert_record health_record(const alert_settings& names, const char* kind, const char* state,
                           const char* previous, const std::string& text,
                           const std::string& members, const std::string& topic, int64_t now);
