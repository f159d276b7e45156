// A station's packet object read back: every field the hub records checked for its type
// and for NUL bytes (no database column takes them, and no station sends them), the
// frame decoded, its header checked as the monitor checks it and its packet check done
// again.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

#include "monitor/core/dates.h"
#include "hub/hub.h"
#include "monitor/core/stats.h"
#include "monitor/links/kiss.h"

namespace {

using json = nlohmann::json;

// Leaves out as it was when the key is missing or holds another type, so a caller must look at the
// result before it uses the text.
bool text_of(const json& o, const char* key, std::string& out)
{
    auto it = o.find(key);
    if (it == o.end() || !it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

// A number written with a fraction, such as 5.0, counts as floating point in the parser and is
// refused.
bool int_of(const json& o, const char* key, int lo, int hi, int& out)
{
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer())
        return false;
    int64_t v = it->get<int64_t>();
    // The range is tested at 64 bits, before the cast: 4294967296 is refused here, where an int
    // would have cut it to 0.
    if (v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

// "2026-12-20T21:05:00Z", or with milli "2026-12-20T21:05:00.250Z", into seconds since
// 1970 and the milliseconds (0 without milli). False for any other text.
bool iso_of(const std::string& text, bool milli, int64_t& seconds, int& ms)
{
    const int len = milli ? 24 : DATE_ISO_LEN;
    int y, mo, d, h, mi, s, n = 0;
    int m = 0;
    char z;
    const int got =
        milli ? std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%n", &y, &mo, &d, &h, &mi, &s, &m, &z, &n)
              : std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &y, &mo, &d, &h, &mi, &s, &z, &n);
    if (text.size() != static_cast<size_t>(len) || got != (milli ? 8 : 7) || n != len || z != 'Z' ||
        mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return false;
    struct tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    seconds = static_cast<int64_t>(timegm(&tm));
    ms = m;
    return true;
}

// "2026-12-20T21:05:00.250Z" into milliseconds since 1970.
bool received_of(const std::string& text, int64_t& ms)
{
    int64_t seconds;
    int milli;
    if (!iso_of(text, true, seconds, milli))
        return false;
    ms = seconds * 1000 + milli;
    return true;
}

bool has_nul(const std::string& s)
{
    return s.find('\0') != std::string::npos;
}

// Keeps the order of the array, since a sample's index becomes its seq in the database. One bad
// sample fails the whole list, and out may then hold those before it.
bool samples_of(const json& o, std::vector<hub_sample>& out)
{
    auto it = o.find("samples");
    if (it == o.end() || !it->is_array())
        return false;
    out.clear();
    for (const json& s : *it) {
        if (!s.is_object())
            return false;
        hub_sample x;
        if (!int_of(s, "channel", 0, 4095, x.chan) || !text_of(s, "name", x.name) ||
            !int_of(s, "raw", -1, 4095, x.raw) || !text_of(s, "units", x.units) || !text_of(s, "limit", x.limit))
            return false;
        // The key must be there even when there is no value: null is accepted, a missing "value"
        // is not.
        auto v = s.find("value");
        if (v == s.end() || !(v->is_null() || v->is_number()))
            return false;
        x.has_value = v->is_number();
        x.value = x.has_value ? v->get<double>() : 0;
        out.push_back(std::move(x));
    }
    return true;
}

// The level of a topic that names a station without a callsign: the one before
// "/packet", or, when that is the configuration the object names and two levels or more
// come before it (<...>/<station>/<CONFIG>/packet: a station of several satellites), the
// one before that. A station's default topic of one satellite, orbtools/<CONFIG>/packet,
// keeps naming it by its configuration, as it always did.
std::string_view station_level(std::string_view before, std::string_view config)
{
    auto last = [](std::string_view t) {
        const size_t at = t.rfind('/');
        return at == std::string_view::npos ? t : t.substr(at + 1);
    };
    const std::string_view level = last(before);
    if (level != config || before.size() == level.size())
        return level;
    const std::string_view up = before.substr(0, before.size() - level.size() - 1);
    return up.find('/') == std::string_view::npos ? level : last(up);
}

}  // namespace

bool hub_parse_message(std::string_view topic, std::string_view payload, hub_reception& r, std::string& why)
{
    // A station publishes on <topic>/packet; the level before names it when the object
    // carries no callsign.
    size_t slash = topic.rfind('/');
    if (slash == std::string_view::npos || slash == 0 || topic.substr(slash) != "/packet") {
        why = "not a packet topic";
        return false;
    }
    const std::string_view before = topic.substr(0, slash);
    if (payload.size() > HUB_MESSAGE_MAX) {
        why = "too long (" + std::to_string(payload.size()) + " bytes)";
        return false;
    }
    // The status bits are the samples' words told again: not kept, which halves the
    // work of reading a message.
    json o = json::parse(
        payload.begin(), payload.end(),
        [](int depth, json::parse_event_t event, json& parsed) {
            return !(depth == 1 && event == json::parse_event_t::key && parsed == "bits");
        },
        false);
    if (o.is_discarded()) {
        why = "not JSON";
        return false;
    }
    if (!o.is_object()) {
        why = "not a packet object";
        return false;
    }
    std::string frame64, time_text, received;
    if (!text_of(o, "frame", frame64)) {
        why = "no frame";
        return false;
    }
    if (!mqtt_unbase64(frame64, r.frame)) {
        why = "frame not base64";
        return false;
    }
    int n = static_cast<int>(r.frame.size());
    if (n < HUB_FRAME_MIN || n > HUB_FRAME_MAX) {
        why = "frame of " + std::to_string(n) + " bytes";
        return false;
    }
    if (!text_of(o, "satellite", r.satellite) || !text_of(o, "config", r.config)) {
        why = "no satellite or config";
        return false;
    }
    // The monitor's own header check, with the addresses of the configuration the
    // station names: a frame of another satellite, whatever its check, is not recorded.
    const hub_profile& prof = hub_profile_of(r.config);
    const auto* bytes = reinterpret_cast<const uint8_t*>(r.frame.data());
    if (const int reject = ax25_header_check(prof.filter, bytes, static_cast<int16_t>(n));
        reject != AX25_HEADER_GOOD) {
        if (reject != REJECT_FOREIGN) {
            why = "frame check wrong";
            return false;
        }
        char to[AX25_ADDR_TEXT + 6], from[AX25_ADDR_TEXT + 6];
        ax25_addr_text(bytes, to);
        ax25_addr_text(bytes + 7, from);
        if (prof.destination == to && prof.source == from)
            why = "not a UI frame of protocol F0";
        else
            why = std::string("address ") + from + ">" + to + ", not " + prof.source + ">" + prof.destination;
        return false;
    }
    r.time = static_cast<uint32_t>(std_packet_time(bytes + AX25_PACKET_OFFSET));
    char iso[24];
    date_iso_text(iso, r.time);
    if (!text_of(o, "time", time_text) || time_text != iso) {
        why = "time not the frame's";
        return false;
    }
    if (!text_of(o, "received", received) || !received_of(received, r.received_ms)) {
        why = "no reception time";
        return false;
    }
    if (!samples_of(o, r.samples)) {
        why = "samples not as a station sends them";
        return false;
    }
    auto st = o.find("station");
    if (st != o.end() && st->is_string() && !st->get<std::string>().empty())
        r.station = st->get<std::string>();
    else if (st == o.end() || st->is_null() || st->is_string())
        r.station = station_level(before, r.config);
    else {
        why = "station not a text";
        return false;
    }
    bool nul = has_nul(r.station) || has_nul(r.satellite) || has_nul(r.config);
    for (const hub_sample& x : r.samples)
        nul = nul || has_nul(x.name) || has_nul(x.units) || has_nul(x.limit);
    if (nul) {
        why = "a text holds a NUL byte";
        return false;
    }
    return true;
}

namespace {

// The level of topic before its last: the station's own level, "n0call" of
// "orbtools/n0call/pass".
std::string_view station_level(std::string_view topic)
{
    std::string_view level = topic.substr(0, topic.rfind('/'));
    return level.substr(level.rfind('/') == std::string_view::npos ? 0 : level.rfind('/') + 1);
}

// "2027-01-03T21:04:05Z" into seconds since 1970.
bool seconds_of(const json& o, const char* key, int64_t& out)
{
    std::string text;
    int milli;
    return text_of(o, key, text) && iso_of(text, false, out, milli);
}

bool count_of(const json& o, const char* key, int64_t& out)
{
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer())
        return false;
    out = it->get<int64_t>();
    return out >= 0 && out <= 100000000;
}

bool number_of(const json& o, const char* key, double lo, double hi, double& out)
{
    auto it = o.find(key);
    if (it == o.end() || !it->is_number())
        return false;
    out = it->get<double>();
    return out >= lo && out <= hi;
}

// A station's callsign: the object's text, else (null, absent or empty) the topic's
// level; no NUL, at most 64 bytes.
bool callsign_of(const json& o, const char* key, std::string_view topic, std::string& out)
{
    auto it = o.find(key);
    if (it != o.end() && it->is_string() && !it->get<std::string>().empty())
        out = it->get<std::string>();
    else if (it == o.end() || it->is_null() || it->is_string())
        out = station_level(topic);
    else
        return false;
    return !out.empty() && out.size() <= 64 && !has_nul(out);
}

json parse_object(std::string_view payload, std::string& why)
{
    if (payload.size() > HUB_MESSAGE_MAX) {
        why = "too long (" + std::to_string(payload.size()) + " bytes)";
        return json(json::value_t::discarded);
    }
    json o = json::parse(payload.begin(), payload.end(), nullptr, false);
    if (o.is_discarded())
        why = "not JSON";
    else if (!o.is_object())
        why = "not an object";
    return o.is_object() ? o : json(json::value_t::discarded);
}

}  // namespace

bool hub_parse_pass(std::string_view topic, std::string_view payload, hub_pass& p, std::string& why)
{
    json o = parse_object(payload, why);
    if (o.is_discarded())
        return false;
    if (!callsign_of(o, "station", topic, p.station)) {
        why = "station not a callsign";
        return false;
    }
    if (!text_of(o, "satellite", p.satellite) || !text_of(o, "config", p.config) || p.config.empty() ||
        has_nul(p.satellite) || has_nul(p.config)) {
        why = "no satellite or config";
        return false;
    }
    if (!count_of(o, "norad", p.norad) || !seconds_of(o, "aos", p.aos) ||
        !seconds_of(o, "culmination", p.culmination) || !seconds_of(o, "los", p.los) || p.los < p.aos ||
        !number_of(o, "max_elevation", -90, 90, p.max_elevation)) {
        why = "no pass: norad, aos, culmination, los or max_elevation missing or wrong";
        return false;
    }
    if (!count_of(o, "frames_heard", p.frames_heard) || !count_of(o, "frames_rejected", p.frames_rejected) ||
        !count_of(o, "frames_expected", p.frames_expected) || !number_of(o, "coverage", 0, 1, p.coverage) ||
        !count_of(o, "longest_gap_s", p.longest_gap)) {
        why = "the pass's figures missing or wrong";
        return false;
    }
    p.record.assign(payload);
    if (has_nul(p.record)) {
        why = "a text holds a NUL byte";
        return false;
    }
    return true;
}

bool hub_parse_station(std::string_view topic, std::string_view payload, int64_t now, hub_station& s,
                       std::string& why)
{
    json o = parse_object(payload, why);
    if (o.is_discarded())
        return false;
    if (!callsign_of(o, "callsign", topic, s.callsign)) {
        why = "callsign not a text";
        return false;
    }
    // The place is given whole or not at all; a value that is there must be a number.
    auto given = [&](const char* key) { return o.contains(key) && !o[key].is_null(); };
    s.has_place = given("latitude") && given("longitude");
    if ((given("latitude") != given("longitude")) ||
        (s.has_place && (!number_of(o, "latitude", -90, 90, s.latitude) ||
                         !number_of(o, "longitude", -180, 180, s.longitude)))) {
        why = "latitude and longitude not a place";
        return false;
    }
    s.has_altitude = given("altitude");
    if (s.has_altitude && !number_of(o, "altitude", -500, 9000, s.altitude)) {
        why = "altitude not metres";
        return false;
    }
    s.updated = now;
    return true;
}
