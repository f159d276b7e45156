// The station file: who and where the station is and which of its outputs run (the
// KISS-over-TCP server, the web view, MQTT publishing, SiDS upload, limit alerts). Reads
// and checks the file only; it starts nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/orb_report.h"
#include "record/packet_record.h"
#include "sat/sat_profile.h"

struct cfg_result;

// One satellite the station's outputs serve: its tables (they outlive the outputs) and
// its names, {"Quill-5", "orb5mon"}: the satellite's and its configuration's. A decoded
// packet names its satellite by a pointer to the ident of its entry in the station's
// list; the outputs tell satellites apart by its config. A list of one is the single
// satellite of a station without satellite lines, served as it always was.
struct station_sat {
    const sat_profile* prof;
    rec_ident ident;
};

constexpr int STATION_OK = 0;    // read, every line good
constexpr int STATION_NONE = 1;  // no file: nothing of the station runs
constexpr int STATION_BAD = 2;   // a line is faulty; the error text says which

constexpr int STATION_KISS_HOST_DEFAULT_PORT = 0;  // kiss_server has no default port
constexpr int STATION_MQTT_PORT = 1883;
constexpr int STATION_SATELLITES_MAX = 8;  // satellite lines a station file may hold
constexpr int STATION_MQTTS_PORT = 8883;  // with mqtt_tls = on

struct station_settings {
    std::string callsign;        // empty: not given
    bool has_latitude = false;
    bool has_longitude = false;
    double latitude = 0;         // decimal degrees, north positive
    double longitude = 0;        // decimal degrees, east positive
    // The station's place and radio for orbit predictions (orbpass, and orb5mon's pass
    // watch and web view when elements, latitude and longitude are given).
    bool has_altitude = false;
    double altitude = 0;         // metres above the WGS-84 ellipsoid, -500 to 9000
    std::string elements;        // the element file; empty: not given
    std::string elements_url;    // where fresh elements are fetched daily; empty: never
    double min_elevation = 0;    // degrees, -5 to 90: where a pass begins and ends
    double downlink = 0;         // Hz; 0: not given
    double deaf_elevation = 20;  // degrees, 0 to 90: a pass above it that heard no frame
                                 // is a station alert
    std::string kiss_host;       // the server's address; "127.0.0.1" unless given
    int kiss_port = 0;           // 0: no KISS server
    std::string http_host;       // the web view's address; "127.0.0.1" unless given
    int http_port = 0;           // 0: no web view
    std::string mqtt_host;       // empty: no MQTT
    int mqtt_port = STATION_MQTT_PORT;
    bool has_mqtt_port = false;  // a port given with mqtt
    std::string mqtt_topic;      // empty: orbtools/<configuration name>
    std::string mqtt_user;       // empty: no user name sent
    std::string mqtt_password_file;  // empty: no password
    int mqtt_password_line = 0;  // the line that named it, for its faults
    std::string mqtt_password;   // read from mqtt_password_file by station_read
    bool mqtt_tls = false;       // TLS to the broker, its certificate verified
    std::string mqtt_ca;         // CA file for the broker's certificate; empty: the system's
    std::string sids_url;        // empty: no SiDS upload
    bool alerts = false;         // alerts = on
    int alert_after = 2;         // samples in a row that confirm a channel's new state
    int alert_hold = 10;         // seconds of packet time the new state must hold as well
    double alert_deadband = 2;   // % of the limit span inside the limits to be back in
    int alert_repeat = 900;      // seconds of packet time between two alerts of a direction
    int health_after = 60;       // seconds a link or an output is down before it is told
    std::string alert_url;       // empty: alerts are not posted
    std::string alert_command;   // empty: no command is run
    bool config_errors_stop = false;  // config_errors = stop: any diagnostic of the
                                      // configuration or limits file ends the start
    // The web view's access, read and checked when the web view starts.
    std::string http_password_file;  // "user:hash" lines; empty: none (loopback alone)
    std::string http_tls_cert;       // PEM certificate (chain) and key: HTTPS with both
    std::string http_tls_key;
    bool metrics_open = false;       // metrics_open = on: /metrics without the password
    // The satellites received, by their configuration names (SATCFG/CONFIG.cfg), one
    // "satellite = CONFIG" line each, in the file's order; empty: the one satellite of
    // the command line.
    std::vector<std::string> satellites;
};

// The station file's path: $ORBSTATION when set, else $XDG_CONFIG_HOME/orbtools/station.cfg
// (XDG_CONFIG_HOME defaulting to ~/.config), else /etc/orbtools/station.cfg; the first
// of those that exists. Empty when none does.
std::string station_file_path();
// Reads the lines of text (the file named name) into st: "key = value" lines (keys in
// any case, blanks around both optional), ':' comment lines, blank lines. STATION_OK, or
// STATION_BAD with report set to the first faulty line and "<name>:<line number>: <what>:
// <line>". With diags, every faulty line is added to it as a fault (file name, its line,
// "<what>: <line>") and reading goes on after each.
int station_parse(std::string_view text, const char* name, station_settings& st,
                  orb_report* report, cfg_result* diags = nullptr);
// Reads the file at path into st by station_parse, then the password of
// mqtt_password_file into mqtt_password (STATION_BAD when it cannot be read or others may
// read it). STATION_NONE when the station file cannot be opened (report untouched). With
// diags, every fault is added to it, also that of the password file.
int station_read(const char* path, station_settings& st, orb_report* report,
                 cfg_result* diags = nullptr);
// Reads a password file: its first line, without its line end. The file must be a
// regular file that neither its group nor others may read or write (mode 0600 or less).
// 0, or -1 with report set ("readable by others (mode 0644, 0600 needed)", the system's
// reason).
int station_password_file(const std::string& path, std::string& password, orb_report* report);
// Reads a secret file as station_password_file checks it (a regular file that neither its
// group nor others may read or write): its first max bytes into text, whole set to
// whether that is all of it. 0, or -1 with report set.
int station_secret_file(const std::string& path, size_t max, std::string& text, bool& whole,
                        orb_report* report);
// The MQTT port by default: 8883 with TLS, else 1883.
inline int station_mqtt_port(const station_settings& st)
{
    return st.has_mqtt_port ? st.mqtt_port : st.mqtt_tls ? STATION_MQTTS_PORT : STATION_MQTT_PORT;
}
// url with the user-info part (user and password before '@') replaced by "***", for
// every message that names it.
std::string station_masked_url(std::string_view url);
