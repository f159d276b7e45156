// The station's web view: a read-only dashboard of the monitor (the pages' values, the
// status bits, the link statistics, charts of the history), Server-Sent Events of the
// accepted packets, a JSON API and Prometheus metrics, served by libmicrohttpd (loaded
// when the view starts) in a few threads of its own, over HTTP or HTTPS, with HTTP basic
// authentication when a password file is given. The receive loop hands it copies through
// a bounded ring and a slot that always holds the newest, and never waits for it; nothing
// a request asks changes the monitor.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sat/sat_profile.h"
#include "base/orb_report.h"
#include "record/packet_record.h"
#include "share/station.h"

struct wpass_settings;

constexpr int WEB_MAX_CLIENTS = 64;                // /events clients served at once
constexpr size_t WEB_CLIENT_QUEUE = 512 * 1024;    // bytes of events waiting for one client
// Snapshots between the loop and the web: a burst of this many packets is sent whole; the
// events of a whole ring fit in a client's queue, so a client that reads is never dropped
// for a burst the ring took.
constexpr int WEB_RING = 128;
constexpr int WEB_EVENT_QUEUE = 256;               // events of web_send_event not yet sent
constexpr const char* WEB_DYGRAPHS_DIR = "/usr/share/javascript/dygraphs";

// Who the dashboard is for: named on the page and in the records.
struct web_ident {
    std::string satellite;  // "Quill-5"
    std::string config;     // the configuration's name
    std::string callsign;   // empty: null in the records
    const sat_profile* sat;  // the satellite shown (its tables), which outlives the view
    // A station of several satellites (the list outlives the view): "/" lists them and
    // each has its dashboard and API under /sat/<CONFIG>/; the fields above are then the
    // first's. Empty: the single satellite above, at today's paths.
    std::span<const station_sat> sats = {};
};

// Figures of a running web view, for tests and /metrics.
struct web_counts {
    int clients;               // /events clients connected now
    uint64_t snapshots;        // snapshots handed over by the receive loop
    uint64_t ring_drops;       // snapshots lost because the web fell a whole ring behind
    uint64_t clients_dropped;  // /events clients disconnected because they stopped reading
                               // (their queue filled, or a write waited its whole timeout)
    uint64_t clients_refused;  // /events clients refused while WEB_MAX_CLIENTS were served
    uint64_t events_dropped;   // web_send_event calls lost to a full queue
};

// One user of the password file: its name and its crypt(3) SHA-512 hash ("$6$...").
struct web_user {
    std::string name;
    std::string hash;
};

// Who may see the view and how it is served.
struct web_access {
    std::vector<web_user> users;  // empty: no password asked
    std::string tls_cert;         // PEM texts; both empty: plain HTTP
    std::string tls_key;
    bool metrics_open = false;    // /metrics served without the password
};

// Reads the files the station file names for the view (any may be empty: not given): the
// password file ("user:hash" lines, '#' comments and blank lines aside; neither its group
// nor others may read it), the TLS certificate and its key (the key checked as the
// password file; certificate and key go together). 0, or -1 with report set.
int web_access_read(const std::string& password_file, const std::string& cert, const std::string& key,
                    bool metrics_open, web_access& a, orb_report* report);

// Reads the configuration now loaded (channels, limits, status bits), listens on
// host:port (port 0: a free one, see web_port) and starts the web's threads; port_index
// is the monitor's port (its link state is shown). An address other than loopback is
// refused unless access has users. With passes (the station's place and elements), the
// page shows the satellite's passes and /api/passes gives them (share_web_passes.h);
// without, neither is there. Call on the main thread before reception starts. 0, or -1
// with report set (nothing started).
int web_start(const std::string& host, int port, int port_index, const web_ident& id,
              orb_report* report, const web_access& access = {},
              const wpass_settings* passes = nullptr);
// The port listened on (0 when not running).
int web_port();
// Stops the threads and closes every connection. Safe when not running.
void web_stop();

// The receive loop's side; each copies what the web needs and never waits. Nothing when
// the web is not running.
// One packet accepted, decoded and shared with the other outputs: the packet, the pages'
// samples and the statistics as they stand now.
void web_packet(const rec_decoded_ptr& d);
// A turn of the loop: hands over the statistics and the link state when they changed, and
// the newest packet when the ring had no room for it.
void web_idle();
// How long the loop may wait before its next turn: 0 while a packet the ring had no room
// for waits to be handed over (of several satellites, the newest of each), else -1 (no
// bound).
int web_wait_ms();

// Sends one event named name (letters, digits, '_' and '-') whose data is the JSON text
// json (one line) to every /events client, from any thread, without waiting for them.
// Nothing when the web is not running; counted and dropped when its queue is full.
// Of several satellites, config names the one whose dashboard alone gets it (an event
// of a satellite the view does not show is dropped); empty: every dashboard.
void web_send_event(std::string_view name, std::string_view json, std::string_view config = {});

web_counts web_figures();
