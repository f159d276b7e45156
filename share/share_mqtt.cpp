// The MQTT publisher: the receive loop hands each accepted packet, decoded, to a bounded
// queue; a publisher thread makes the oldest's JSON record and hands it to the MQTT
// library while the broker is connected and few publications wait for their answer.
#include "share/share_mqtt.h"

#include <mosquitto.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "base/orb_queue.h"
#include "base/orb_signals.h"
#include "monitor/core/outputs.h"
#include "monitor/packets/packets.h"
#include "record/packet_record.h"
#include "share/net_libs.h"

namespace {

// Publications handed to the library and not yet answered, at most: the library's own
// queue stays this small, so the bound of memory is the queue here.
constexpr int MAX_UNANSWERED = 64;
// The library's wait between two connection attempts, always the same: a broker that
// comes back is published to again within about a second (a doubling wait had grown to
// 8 s after a few seconds away). On loopback or a station's network an attempt a second
// costs nothing worth saving.
constexpr unsigned RECONNECT_S = 1;
// After a refusal (the credentials or the client's name), which only a change on one side
// mends, the attempts are spaced out so that the broker's log is not filled.
constexpr unsigned REFUSED_RECONNECT_S = 30;

// A message of the station's own for <topic>/<sub> (a pass record).
struct own_message {
    std::string sub, json;
    bool retain = false;
    bool operator==(const own_message&) const = default;
};

// An alert waiting: the configuration of its satellite (empty: the single one), its
// retained topic's key and its object.
struct alert_item {
    std::string config, key, json;
    bool operator==(const alert_item& o) const = default;
};

struct publisher {
    bool running = false;
    mosquitto* mosq = nullptr;
    const mosquitto_calls* lib = nullptr;  // libmosquitto, loaded by mqtt_start
    std::string callsign;
    // The topics of each satellite: one entry under <topic> itself for a single
    // satellite, else one under <topic>/<CONFIG> for each.
    struct sat_topics {
        std::string config, topic, packet, latest;
        rec_ident ident;
    };
    std::vector<sat_topics> sats;
    // <topic> itself: the station's own messages (its object, the pass records, which
    // name their satellite) go under it whatever the number of satellites.
    std::string topic;
    std::thread thread;
    // The packets waiting, the oldest dropped when full; its lock also guards the state
    // below that the publisher's wait looks at (stop, connected, unanswered).
    orb_queue<rec_decoded_ptr> packets{MQTT_QUEUE, oq_full::drop_oldest};
    bool stop = false;
    bool connected = false;
    int unanswered = 0;
    // The alerts waiting (their retained topic and object), the oldest dropped when full;
    // a put wakes the publisher through the packets' lock.
    orb_queue<alert_item> alerts{MQTT_ALERT_QUEUE, oq_full::drop_oldest};
    // The station's own messages waiting (pass records), the oldest dropped when full.
    orb_queue<own_message> messages{MQTT_MESSAGE_QUEUE, oq_full::drop_oldest};
    // The station's object, retained on <topic>/station: sent again at every connection
    // (a broker that restarted without its store has lost it). Under the packets' lock.
    std::string station;
    bool station_due = false;
    uint64_t published = 0;
    std::string where;      // "HOST:PORT", for the messages
    int out = -1;           // the publisher's row of the outputs' table
    bool was_connected = false;
};

publisher pub;

int64_t clock_now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

void connected(int rc);
void disconnected(int rc);

void on_connect(mosquitto*, void*, int rc)
{
    pub.packets.with_lock([rc] { connected(rc); });
}

void connected(int rc)
{
    pub.connected = rc == 0;
    pub.was_connected = rc == 0;
    pub.station_due = rc == 0 && !pub.station.empty();
    // A refusal (a wrong user or password, a client not allowed) is told in the broker's
    // own words, as the hub tells it; it will not mend by itself.
    pub.lib->reconnect_delay_set(pub.mosq, rc == 0 ? RECONNECT_S : REFUSED_RECONNECT_S,
                                 rc == 0 ? RECONNECT_S : REFUSED_RECONNECT_S, false);
    if (rc == 0)
        out_up(pub.out, clock_now());
    else
        out_down(pub.out, ("the broker " + pub.where + " refused the monitor: " + pub.lib->connack_string(rc)).c_str(),
                 true, clock_now());
    // What the library still held is sent again by it or lost with the old session;
    // either way the count starts afresh so that publishing never stalls on it.
    pub.unanswered = 0;
}

void on_disconnect(mosquitto*, void*, int rc)
{
    pub.packets.with_lock([rc] { disconnected(rc); });
}

void disconnected(int rc)
{
    pub.connected = false;
    if (pub.was_connected) {
        std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : pub.lib->strerror(rc);
        if (!why.empty() && why.back() == '.')
            why.pop_back();
        out_down(pub.out, ("connection to " + pub.where + " lost: " + why).c_str(), false, clock_now());
    }
    pub.was_connected = false;
}

// The library's errors: a TLS connection that failed (a certificate not verified, a CA
// that is not the broker's, a name that is not the broker's) is told only here.
void on_log(mosquitto*, void*, int level, const char* text)
{
    // Only while connecting: an error of a connection that stands is told by its loss.
    if (level != MOSQ_LOG_ERR || text == nullptr || pub.was_connected)
        return;
    std::string_view t = text;
    const bool tls = t.find("OpenSSL") != std::string_view::npos || t.find("certificate") != std::string_view::npos ||
                     t.find("TLS") != std::string_view::npos || t.find("SSL") != std::string_view::npos;
    std::string why = tls ? "TLS to " + pub.where + " failed, the broker's certificate not verified: " + text
                          : pub.where + ": " + text;
    out_down(pub.out, why.c_str(), tls, clock_now());
}

void on_publish(mosquitto*, void*, int)
{
    pub.packets.with_lock([] {
        if (pub.unanswered > 0)
            pub.unanswered--;
    });
}

// The topics of a satellite by its configuration's name (empty: a station alert of a
// single satellite); null when there is no such satellite.
const publisher::sat_topics* topics_of(const std::string& config)
{
    if (pub.sats.size() == 1)
        return &pub.sats[0];
    for (const publisher::sat_topics& t : pub.sats)
        if (t.config == config)
            return &t;
    return nullptr;
}

const publisher::sat_topics* topics_of(const rec_decoded& d)
{
    return pub.sats.size() == 1 || d.sat == nullptr ? topics_of(std::string()) : topics_of(d.sat->config);
}

// The record of one packet as text: orbexport's JSON line, plus the station, the frame
// and when it was received.
std::string packet_record(const rec_decoded& d, const publisher::sat_topics& t)
{
    std::string more = "\"station\":";
    if (pub.callsign.empty())
        more += "null";
    else
        rec_json_string(more, pub.callsign);
    more += ",\"frame\":\"";
    mqtt_base64(more, d.frame, static_cast<size_t>(d.frame_len));
    more += "\",\"received\":\"";
    more += mqtt_received_text(d.received_ms);
    more += '"';
    std::string text;
    rec_packet_json(text, d.record, d.sat != nullptr ? *d.sat : t.ident, more);
    return text;
}

bool publish_failed()
{
    pub.packets.with_lock([] { pub.connected = false; });
    return true;
}

// The station's object when due, else the oldest of its own messages: true when one
// was handled (published, or the connection found gone).
bool publish_own()
{
    std::string station;
    pub.packets.with_lock([&] {
        if (pub.station_due)
            station = pub.station;
    });
    if (!station.empty()) {
        const std::string topic = pub.topic + "/station";
        if (pub.lib->publish(pub.mosq, nullptr, topic.c_str(), static_cast<int>(station.size()),
                             station.data(), 1, true) != MOSQ_ERR_SUCCESS)
            return publish_failed();
        pub.packets.with_lock([&] {
            // Set anew meanwhile: sent again.
            if (pub.station == station)
                pub.station_due = false;
            pub.unanswered++;
        });
        return true;
    }
    own_message m;
    if (!pub.messages.front(m))
        return false;
    const std::string topic = pub.topic + "/" + m.sub;
    if (pub.lib->publish(pub.mosq, nullptr, topic.c_str(), static_cast<int>(m.json.size()),
                         m.json.data(), 1, m.retain) != MOSQ_ERR_SUCCESS)
        return publish_failed();
    pub.messages.pop_front_if(m);
    pub.packets.with_lock([] { pub.unanswered++; });
    return true;
}

void publisher_thread()
{
    for (;;) {
        bool stop = false;
        pub.packets.wait_until([&](bool empty) {
            stop = pub.stop;
            return pub.stop ||
                   (pub.connected &&
                    (!empty || pub.alerts.depth() > 0 || pub.messages.depth() > 0 || pub.station_due) &&
                    pub.unanswered < MAX_UNANSWERED);
        });
        if (stop)
            return;
        if (publish_own())
            continue;
        alert_item a;
        const bool alert = pub.alerts.front(a);
        if (alert) {
            const publisher::sat_topics* t = topics_of(a.config);
            if (t == nullptr) {
                pub.alerts.pop_front_if(a);
                continue;
            }
            std::string per_channel = t->topic + "/alert/" + a.key;
            std::string all = t->topic + "/alert";
            int rc = pub.lib->publish(pub.mosq, nullptr, all.c_str(), static_cast<int>(a.json.size()),
                                      a.json.data(), 1, false);
            if (rc == MOSQ_ERR_SUCCESS)
                pub.lib->publish(pub.mosq, nullptr, per_channel.c_str(),
                                 static_cast<int>(a.json.size()), a.json.data(), 1, true);
            if (rc != MOSQ_ERR_SUCCESS) {
                pub.packets.with_lock([] { pub.connected = false; });
                continue;
            }
            // Only the producer pushes out the oldest when the queue is full; the one
            // published is removed unless that has happened meanwhile.
            pub.alerts.pop_front_if(a);
            pub.packets.with_lock([] { pub.unanswered += 2; });
            continue;
        }
        rec_decoded_ptr d;
        if (!pub.packets.front(d))
            continue;
        const publisher::sat_topics* t = topics_of(*d);
        if (t == nullptr) {
            // A satellite the publisher was not started for: nothing to publish it under.
            if (size_t depth; pub.packets.pop_front_if(d, &depth))
                out_queue(pub.out, depth);
            continue;
        }
        std::string text = packet_record(*d, *t);
        int rc = pub.lib->publish(pub.mosq, nullptr, t->packet.c_str(),
                                   static_cast<int>(text.size()), text.data(), 1, false);
        if (rc == MOSQ_ERR_SUCCESS)
            pub.lib->publish(pub.mosq, nullptr, t->latest.c_str(),
                              static_cast<int>(text.size()), text.data(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS) {
            // Not taken (the connection went away meanwhile): the packet stays first in
            // the queue, unless a full queue has dropped it already, and waits for the next
            // connection.
            pub.packets.with_lock([] { pub.connected = false; });
            continue;
        }
        // The producer may have dropped the packet taken as the oldest meanwhile; only a
        // packet still first is removed.
        if (size_t depth; pub.packets.pop_front_if(d, &depth))
            out_queue(pub.out, depth);
        pub.packets.with_lock([] {
            pub.unanswered += 2;
            pub.published++;
        });
    }
}

constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int mqtt_access_set(const mosquitto_calls* lib, mosquitto* mosq, const mqtt_access& access, orb_report* report)
{
    if (!access.user.empty()) {
        int rc = lib->username_pw_set(mosq, access.user.c_str(),
                                      access.password.empty() ? nullptr : access.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS)
            return orb_fail(report, -1, "user name: %s", lib->strerror(rc));
    }
    if (access.tls) {
        // The library verifies the broker's certificate and its host name unless told
        // otherwise, and it is never told otherwise here.
        const char* file = access.ca.empty() ? nullptr : access.ca.c_str();
        const char* dir = access.ca.empty() ? MQTT_SYSTEM_CAS : nullptr;
        int rc = lib->tls_set(mosq, file, dir, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return orb_fail(report, -1, "TLS with CA %s: %s", file != nullptr ? file : dir, lib->strerror(rc));
    }
    return 0;
}

std::string mqtt_received_text(int64_t ms)
{
    time_t t = static_cast<time_t>(ms / 1000);
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[96];  // room for any int in every field, so the text is never cut
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

void mqtt_base64(std::string& out, const uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < n)
            v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < n)
            v |= bytes[i + 2];
        out += BASE64[(v >> 18) & 63];
        out += BASE64[(v >> 12) & 63];
        out += i + 1 < n ? BASE64[(v >> 6) & 63] : '=';
        out += i + 2 < n ? BASE64[v & 63] : '=';
    }
}

bool mqtt_unbase64(std::string_view text, std::string& out)
{
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (int k = 0; k < 4; k++) {
            char c = text[i + k];
            const char* at = c == '\0' ? nullptr : std::strchr(BASE64, c);
            // Padding only in the last two places of the last group, and only at its end.
            if (c == '=' && i + 4 == text.size() && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                pad++;
                v <<= 6;
                continue;
            }
            if (at == nullptr || pad > 0)
                return false;
            v = (v << 6) | static_cast<uint32_t>(at - BASE64);
        }
        out += static_cast<char>((v >> 16) & 0xFF);
        if (pad < 2)
            out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1)
            out += static_cast<char>(v & 0xFF);
    }
    return true;
}

