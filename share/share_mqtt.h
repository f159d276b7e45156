// MQTT publishing of a station: every accepted telemetry packet as one JSON object (the
// record orbexport writes, plus the station's callsign) on <topic>/packet, and the newest
// retained on <topic>/latest, QoS 1; each limit alert on <topic>/alert, and retained on
// <topic>/alert/<channel> as that channel's present state (a station alert on
// <topic>/alert/<kind>); the station's own messages (a pass record on <topic>/pass, the
// station retained on <topic>/station). Its connection's state is kept in the outputs' table. The broker's connection lives in the MQTT library's
// own network thread; packets wait in a bounded queue, so a broker that is down or slow
// costs only packets, never reception.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct mosquitto;
struct mosquitto_calls;

#include "base/orb_queue.h"
#include "base/orb_report.h"
#include "record/packet_record.h"
#include "share/station.h"

constexpr int MQTT_QUEUE = 10000;      // packets waiting for the broker; the oldest go first
constexpr int MQTT_ALERT_QUEUE = 256;  // alerts waiting for the broker; the oldest go first
constexpr int MQTT_MESSAGE_QUEUE = 256;  // the station's own messages waiting; the oldest go first

struct mqtt_counts {
    uint64_t queued;     // packets handed to the publisher
    uint64_t dropped;    // oldest packets dropped from a full queue
    uint64_t published;  // packets handed to the broker's connection
};

// How a client proves itself to the broker: a user and password when user is not empty,
// TLS when tls is set, the broker's certificate verified against the CA file ca (the
// system's CAs when empty) and its name against the host connected to.
struct mqtt_access {
    std::string user;
    std::string password;
    bool tls = false;
    std::string ca;
};
// The system's CA folder, used for TLS when no CA file is named.
constexpr const char* MQTT_SYSTEM_CAS = "/etc/ssl/certs";

// Sets access on the client mosq of the library lib. 0, or -1 with report set.
int mqtt_access_set(const mosquitto_calls* lib, mosquitto* mosq, const mqtt_access& access, orb_report* report);
// The UTC ISO 8601 text of a time in milliseconds since 1970, as "2026-12-20T21:05:00.250Z".
std::string mqtt_received_text(int64_t ms);
// Appends bytes in base64 (RFC 4648, with padding).
void mqtt_base64(std::string& out, const uint8_t* bytes, size_t n);
// Decodes base64 text (RFC 4648, padding required, no blanks) into out. False on
// any other text.
bool mqtt_unbase64(std::string_view text, std::string& out);

// Starts the publisher for host:port on topic (its packets on topic/packet, the newest on
// topic/latest) for the station's satellites (their names in the records; the list
// outlives the publisher) and the station's callsign (empty: null in the records), with
// access to the broker. Of several satellites, each has every topic under
// topic/<CONFIG>: topic/<CONFIG>/packet, .../latest, .../alert, .../alert/<key>. Connects
// in the background and keeps reconnecting. 0, or -1 with report set.
int mqtt_start(const std::string& host, int port, const std::string& topic,
               std::span<const station_sat> sats, const std::string& callsign,
               const mqtt_access& access, orb_report* report);
// Queues one accepted packet, decoded (its record, the AX.25 frame that carried it and
// when it was received), shared with the other outputs; never waits for the broker. Does
// nothing when the publisher is not running.
void mqtt_packet(const rec_decoded_ptr& d);
// Queues one alert (its JSON object) for <topic>/alert and, retained, <topic>/alert/<key>
// (a limit alert's channel number, a station alert's kind: "link", "output/sids"), under
// the topics of the satellite of configuration config when there are several (empty with
// one; an alert of no satellite published for is dropped); alerts go before the packets
// that wait. Never waits for the broker; does nothing when the publisher is not running.
void mqtt_alert(const std::string& config, const std::string& key, const std::string& json);
// Queues one message of the station's own (a pass record: sub "pass") for <topic>/<sub>,
// QoS 1, retained when retain; it goes before the packets that wait. Never waits for the
// broker; does nothing when the publisher is not running.
void mqtt_message(const std::string& sub, const std::string& json, bool retain);
// Sets the station's object (callsign and place), published retained on <topic>/station
// at once when connected and again at every connection. Does nothing when the publisher
// is not running.
void mqtt_station(const std::string& json);
// Stops the publisher (what is still queued is dropped) and its connection.
void mqtt_stop();
mqtt_counts mqtt_figures();
// The packets' hand-off: taken, dropped as the oldest, waiting.
oq_counts mqtt_queue();
