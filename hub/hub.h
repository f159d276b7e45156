// orbhub: the network's recorder. It takes the packet objects that stations publish over
// MQTT, records each frame once with every station that heard it (hub_db.h), and gives
// the merged frames back as archive files and as a report. It never decodes packets
// itself: the samples are the stations' own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/ax25_address.h"
#include "hub/hub_db.h"
#include "monitor/links/kiss.h"
#include "share/share_mqtt.h"

// Exit statuses.
constexpr int HUB_OK = 0;          // normal end (and SIGTERM, SIGHUP, SIGINT)
constexpr int HUB_USAGE = 1;       // bad command line, password file refused
constexpr int HUB_NO_DB = 2;       // the database cannot be opened, or its schema is newer
constexpr int HUB_REFUSED = 3;     // the broker refused the hub (user, password, not allowed)
constexpr int HUB_TLS = 4;         // TLS to the broker failed: its certificate not verified
constexpr int HUB_OUTPUT = 5;      // export: an archive file cannot be written

constexpr size_t HUB_MESSAGE_MAX = 65536;  // longer messages are refused unread
constexpr int HUB_FRAME_MAX = 274;         // the longest AX.25 frame a station takes
constexpr int HUB_FRAME_MIN = 22;          // addresses, control, PID, a time field, check

struct hub_options {
    std::string command;               // "run", "export", "stats" or "passes"
    std::string db;                    // empty: $SATDATA/hub.sqlite, else ./hub.sqlite
    std::string host = "localhost";
    int port = 0;                      // 0: 1883, or 8883 with TLS
    std::vector<std::string> topics;   // empty: orbtools/+/packet
    std::string client_id;             // empty: orbhub-<host name>
    mqtt_access access;
    std::string password_file;
    std::string out;                   // export's folder
    std::string archive;               // export's archive extension: empty, the frames'
                                       // configuration's, else 5tp
    std::string format = "archive";    // export: "archive", "csv" or "jsonl"; stats: "text" or "json"
    bool has_from = false, has_to = false;
    int64_t from = 0, to = 0;          // seconds since 1970, both inclusive
    int satellite = -1;                // -1: every satellite
    std::string satellite_config;      // --satellite CONFIG: only the frames whose packet
                                       // objects named that configuration, and only its
                                       // passes; empty: any
};

// Counts of one run.
struct hub_counts {
    uint64_t messages;  // messages taken from the broker
    uint64_t recorded;  // receptions recorded
    uint64_t fresh;     // of those, frames not stored before
    uint64_t refused;   // messages that are not a station's packet object, or that the
                        // database refused
    uint64_t commits;   // transactions committed
};

// What the hub takes from a configuration that messages name.
struct hub_profile {
    std::string name;          // as the messages name it ("orb5mon")
    bool found = false;        // read from <SATCFG>/<name>.cfg; else the defaults below
    std::string path;          // the file read
    std::string source = AX25_SOURCE_DEFAULT;            // "o source"
    std::string destination = AX25_DESTINATION_DEFAULT;  // "o destination"
    std::string archive = "5tp";                         // "o archive" (when found)
    ax25_filter filter{};  // the header check's, built once from the two addresses above
};
// The profile of the configuration named config: read the first time a name is asked
// for (SATCFG as the monitor reads it; the monitor's settings are kept as they were),
// then remembered (of names that name no configuration, the first 64 only: the answer to
// a later one is the defaults, valid until the next call). A name that is not a plain
// file name is never looked for.
const hub_profile& hub_profile_of(std::string_view config);
// How many names hub_profile_of remembers.
size_t hub_profiles_kept();
// Forgets every profile read (a test that changes SATCFG).
void hub_profile_forget();

// Reads one message (topic, payload) into r: every field checked for its type, no text
// holding a NUL, the frame's header checked as the monitor checks it (the addresses of
// the configuration the message names) and its packet check done again. True, or false
// with why set ("not JSON", "no frame", "frame check wrong", ...).
bool hub_parse_message(std::string_view topic, std::string_view payload, hub_reception& r, std::string& why);
// Reads a pass record (<topic>/pass) into p: the satellite, configuration, NORAD number,
// AOS, culmination and LOS, maximum elevation and the figures of frames, each checked for
// its type and range; the station is the record's, else the topic's level. True, or false
// with why set.
bool hub_parse_pass(std::string_view topic, std::string_view payload, hub_pass& p, std::string& why);
// Reads a station object (<topic>/station: callsign, latitude, longitude, altitude) into
// s, taken at now (seconds since 1970). True, or false with why set.
bool hub_parse_station(std::string_view topic, std::string_view payload, int64_t now, hub_station& s,
                       std::string& why);
// Lists the passes of the network (opt's --from, --to, --satellite CONFIG, --format) on
// standard output. Returns the exit status.
int hub_passes(const hub_options& opt);
// The database named by opt.db or its default.
std::string hub_db_name(const hub_options& opt);
// Parses the command line. HUB_OK, or HUB_USAGE after one line on standard error.
int hub_parse_args(int argc, char** argv, hub_options& opt);
// Runs the recorder until SIGTERM, SIGHUP or SIGINT. Returns the exit status.
int hub_run(const hub_options& opt);
// Writes the merged frames as archive files into opt.out. Returns the exit status.
int hub_export(const hub_options& opt);
// Writes the report to standard output. Returns the exit status.
int hub_stats(const hub_options& opt);
// The whole program: arguments to exit status.
int hub_main(int argc, char** argv);