int mqtt_start(const std::string& host, int port, const std::string& topic,
               std::span<const station_sat> sats, const std::string& callsign,
               const mqtt_access& access, orb_report* report)
{
    if (sats.empty())
        return orb_fail(report, -1, "no satellite to publish");
    if (pub.running)
        return orb_fail(report, -1, "already running");
    pub.lib = net_mosquitto(report);
    if (pub.lib == nullptr)
        return -1;
    pub.lib->lib_init();
    std::string id = "orb5mon-" + std::to_string(getpid());
    pub.mosq = pub.lib->create(id.c_str(), true, nullptr);
    if (pub.mosq == nullptr)
        return orb_fail(report, -1, "cannot make a client");
    if (mqtt_access_set(pub.lib, pub.mosq, access, report) != 0) {
        pub.lib->destroy(pub.mosq);
        pub.mosq = nullptr;
        return -1;
    }
    pub.lib->connect_callback_set(pub.mosq, on_connect);
    pub.lib->disconnect_callback_set(pub.mosq, on_disconnect);
    pub.lib->publish_callback_set(pub.mosq, on_publish);
    pub.lib->log_callback_set(pub.mosq, on_log);
    pub.lib->reconnect_delay_set(pub.mosq, RECONNECT_S, RECONNECT_S, false);
    pub.where = host + ":" + std::to_string(port);
    pub.out = out_add("MQTT", "mqtt", pub.where.c_str(), clock_now());
    pub.was_connected = false;
    pub.topic = topic;
    pub.sats.clear();
    for (const station_sat& one : sats) {
        const std::string under = sats.size() == 1 ? topic : topic + "/" + one.ident.config;
        pub.sats.push_back({one.ident.config, under, under + "/packet", under + "/latest", one.ident});
    }
    pub.callsign = callsign;
    pub.packets.clear();
    pub.alerts.clear();
    pub.messages.clear();
    pub.station.clear();
    pub.station_due = false;
    pub.stop = false;
    pub.connected = false;
    // A broker that is down now is no fault: the network thread keeps trying.
    pub.lib->connect_async(pub.mosq, host.c_str(), port, 30);
    if (int rc = pub.lib->loop_start(pub.mosq); rc != MOSQ_ERR_SUCCESS) {
        orb_fail(report, -1, "%s", pub.lib->strerror(rc));
        pub.lib->destroy(pub.mosq);
        pub.mosq = nullptr;
        return -1;
    }
    orb_signals_blocked quiet;
    pub.thread = std::thread(publisher_thread);
    pub.running = true;
    return 0;
}

