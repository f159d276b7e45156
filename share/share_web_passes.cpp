// The web view's passes. Every number shown is written once as text (the JSON's), and the
// section's HTML is made from those texts, on the server as by the page's script, so the
// two read the same: times in whole seconds of UTC, angles with one decimal.
#include "share/share_web_passes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "monitor/core/dates.h"
#include "orbit/orbit_sun.h"
#include "record/packet_record.h"

namespace {

constexpr double LOOK_EVERY_S = 1;           // the files are looked at at most this often
constexpr double LIST_MAX_AGE_S = 6 * 3600;  // a pass list is made again after this long
// An empty list has no first LOS to pass by, so its age is what makes wpass_refresh search again:
// a list of no passes made at 0 is due at 3600, one with passes at 21600 or at the LOS of its
// first pass, whichever comes sooner.
constexpr double EMPTY_LIST_AGE_S = 3600;    // ... or this, when it holds no pass
// The list reaches a day past the days shown, so that it still holds every pass within
// them from anywhere in its life.
constexpr double LIST_SPAN_S = (WPASS_DAYS + 1) * 86400.0;

// The stamp stands for the file's content: wpass_refresh reads a file again when its stamp differs
// from the kept one. Device and inode catch a file replaced by a rename, size and time one written
// in place. An empty path and a failing stat both give the untouched default stamp, so an unset
// path and a missing file compare equal.
wpass_stamp stamp_of(const std::string& path)
{
    wpass_stamp s;
    struct stat sb;
    if (path.empty() || stat(path.c_str(), &sb) != 0)
        return s;
    s.exists = true;
    s.dev = sb.st_dev;
    s.ino = sb.st_ino;
    s.size = sb.st_size;
    // The cast comes before the product, so the seconds are multiplied as 64-bit whatever the
    // width of time_t: 1 s and 500000000 ns give 1500000000.
    s.mtime_ns = static_cast<int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
    return s;
}

// "2027-01-03T10:20:41Z": t rounded to the second; "" outside the 32-bit times.
std::string iso(double t)
{
    // The test is on t itself, not on the rounded s: -0.3 would round to 0 but gives "", and NaN
    // fails t >= 0 as well, so the s rounded from it is never used. Callers put the result between
    // quotes in the JSON, where "" still parses.
    const long long s = std::llround(t);
    if (!(t >= 0) || s > 0xFFFFFFFFLL)
        return "";
    char text[DATE_ISO_LEN + 1];
    date_iso_text(text, static_cast<uint32_t>(s));
    return text;
}

// One decimal, never "-0.0".
std::string fixed1(double v)
{
    // The result goes unquoted into the JSON, which has no NaN or infinity, so these become 0.0.
    // The sign is dropped after rounding, since that is where it appears: -0.04 prints as "-0.0"
    // and is returned as "0.0", while -0.06 stays "-0.1".
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", std::isfinite(v) ? v : 0.0);
    std::string s = text;
    return s == "-0.0" ? "0.0" : s;
}

// The texts of one pass, as its JSON object holds them.
struct pass_text {
    std::string aos, tca, los;  // ISO 8601
    std::string max_el, aos_az, tca_az, los_az;
    long duration;
};

// The duration is rounded from the exact times, not taken from the two texts, so it can differ by
// a second from their difference: AOS at 10.4 and LOS at 20.6 are written as seconds 10 and 21,
// the duration as 10.
pass_text text_of(const orbit_pass& p)
{
    return {iso(p.aos),
            iso(p.tca),
            iso(p.los),
            fixed1(p.max_elevation),
            fixed1(p.aos_azimuth),
            fixed1(p.tca_azimuth),
            fixed1(p.los_azimuth),
            std::lround(p.los - p.aos)};
}

// Nothing is escaped here: the times are iso texts or empty, and the numbers come from fixed1 and
// std::to_string, which give plain JSON numbers. A field of free text would have to go through
// rec_json_string instead.
void pass_json(std::string& o, const pass_text& t)
{
    o += "{\"aos\":\"" + t.aos + "\",\"culmination\":\"" + t.tca + "\",\"los\":\"" + t.los +
         "\",\"max_elevation\":" + t.max_el + ",\"aos_azimuth\":" + t.aos_az +
         ",\"culmination_azimuth\":" + t.tca_az + ",\"los_azimuth\":" + t.los_az +
         ",\"duration_s\":" + std::to_string(t.duration) + '}';
}

// The passes shown as next: not under way at now, rising within WPASS_DAYS days, the
// first WPASS_SHOWN of them; and the pass under way (nullptr when none).
void pick(const wpass_state& p, double now, std::vector<const orbit_pass*>& next,
          const orbit_pass*& current)
{
    // The pointers lead into p.passes and are good until compute clears that list, so callers use
    // them at once and keep none. current is reset here but next is only appended to: it has to be
    // passed in empty.
    current = nullptr;
    for (const orbit_pass& x : p.passes) {
        // A pass runs from its AOS up to, but not including, its LOS. At now = 1000 a pass from
        // 900 to 1000 is over and one from 1000 to 1600 is under way; wpass_in_pass draws the same
        // line.
        if (x.los <= now)
            continue;
        if (x.aos <= now) {
            // Should two passes overlap at now, the first in the list stays the current one, and
            // the other is shown neither as current nor as next.
            current = current == nullptr ? &x : current;
            continue;
        }
        // The window is measured at AOS, so a pass that rises just inside it is listed even when
        // it sets outside. The list itself reaches a day further, so passes beyond the window are
        // normal here and are left out.
        if (x.aos < now + WPASS_DAYS * 86400.0 && next.size() < static_cast<size_t>(WPASS_SHOWN))
            next.push_back(&x);
    }
}

// The satellite as the station sees it now, written as the JSON's texts.
struct now_text {
    std::string elevation, azimuth, range, range_rate;
    std::string doppler, frequency;  // "" without a downlink
    bool sunlit;
};

// False means that the model gives no position for this time; out is then untouched and the
// callers take their branch without a current view. The position depends on now, so it is worked
// out again at each call and not kept in the state.
bool look_now(const wpass_state& p, double now, now_text& out)
{
    orbit_view v;
    if (orbit_view_at(p.model, p.set.station, now, v) != ORBIT_OK)
        return false;
    double sun[3];
    orbit_sun_position(now, sun);
    char rr[32];
    std::snprintf(rr, sizeof rr, "%.3f", v.look.range_rate);
    // The two empty texts are the Doppler shift and the frequency. They stay empty without a
    // downlink, which wpass_json turns into null and wpass_html into words. The range rate gets
    // three decimals, so it cannot use fixed1 and needs its own removal of the minus sign from
    // zero below.
    out = {fixed1(v.look.elevation),   fixed1(v.look.azimuth), fixed1(v.look.range), rr, "", "",
           orbit_sunlit(v.teme.r, sun)};
    if (out.range_rate == "-0.000")
        out.range_rate = "0.000";
    if (p.set.downlink > 0) {
        // orbit_doppler gives the frequency as heard, so the shift is what is left after taking
        // the downlink away: heard at 437005000 from a downlink of 437000000, it is "5000.0". Both
        // texts are in Hz.
        const double heard = orbit_doppler(p.set.downlink, v.look.range_rate);
        out.doppler = fixed1(heard - p.set.downlink);
        out.frequency = fixed1(heard);
    }
    return true;
}

// Elements: their epoch and age in days at now (one decimal).
std::string age_text(const wpass_state& p, double now)
{
    // The age is negative for a set whose epoch lies ahead of now: an epoch half a day away gives
    // "-0.5". Such a set does not count as old.
    return fixed1((now - orbit_epoch_unix(p.el.el)) / 86400.0);
}

// The exact age is compared, not the text shown. The warnings in wpass_html and in the page's
// script spell the limit out as 14 days, so a change of WPASS_OLD_DAYS has to go together with
// both texts.
bool old(const wpass_state& p, double now)
{
    return (now - orbit_epoch_unix(p.el.el)) / 86400.0 > WPASS_OLD_DAYS;
}

// Each failure sets p.error and returns before the set, the model or has_set is touched. A set
// read earlier therefore stays in use, and the page shows its passes together with the message
// about the newer file.
void read_elements(wpass_state& p)
{
    std::vector<orbit_element_set> sets;
    orb_report why;
    if (orbit_elements_read(p.set.elements.c_str(), sets, &why) != ORBIT_ELEMENTS_OK) {
        p.error = why.message;
        return;
    }
    if (p.set.norad <= 0) {
        p.error = "the configuration has no `o norad` line: no satellite to look for";
        return;
    }
    const orbit_element_set* s = orbit_elements_find(sets, p.set.norad);
    if (s == nullptr) {
        p.error = p.set.elements + ": no element set of NORAD " + std::to_string(p.set.norad);
        return;
    }
    // The model is built in a local, so that a set the model rejects leaves p.model as it was.
    // p.el and p.model are replaced together further down and always belong to the same set.
    orbit_model m{};
    if (int err = orbit_sgp4_init(s->el, m); err != ORBIT_OK) {
        p.error = p.set.elements + ":" + std::to_string(s->line) + ": the set of " +
                  std::to_string(p.set.norad) + ": " + orbit_sgp4_error_text(err);
        return;
    }
    // This also removes a message that compute left about the previous set. Clearing p.computed
    // makes wpass_refresh build the pass list from the new set within the same call.
    p.error.clear();
    p.el = *s;
    p.model = m;
    p.has_set = true;
    p.computed = false;
}

void compute(wpass_state& p, double now)
{
    // Marked as computed before anything can fail or return early: without a usable set the list
    // is simply empty, and it is tried again by age or when new elements are read, not at each
    // call.
    p.computed = true;
    p.computed_at = now;
    p.passes.clear();
    p.track.clear();
    if (!p.has_set)
        return;
    // A message already there, about the elements file, is kept in preference to the model's.
    // Whatever the search has put into p.passes is used either way.
    if (int err = orbit_passes(p.model, p.set.station, now, now + LIST_SPAN_S, p.set.min_elevation,
                               p.passes);
        err != ORBIT_OK && p.error.empty())
        p.error = std::string("the model fails within the days shown: ") +
                  orbit_sgp4_error_text(err);
    // The track of the first pass not over: the one under way, or the next.
    for (const orbit_pass& x : p.passes) {
        if (x.los <= now)
            continue;
        // Whole seconds, so that the JSON's step is the step taken.
        p.track_step = std::max(std::lround(WPASS_TRACK_STEP_S),
                                static_cast<long>(std::ceil((x.los - x.aos) / WPASS_TRACK_POINTS)));
        // The last point is put at LOS itself, however the step divides the pass: 95 s in steps of
        // 10 gives points at 0, 10 and so on to 90, then 95. The loop ends on that point. A time
        // for which the model fails adds no point.
        for (double t = x.aos;; t += static_cast<double>(p.track_step)) {
            const double at = t < x.los ? t : x.los;
            orbit_view v;
            if (orbit_view_at(p.model, p.set.station, at, v) == ORBIT_OK)
                p.track.push_back({v.look.azimuth, v.look.elevation});
            if (at >= x.los)
                break;
        }
        break;
    }
}

// The newest lines of the report that are records of this satellite, oldest first.
void read_report(wpass_state& p)
{
    // Cleared before the file is opened, so that a report that has gone leaves an empty list and
    // not the records of the old file.
    p.latest.clear();
    std::ifstream f(p.set.report, std::ios::binary);
    if (!f)
        return;
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    // The report may grow without bound, so no more than its last WPASS_TAIL_BYTES are read.
    // Records of this satellite that lie further back are not found, even if fewer than
    // WPASS_LATEST turn up.
    const std::streamoff from = size > static_cast<std::streamoff>(WPASS_TAIL_BYTES)
                                    ? size - static_cast<std::streamoff>(WPASS_TAIL_BYTES)
                                    : 0;
    f.seekg(from);
    std::string tail(static_cast<size_t>(size - from), '\0');
    f.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    // Fewer bytes than asked for arrive when the file has become shorter since its size was taken;
    // the rest of the buffer is still zeros and is cut off.
    tail.resize(static_cast<size_t>(f.gcount()));
    size_t at = 0;
    // A line cut by the start of the tail is not whole: left out.
    if (from > 0) {
        // The byte before the tail is not looked at, so the first line is dropped even when the
        // tail happens to start exactly at a line's beginning. A tail without any line end holds
        // no whole line, and at = tail.size() skips the loop.
        at = tail.find('\n');
        at = at == std::string::npos ? tail.size() : at + 1;
    }
    std::vector<std::string> mine;
    while (at < tail.size()) {
        // Leaving an unfinished line loses nothing: once the rest of it is written, the file's
        // stamp changes and wpass_refresh reads the report again.
        size_t end = tail.find('\n', at);
        // A last line without its line end is still being written: left for later.
        if (end == std::string::npos)
            break;
        std::string line = tail.substr(at, end - at);
        // Moved on before the checks below, since they leave the line with continue; advancing
        // later would read the same line forever.
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // With false as the last argument the parser throws nothing and returns a discarded value
        // for bad text, so one broken line does not stop the reading of the others.
        const nlohmann::json r = nlohmann::json::parse(line, nullptr, false);
        // A line that does not parse, or is not a record, is skipped.
        if (r.is_discarded() || !r.is_object())
            continue;
        const auto c = r.find("config");
        const auto a = r.find("aos");
        if (c == r.end() || !c->is_string() || *c != p.set.config || a == r.end() ||
            !a->is_string())
            continue;
        // Kept as written (a whole JSON value, its keys in their order), but for a CR
        // between its tokens: a blank, as the event stream takes one line.
        std::replace(line.begin(), line.end(), '\r', ' ');
        mine.push_back(line);
    }
    // Lines are gathered in file order, so the newest are at the end: with 12 found and 10 to
    // keep, the first 2 are dropped. wpass_html and the script turn the order round to show the
    // newest first.
    const size_t keep = std::min(mine.size(), static_cast<size_t>(WPASS_LATEST));
    p.latest.assign(mine.end() - static_cast<std::ptrdiff_t>(keep), mine.end());
}

// Fits element text and attribute values in double quotes; a single quote passes unchanged, so the
// result must not go into an attribute quoted with those. The script's esc replaces the same four
// characters.
void html_text(std::string& out, std::string_view s)
{
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

// "2027-01-03T10:20:41Z" as "2027-01-03 10:20:41"; its clock alone "10:20:41".
std::string people(const std::string& iso_text)
{
    // Any text of another length is returned as it is, including the "" that iso gives for a time
    // out of range. The length is the sole check, so a text from the report has to be escaped
    // after this call like any other.
    return iso_text.size() == DATE_ISO_LEN ? iso_text.substr(0, 10) + " " + iso_text.substr(11, 8)
                                           : iso_text;
}

std::string clock_of(const std::string& iso_text)
{
    return iso_text.size() == DATE_ISO_LEN ? iso_text.substr(11, 8) : iso_text;
}

// Hours appear from 3600 s on, and the leading part is not padded: 754 gives "12:34", 3725 gives
// "1:02:05".
std::string duration_text(long s)
{
    char b[32];
    if (s >= 3600)
        std::snprintf(b, sizeof b, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
    return b;
}

// "in 42 s", "in 17 min", "in 3 h 05 min".
std::string until_text(long long s)
{
    // Units are cut off, not rounded: 119 s is "in 1 min", and 11100 s is "in 3 h 05 min". The
    // script's until has to cut in the same way, or the text would jump when the page goes live.
    if (s < 60)
        return "in " + std::to_string(s) + " s";
    if (s < 3600)
        return "in " + std::to_string(s / 60) + " min";
    char b[48];
    std::snprintf(b, sizeof b, "in %lld h %02lld min", s / 3600, s / 60 % 60);
    return b;
}

// Takes the rounded text and not the number, so that a shift of 0.04 Hz, written "0.0", gets no
// plus sign.
std::string signed1(const std::string& s)
{
    return s != "0.0" && s[0] != '-' ? "+" + s : s;
}

// The number of a record's member as shown: integers as they are, one decimal for
// elevations, "-" for null or none.
std::string member(const nlohmann::json& r, const char* key, int decimals)
{
    // A missing key, a null and a text all give "-". So does a value that is no object, as find on
    // it returns end(), which lets wpass_html call this without checking the record first.
    const auto it = r.find(key);
    if (it == r.end() || !it->is_number())
        return "-";
    const double v = it->get<double>();
    if (decimals == 0)
        return std::to_string(std::llround(v));
    return fixed1(v);
}

// Coverage 0.960 as "96.0 %".
std::string coverage_text(const nlohmann::json& r)
{
    const auto it = r.find("coverage");
    if (it == r.end() || !it->is_number())
        return "-";
    // Worked out in whole thousandths, so that the digits come from integers and match the
    // script's: 0.9604 gives 960 and "96.0 %", 1 gives 1000 and "100.0 %". The remainder has the
    // sign of n in C++, hence the digit after the point is made positive.
    const long long n = std::llround(it->get<double>() * 1000);
    return std::to_string(n / 10) + "." + std::to_string(n % 10 < 0 ? -(n % 10) : n % 10) + " %";
}

constexpr const char DEG[] = "\xC2\xB0";  // the degree sign, UTF-8

}  // namespace

// Replacing the whole state also drops the stamps, the passes and the messages, so the next
// wpass_refresh starts from nothing. The settings are stored after that, as the reset would wipe
// them.
void wpass_init(wpass_state& p, const wpass_settings& s)
{
    p = wpass_state{};
    p.set = s;
}

// Brings the state up to now and tells whether anything was read or computed anew, even if the
// outcome is the same as before. The files come first: read_elements clears p.computed, so the
// check for a due list below sees it in the same call. wpass_json and wpass_html read the state as
// it stands and refresh nothing themselves.
bool wpass_refresh(wpass_state& p, double now)
{
    bool changed = false;
    // The second test is for a clock set back: without it no file would be looked at until the
    // time had caught up with p.looked again.
    if (now - p.looked >= LOOK_EVERY_S || now < p.looked) {
        p.looked = now;
        const wpass_stamp e = stamp_of(p.set.elements);
        // The stamp alone would miss a file absent from the start, as its stamp equals the initial
        // one; the second test lets that first look set the error. With an error set, a file that
        // could not be used is left alone until its stamp changes.
        if (e != p.elements_stamp || (!p.has_set && p.error.empty())) {
            p.elements_stamp = e;
            if (e.exists) {
                read_elements(p);
            } else {
                // has_set is not cleared, so when the file disappears the passes go on from the
                // set last read, with this message beside them.
                p.error = p.set.elements + ": " + "no such file";
            }
            changed = true;
        }
        const wpass_stamp r = stamp_of(p.set.report);
        if (r != p.report_stamp) {
            p.report_stamp = r;
            read_report(p);
            changed = true;
        }
    }
    // The last test keeps the first pass of the list one that is not over. wpass_json depends on
    // that, because the stored track belongs to that pass alone; computing again at its LOS moves
    // both list and track on to the next one. A clock set back also makes the list due, since it
    // was searched from a later time.
    const bool due = !p.computed || now < p.computed_at || now - p.computed_at >= LIST_MAX_AGE_S ||
                     (p.passes.empty() && now - p.computed_at >= EMPTY_LIST_AGE_S) ||
                     (!p.passes.empty() && now >= p.passes.front().los);
    if (due) {
        compute(p, now);
        changed = true;
    }
    return changed;
}

bool wpass_in_pass(const wpass_state& p, double now)
{
    for (const orbit_pass& x : p.passes)
        if (x.aos <= now && now < x.los)
            return true;
    return false;
}

// Written by hand and not with the JSON library, so that the numbers are the very texts that
// wpass_html shows. Free text such as names and errors goes through rec_json_string, which writes
// the quotes too; the numbers are put in bare.
std::string wpass_json(const wpass_state& p, double now)
{
    std::string o = "{\"satellite\":";
    rec_json_string(o, p.set.satellite);
    o += ",\"config\":";
    rec_json_string(o, p.set.config);
    o += ",\"norad\":";
    o += p.set.norad > 0 ? std::to_string(p.set.norad) : "null";
    o += ",\"time\":\"" + iso(now) + '"';
    char station[160];
    std::snprintf(station, sizeof station,
                  "{\"latitude\":%.4f,\"longitude\":%.4f,\"altitude\":%.1f}",
                  p.set.station.latitude, p.set.station.longitude, p.set.station.altitude);
    o += ",\"station\":";
    o += station;
    o += ",\"min_elevation\":" + fixed1(p.set.min_elevation);
    o += ",\"downlink_hz\":";
    o += p.set.downlink > 0 ? fixed1(p.set.downlink) : "null";
    o += ",\"elements\":";
    if (p.has_set) {
        o += "{\"name\":";
        rec_json_string(o, p.el.name);
        o += ",\"epoch\":\"" + iso(orbit_epoch_unix(p.el.el)) +
             "\",\"age_days\":" + age_text(p, now) +
             ",\"old\":" + (old(p, now) ? "true" : "false") + '}';
    } else {
        o += "null";
    }
    // An error does not exclude elements: both are given when a newer file could not be used and
    // the earlier set is still in service.
    o += ",\"error\":";
    if (p.error.empty())
        o += "null";
    else
        rec_json_string(o, p.error);
    std::vector<const orbit_pass*> next;
    const orbit_pass* current = nullptr;
    pick(p, now, next, current);
    // The day limit is sent along because the script needs it for its sentence about no pass being
    // near.
    o += ",\"next\":{\"shown\":" + std::to_string(WPASS_SHOWN) +
         ",\"days\":" + std::to_string(WPASS_DAYS) + ",\"passes\":[";
    for (size_t i = 0; i < next.size(); i++) {
        if (i > 0)
            o += ',';
        pass_json(o, text_of(*next[i]));
    }
    o += "]},\"current\":";
    now_text n;
    if (current != nullptr && look_now(p, now, n)) {
        o += "{\"elevation\":" + n.elevation + ",\"azimuth\":" + n.azimuth +
             ",\"range_km\":" + n.range + ",\"range_rate_km_s\":" + n.range_rate +
             ",\"doppler_hz\":" + (n.doppler.empty() ? "null" : n.doppler) +
             ",\"frequency_hz\":" + (n.frequency.empty() ? "null" : n.frequency) +
             ",\"sunlit\":" + (n.sunlit ? "true" : "false") + ",\"pass\":";
        pass_json(o, text_of(*current));
        o += '}';
    } else {
        o += "null";
    }
    // The track of the pass the sky plot shows: the one under way, else the next.
    const orbit_pass* shown = current != nullptr ? current : next.empty() ? nullptr : next.front();
    o += ",\"track\":";
    // The track was made for the first pass of the list, so it is sent only when that is the pass
    // shown. If the first pass has ended since the last refresh, the pass shown is a later one,
    // and null goes out instead of a track that is not its own.
    if (shown != nullptr && !p.passes.empty() && shown == &p.passes.front() && !p.track.empty()) {
        o += "{\"aos\":\"" + iso(shown->aos) + "\",\"step_s\":" + std::to_string(p.track_step) +
             ",\"points\":[";
        for (size_t i = 0; i < p.track.size(); i++)
            o += (i > 0 ? ",[" : "[") + fixed1(p.track[i].azimuth) + ',' +
                 fixed1(p.track[i].elevation) + ']';
        o += "]}";
    } else {
        o += "null";
    }
    o += ",\"latest\":[";
    for (size_t i = 0; i < p.latest.size(); i++) {
        if (i > 0)
            o += ',';
        // Put in as it stands, without quotes: read_report kept only lines that parse as JSON
        // objects, and took out the CRs that would break the one-line event.
        o += p.latest[i];
    }
    o += "]}";
    return o;
}

// The ids written here are what the script's onPasses looks up and fills, so an id, a text or a
// column changed here has to be changed there as well.
std::string wpass_html(const wpass_state& p, double now)
{
    std::vector<const orbit_pass*> next;
    const orbit_pass* current = nullptr;
    pick(p, now, next, current);
    std::string o = "<section class=\"wide\" id=\"passes\"><h2>Passes</h2>";
    // The elements and what is wrong.
    o += "<p id=\"pass-elements\"";
    // The opening tag above is still unfinished; each branch ends it, with the class or without,
    // before its text.
    if (!p.has_set) {
        o += " class=\"bad\">No elements";
    } else {
        const std::string epoch = people(iso(orbit_epoch_unix(p.el.el)));
        if (old(p, now))
            o += " class=\"bad\">Elements of " + epoch + " UTC, " + age_text(p, now) +
                 " days old: older than 14 days, the passes may be far off";
        else
            o += ">Elements of " + epoch + " UTC, " + age_text(p, now) + " days old";
    }
    o += "</p>";
    // The paragraph is written even without an error, hidden, so that the script has an element to
    // fill when one comes up later.
    o += p.error.empty() ? "<p id=\"pass-error\" class=\"bad\" hidden>"
                         : "<p id=\"pass-error\" class=\"bad\">";
    html_text(o, p.error);
    o += "</p>";
    o += "<div class=\"passes\"><div class=\"sky-box\"><div id=\"sky\"></div><p class=\"note\" "
         "id=\"sky-note\">";
    if (current != nullptr)
        o += "The pass under way: AOS " + clock_of(iso(current->aos)) + ", LOS " +
             clock_of(iso(current->los)) + " UTC";
    else if (!next.empty())
        o += "The next pass: AOS " + clock_of(iso(next.front()->aos)) + ", LOS " +
             clock_of(iso(next.front()->los)) + " UTC";
    else
        o += "No pass to draw";
    o += "</p><noscript><p class=\"note\">The sky plot needs JavaScript.</p></noscript></div>";
    // The pass under way.
    o += "<div class=\"pass-info\"><h3>Now</h3><div id=\"pass-now\">";
    now_text n;
    if (current != nullptr && look_now(p, now, n)) {
        const pass_text c = text_of(*current);
        o += "<table><tr><td>Elevation</td><td class=\"v\">" + n.elevation + DEG +
             "</td></tr><tr><td>Azimuth</td>"
             "<td class=\"v\">" +
             n.azimuth + DEG + "</td></tr><tr><td>Range</td><td class=\"v\">" + n.range +
             " km</td></tr><tr><td>Doppler</td><td class=\"v\">" +
             (n.doppler.empty() ? std::string("no downlink given") : signed1(n.doppler) + " Hz") +
             "</td></tr><tr><td>Sunlit</td><td class=\"v\">" + (n.sunlit ? "yes" : "no") +
             "</td></tr><tr><td>Pass</td><td class=\"v\">max " + c.max_el + DEG + " at " +
             clock_of(c.tca) + ", LOS " + clock_of(c.los) + "</td></tr></table>";
    } else if (!next.empty()) {
        // Both times are rounded before the subtraction, because the script has just the whole
        // seconds of the JSON. With AOS at 100.4 and now at 40.6 both get 100 - 41 = 59, "in 59
        // s", where rounding the exact 59.8 would give "in 1 min".
        o += "<p>No pass under way. Next AOS " + people(iso(next.front()->aos)) + " UTC, " +
             until_text(std::llround(next.front()->aos) - std::llround(now)) + ".</p>";
    } else {
        o += "<p>No pass under way, and none within " + std::to_string(WPASS_DAYS) + " days.</p>";
    }
    o += "</div>";
    // The next passes.
    o += "<h3>Next passes (the next " + std::to_string(WPASS_SHOWN) + " within " +
         std::to_string(WPASS_DAYS) +
         " days)</h3><div class=\"scroll\"><table id=\"pass-next\"><tr><th>AOS (UTC)</th><th "
         "class=\"v\">Az</th>"
         "<th>Culmination</th><th class=\"v\">Max el</th><th class=\"v\">Az</th><th>LOS</th><th "
         "class=\"v\">Az</th>"
         "<th class=\"v\">Duration</th></tr>";
    for (const orbit_pass* x : next) {
        const pass_text t = text_of(*x);
        o += "<tr><td>" + people(t.aos) + "</td><td class=\"v\">" + t.aos_az + DEG + "</td><td>" +
             clock_of(t.tca) + "</td><td class=\"v\">" + t.max_el + DEG + "</td><td class=\"v\">" +
             t.tca_az + DEG + "</td><td>" + clock_of(t.los) + "</td><td class=\"v\">" + t.los_az +
             DEG + "</td><td class=\"v\">" + duration_text(t.duration) + "</td></tr>";
    }
    o += "</table></div><p class=\"note\" id=\"pass-next-none\"";
    o += next.empty() ? ">None.</p>" : " hidden>None.</p>";
    o += "</div></div>";
    // The latest passes of the pass report, newest first.
    o += "<h3>Latest passes heard</h3><div class=\"scroll\"><table id=\"pass-latest\"><tr><th>AOS "
         "(UTC)</th>"
         "<th class=\"v\">Max el</th><th class=\"v\">Heard</th><th class=\"v\">Expected</th><th "
         "class=\"v\">Coverage</th>"
         "<th class=\"v\">Longest gap</th><th class=\"v\">Rejected</th></tr>";
    for (auto it = p.latest.rbegin(); it != p.latest.rend(); ++it) {
        // The records are kept as text for the JSON, so they are parsed again here for their
        // members.
        const nlohmann::json r = nlohmann::json::parse(*it, nullptr, false);
        const std::string aos = r.is_object() && r.contains("aos") && r["aos"].is_string()
                                    ? r["aos"].get<std::string>()
                                    : "";
        const std::string gap = member(r, "longest_gap_s", 0);
        const std::string el = member(r, "max_elevation", 1);
        o += "<tr><td>";
        // This text comes from the report and is escaped; the other cells hold numbers formatted
        // here, or "-".
        html_text(o, people(aos));
        // The unit goes with a number alone, so a missing value reads "-" and not "-" with a
        // degree sign; the longest gap is treated alike.
        o += "</td><td class=\"v\">" + (el == "-" ? el : el + DEG) + "</td><td class=\"v\">" +
             member(r, "frames_heard", 0) + "</td><td class=\"v\">" +
             member(r, "frames_expected", 0) + "</td><td class=\"v\">" + coverage_text(r) +
             "</td><td class=\"v\">" + (gap == "-" ? gap : gap + " s") + "</td><td class=\"v\">" +
             member(r, "frames_rejected", 0) + "</td></tr>";
    }
    o += "</table></div><p class=\"note\" id=\"pass-latest-none\"";
    o += p.latest.empty() ? ">None yet.</p>" : " hidden>None yet.</p>";
    o += "</section>\n";
    return o;
}

// The variable --dim is not defined here and has to come from the page's own style. The rule for
// [hidden] is marked important so that a display rule elsewhere cannot bring back an element which
// the server or the script has hidden.
const char WPASS_CSS[] = R"css(
.passes{display:grid;grid-template-columns:minmax(200px,300px) minmax(0,1fr);gap:.4em 1.2em;align-items:start}
.passes>div{min-width:0}
@media (max-width:640px){.passes{grid-template-columns:minmax(0,1fr)}}
#passes td,#passes th{white-space:nowrap}
#passes th.v{text-align:right}
#pass-now table{width:auto}
#pass-now td.v{padding-left:2em}
#passes h3{font-size:.9em;margin:.5em 0 .2em;color:var(--dim)}
#passes p{margin:.2em 0}
#sky svg{width:100%;height:auto;display:block;max-width:300px;margin:0 auto}
#sky-note{text-align:center}
.sky-grid{fill:none;stroke:#3a4660;stroke-width:.7}
.sky-label{fill:#9aa4b2;font:8px system-ui,sans-serif;text-anchor:middle;dominant-baseline:central}
#sky-track{fill:none;stroke:#6fb6ff;stroke-width:1.8;stroke-linejoin:round}
.sky-aos{fill:#7fd67f}
#sky-now{fill:#ffd84a;stroke:#10141c;stroke-width:1.2}
.scroll{overflow-x:auto}
[hidden]{display:none!important}
)css";

// Mirrors wpass_html: the same texts from the same JSON. Only a JSON number with one
// decimal is given to f1, so toFixed and the server's "%.1f" write the same digits.
const char WPASS_SCRIPT[] = R"js(
// ---- passes ----
var DEG="\u00b0",SVGNS="http://www.w3.org/2000/svg";
function f1(x){var s=(+x).toFixed(1);return s==="-0.0"?"0.0":s;}
function esc(s){return String(s).replace(/&/g,"&amp;").replace(/</g,"&lt;").replace(/>/g,"&gt;").replace(/"/g,"&quot;");}
function people(t){return t.length===20?t.slice(0,10)+" "+t.slice(11,19):t;}
function clockOf(t){return t.length===20?t.slice(11,19):t;}
function two(n){return (n<10?"0":"")+n;}
function duration(s){return s>=3600?Math.floor(s/3600)+":"+two(Math.floor(s/60)%60)+":"+two(s%60):Math.floor(s/60)+":"+two(s%60);}
function until(s){if(s<60)return "in "+s+" s";if(s<3600)return "in "+Math.floor(s/60)+" min";
 return "in "+Math.floor(s/3600)+" h "+two(Math.floor(s/60)%60)+" min";}
function signed1(s){return s!=="0.0"&&s[0]!=="-"?"+"+s:s;}
function member(r,k,d){var v=r[k];if(typeof v!=="number")return "-";return d?f1(v):String(Math.round(v));}
function coverage(r){var c=r.coverage;if(typeof c!=="number")return "-";var n=Math.round(c*1000);
 return Math.trunc(n/10)+"."+Math.abs(n%10)+" %";}
function rows(id,html){var t=$(id);if(!t)return;var h=t.rows.length?t.rows[0].outerHTML:"";t.innerHTML=h+html;}
function hide(id,yes){var e=$(id);if(e)e.hidden=yes;}
// A point of the sky plot: the zenith at the centre, the horizon at radius 90, north up
// and east to the right.
function skyXY(az,el){var r=Math.max(0,Math.min(90,90-el)),a=az*Math.PI/180;
 return [(r*Math.sin(a)).toFixed(1),(-r*Math.cos(a)).toFixed(1)];}
function drawSky(p){var box=$("sky");if(!box)return;
 var s='<svg xmlns="'+SVGNS+'" viewBox="-108 -108 216 216" role="img" aria-label="Sky plot: the pass\'s track">';
 [90,60,30].forEach(function(r){s+='<circle class="sky-grid" r="'+r+'"/>';});
 s+='<path class="sky-grid" d="M0 -90V90M-90 0H90"/>';
 [["N",0,-99],["E",99,0],["S",0,99],["W",-99,0]].forEach(function(l){
  s+='<text class="sky-label" x="'+l[1]+'" y="'+l[2]+'">'+l[0]+'</text>';});
 s+='<text class="sky-label" x="4" y="-60" text-anchor="start">30'+DEG+'</text>';
 s+='<text class="sky-label" x="4" y="-30" text-anchor="start">60'+DEG+'</text>';
 if(p.track&&p.track.points.length){
  var d=p.track.points.map(function(q,i){var xy=skyXY(q[0],q[1]);return (i?"L":"M")+xy[0]+" "+xy[1];}).join("");
  var a=skyXY(p.track.points[0][0],p.track.points[0][1]);
  s+='<path id="sky-track" d="'+d+'"/><circle class="sky-aos" r="2.5" cx="'+a[0]+'" cy="'+a[1]+'"/>';}
 if(p.current){var n=skyXY(p.current.azimuth,p.current.elevation);
  s+='<circle id="sky-now" r="4.5" cx="'+n[0]+'" cy="'+n[1]+'"/>';}
 box.innerHTML=s+"</svg>";}
function onPasses(p){
 var e=$("pass-elements");
 if(e){if(!p.elements){e.textContent="No elements";e.className="bad";}
  else{var t="Elements of "+people(p.elements.epoch)+" UTC, "+f1(p.elements.age_days)+" days old";
   if(p.elements.old)t+=": older than 14 days, the passes may be far off";
   e.textContent=t;e.className=p.elements.old?"bad":"";}}
 var er=$("pass-error");if(er){er.textContent=p.error||"";er.hidden=!p.error;}
 var next=p.next.passes,c=p.current;
 setText("sky-note",c?"The pass under way: AOS "+clockOf(c.pass.aos)+", LOS "+clockOf(c.pass.los)+" UTC":
  next.length?"The next pass: AOS "+clockOf(next[0].aos)+", LOS "+clockOf(next[0].los)+" UTC":"No pass to draw");
 var h;
 if(c)h="<table><tr><td>Elevation</td><td class=\"v\">"+f1(c.elevation)+DEG+"</td></tr><tr><td>Azimuth</td>"+
  "<td class=\"v\">"+f1(c.azimuth)+DEG+"</td></tr><tr><td>Range</td><td class=\"v\">"+f1(c.range_km)+
  " km</td></tr><tr><td>Doppler</td><td class=\"v\">"+(c.doppler_hz===null?"no downlink given":signed1(f1(c.doppler_hz))+" Hz")+
  "</td></tr><tr><td>Sunlit</td><td class=\"v\">"+(c.sunlit?"yes":"no")+"</td></tr><tr><td>Pass</td><td class=\"v\">max "+
  f1(c.pass.max_elevation)+DEG+" at "+clockOf(c.pass.culmination)+", LOS "+clockOf(c.pass.los)+"</td></tr></table>";
 else if(next.length)h="<p>No pass under way. Next AOS "+people(next[0].aos)+" UTC, "+
  until(Math.round((Date.parse(next[0].aos)-Date.parse(p.time))/1000))+".</p>";
 else h="<p>No pass under way, and none within "+p.next.days+" days.</p>";
 var now=$("pass-now");if(now&&now.innerHTML!==h)now.innerHTML=h;
 rows("pass-next",next.map(function(x){return "<tr><td>"+people(x.aos)+"</td><td class=\"v\">"+f1(x.aos_azimuth)+DEG+
  "</td><td>"+clockOf(x.culmination)+"</td><td class=\"v\">"+f1(x.max_elevation)+DEG+"</td><td class=\"v\">"+
  f1(x.culmination_azimuth)+DEG+"</td><td>"+clockOf(x.los)+"</td><td class=\"v\">"+f1(x.los_azimuth)+DEG+
  "</td><td class=\"v\">"+duration(x.duration_s)+"</td></tr>";}).join(""));
 hide("pass-next-none",next.length>0);
 rows("pass-latest",p.latest.slice().reverse().map(function(r){var el=member(r,"max_elevation",1),gap=member(r,"longest_gap_s",0);
  return "<tr><td>"+esc(people(typeof r.aos==="string"?r.aos:""))+"</td><td class=\"v\">"+(el==="-"?el:el+DEG)+
  "</td><td class=\"v\">"+member(r,"frames_heard",0)+"</td><td class=\"v\">"+member(r,"frames_expected",0)+
  "</td><td class=\"v\">"+coverage(r)+"</td><td class=\"v\">"+(gap==="-"?gap:gap+" s")+"</td><td class=\"v\">"+
  member(r,"frames_rejected",0)+"</td></tr>";}).join(""));
 hide("pass-latest-none",p.latest.length>0);
 drawSky(p);}
function loadPasses(){fetch("/api/passes",{cache:"no-store"}).then(function(r){if(!r.ok)throw new Error("HTTP "+r.status);
 return r.json();}).then(onPasses).catch(function(){});}
// The stream's own connect, and the passes' event on every stream it opens.
var connectPage=connect;
connect=function(){connectPage();es.addEventListener("passes",function(e){onPasses(JSON.parse(e.data));});};
loadPasses();
)js";
