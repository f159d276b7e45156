// The station's alerts, looked for on the main loop's turns: every condition is a
// health_watch fed with the figures read now; what health_step says due becomes one
// record, made here in full and handed on.
#include "share/share_health.h"

#include <chrono>
#include <ctime>

#include "monitor/app/sats.h"
#include "monitor/core/dates.h"
#include "monitor/core/outputs.h"
#include "monitor/packets/packets.h"
#include "record/packet_record.h"
#include "serial/serial.h"

namespace {

struct watcher {
    bool running = false;
    health_settings s;
    alert_settings names;
    health_alert_fn alert = nullptr;
    health_tell_fn tell = nullptr;
    std::chrono::steady_clock::time_point looked{};
    health_watch link, archive;
    health_watch outputs[OUT_MAX];
    std::string refusal_told[OUT_MAX];  // the last refusal told of each output
    uint64_t overflows = 0;             // ring overflows already told
    int64_t overflow_told = 0;          // when the last overflow alert was raised
    std::string archive_reason;         // why the archive failed, kept for its alert
};

watcher hw;

std::string iso(int64_t t)
{
    char when[24];
    date_iso_text(when, static_cast<uint32_t>(t));
    return when;
}

std::string json_text(const std::string& s)
{
    std::string o;
    rec_json_string(o, s);
    return o;
}

void raise(const char* kind, const char* state, const char* previous, const std::string& text,
           const std::string& members, const std::string& topic, int64_t now)
{
    // A station of several satellites raises the alert for each, named by it, so that
    // each satellite's consumers (its MQTT topics, its dashboard) hear of it.
    if (hw.names.sats.size() < 2) {
        hw.alert(health_record(hw.names, kind, state, previous, text, members, topic, now));
        return;
    }
    for (const station_sat& one : hw.names.sats) {
        alert_settings names = hw.names;
        names.sats = {};
        names.several = true;
        names.satellite = one.ident.satellite;
        names.config = one.ident.config;
        hw.alert(health_record(names, kind, state, previous, text, members, topic, now));
    }
}

void look_link(const com_link_info& link, int64_t now)
{
    const int64_t since = hw.link.bad ? hw.link.since : link.down_since;
    switch (health_step(hw.link, link.down, link.down_since, now, hw.s.after)) {
    case HEALTH_ALERT:
        raise("link", "down", "up",
              "Link " + hw.s.device + " down for " + std::to_string(now - hw.link.since) +
                  " s, since " + iso(hw.link.since),
              "\"device\":" + json_text(hw.s.device), "link", now);
        break;
    case HEALTH_RETURN:
        raise("link", "up", "down",
              "Link " + hw.s.device + " up again after " + std::to_string(now - since) + " s down",
              "\"device\":" + json_text(hw.s.device), "link", now);
        break;
    case HEALTH_NOTHING: break;
    }
}

void look_archive(int64_t now)
{
    const bool failing = msat_archive_failing();
    if (failing)
        hw.archive_reason = msat_archive_error();
    const int64_t since = hw.archive.since;
    // A nearly full disk can take a record now and then (another file given up frees a
    // page): the archive is back only when its writes went well for health_after.
    switch (health_step(hw.archive, failing, 0, now, 0, hw.s.after)) {
    case HEALTH_ALERT:
        raise("archive", "failing", "ok", "Archive write failed: " + hw.archive_reason,
              "\"error\":" + json_text(hw.archive_reason), "archive", now);
        break;
    case HEALTH_RETURN:
        raise("archive", "ok", "failing",
              "Archive written again, " + std::to_string(now - since) +
                  " s after its first failure",
              "\"error\":null", "archive", now);
        break;
    case HEALTH_NOTHING: break;
    }
}

void look_output(int i, int64_t now)
{
    const out_state o = out_get(i);
    // A refusal will not mend by itself: told at once, as a message and as its alert.
    if (o.refused && !o.connected && hw.refusal_told[i] != o.error) {
        hw.refusal_told[i] = o.error;
        if (hw.tell != nullptr)
            hw.tell(std::string("orb5mon: ") + o.name + " to " + o.target + ": " + o.error +
                    "; nothing is delivered until it is mended");
    }
    if (o.connected)
        hw.refusal_told[i].clear();
    // Down: a failure since the last success, or (MQTT) no connection yet since start.
    const bool bad = !o.connected && o.down_since != 0;
    health_watch& w = hw.outputs[i];
    const int64_t since = w.since;
    const std::string members = std::string("\"output\":") + json_text(o.key) +
                                ",\"target\":" + json_text(o.target) +
                                ",\"queued\":" + std::to_string(o.queued) + ",\"error\":";
    const std::string topic = std::string("output/") + o.key;
    switch (health_step(w, bad, o.down_since, now, o.refused ? 0 : hw.s.after)) {
    case HEALTH_ALERT:
        raise("output", "down", "up",
              std::string("Output ") + o.name + " to " + o.target + " down for " +
                  std::to_string(now - w.since) + " s" +
                  (o.error[0] != '\0' ? std::string(": ") + o.error : std::string()),
              members + (o.error[0] != '\0' ? json_text(o.error) : "null"), topic, now);
        break;
    case HEALTH_RETURN:
        raise("output", "up", "down",
              std::string("Output ") + o.name + " to " + o.target + " up again after " +
                  std::to_string(now - since) + " s down",
              members + "null", topic, now);
        break;
    case HEALTH_NOTHING: break;
    }
}

// Every overflow is told, but at most one alert in health_after: one that comes within
// it is told with the next alert after it, with the count in all.
void look_overflow(const com_link_info& link, int64_t now)
{
    if (link.ring_overflows <= hw.overflows)
        return;
    if (hw.overflow_told != 0 && now - hw.overflow_told < hw.s.after)
        return;
    const uint64_t n = link.ring_overflows - hw.overflows;
    hw.overflows = link.ring_overflows;
    hw.overflow_told = now;
    raise("overflow", "overflow", "ok",
          "Receive ring of " + hw.s.device + " overflowed: " + std::to_string(n) + " more, " +
              std::to_string(link.ring_overflows) + " in all",
          "\"device\":" + json_text(hw.s.device) +
              ",\"count\":" + std::to_string(link.ring_overflows),
          "overflow", now);
}

}  // namespace