void mqtt_packet(const rec_decoded_ptr& d)
{
    if (!pub.running || d == nullptr)
        return;
    size_t depth = 0;
    pub.packets.put(d, &depth);
    out_queue(pub.out, depth);
}

void mqtt_alert(const std::string& config, const std::string& key, const std::string& json)
{
    if (!pub.running)
        return;
    pub.alerts.put({config, key, json});
    // The publisher waits on the packets' queue: woken through its lock, so that the wake
    // cannot fall between its look at the alerts and its sleep.
    pub.packets.with_lock([] {});
}

void mqtt_message(const std::string& sub, const std::string& json, bool retain)
{
    if (!pub.running)
        return;
    pub.messages.put({sub, json, retain});
    pub.packets.with_lock([] {});
}

void mqtt_station(const std::string& json)
{
    if (!pub.running)
        return;
    pub.packets.with_lock([&] {
        pub.station = json;
        pub.station_due = pub.connected && !json.empty();
    });
}

void mqtt_stop()
{
    if (!pub.running)
        return;
    pub.packets.with_lock([] { pub.stop = true; });
    pub.thread.join();
    pub.lib->disconnect(pub.mosq);
    pub.lib->loop_stop(pub.mosq, false);
    pub.lib->destroy(pub.mosq);
    pub.mosq = nullptr;
    pub.lib->lib_cleanup();
    pub.packets.clear();
    pub.running = false;
}

oq_counts mqtt_queue()
{
    return pub.packets.counts();
}

mqtt_counts mqtt_figures()
{
    const oq_counts n = pub.packets.counts();
    uint64_t published = 0;
    pub.packets.with_lock([&] { published = pub.published; });
    return {n.taken, n.dropped, published};
}