health_step_result health_step(health_watch& w, bool bad, int64_t since, int64_t now, int after,
                               int back_after)
{
    if (!bad) {
        w.bad = false;
        if (!w.told)
            return HEALTH_NOTHING;
        if (w.good_since == 0)
            w.good_since = now;
        if (now - w.good_since < back_after)
            return HEALTH_NOTHING;
        w.told = false;
        w.good_since = 0;
        return HEALTH_RETURN;
    }
    w.good_since = 0;
    if (!w.bad) {
        w.bad = true;
        // A new spell before the return was told goes on from the first.
        if (!w.told)
            w.since = since != 0 && since <= now ? since : now;
    }
    if (w.told || now - w.since < after)
        return HEALTH_NOTHING;
    w.told = true;
    return HEALTH_ALERT;
}

alert_record health_record(const alert_settings& names, const char* kind, const char* state,
                           const char* previous, const std::string& text,
                           const std::string& members, const std::string& topic, int64_t now)
{
    alert_record r;
    r.time = static_cast<uint32_t>(now);
    r.kind = kind;
    r.state_word = state;
    r.previous_word = previous;
    r.text = text;
    r.topic = topic;
    alert_name_satellite(r, names);
    std::string& j = r.json;
    j = "{\"time\":" + json_text(iso(now)) + ",\"satellite\":" + json_text(names.satellite) +
        ",\"config\":" + json_text(names.config) +
        ",\"station\":" + (names.station.empty() ? std::string("null") : json_text(names.station)) +
        ",\"kind\":" + json_text(kind);
    if (!members.empty())
        j += "," + members;
    j += ",\"state\":" + json_text(state) + ",\"previous\":" + json_text(previous) +
         ",\"text\":" + json_text(r.text) + "}";
    return r;
}

void health_start(const health_settings& s, const alert_settings& names, health_alert_fn alert,
                  health_tell_fn tell)
{
    hw = watcher{};
    hw.s = s;
    hw.names = names;
    hw.alert = alert;
    hw.tell = tell;
    // Overflows before the watch began (none, at start) are not told.
    hw.overflows = com_link_status(s.port).ring_overflows;
    hw.running = alert != nullptr;
}

void health_look()
{
    if (!hw.running)
        return;
    const auto t = std::chrono::steady_clock::now();
    if (t - hw.looked < std::chrono::milliseconds(HEALTH_LOOK_MS))
        return;
    hw.looked = t;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const com_link_info link = com_link_status(hw.s.port);
    look_link(link, now);
    look_overflow(link, now);
    if (hw.s.archive)
        look_archive(now);
    const int n = out_count();
    for (int i = 0; i < n; i++)
        look_output(i, now);
}

void health_stop()
{
    hw.running = false;
}
