// The station file reader: one line at a time, each key to its field through a table.
#include "share/station.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/orb_text.h"
#include "monitor/core/config.h"

namespace {

// Follows symbolic links, since stat does, so a link to a regular file counts while a directory or
// device does not. The empty path is refused first because station_file_path passes one when no
// user folder is known.
bool file_exists(const std::string& path)
{
    struct stat sb;
    return !path.empty() && stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// The whole text must be the number: from_chars stops at the first other character, so "12x" fails
// the end test. A value too large for an int sets ec and leaves v as it was. A leading '+' is not
// accepted here, unlike in to_degrees and to_number.
bool to_int(std::string_view s, int& v)
{
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

// Takes a number whose size is at most limit, both ends included, so 90 and -90 pass for a
// latitude.
bool to_degrees(std::string_view s, double limit, double& v)
{
    // from_chars knows no leading '+', so it is dropped beforehand; a '-' it reads itself.
    if (s.starts_with('+'))
        s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars also reads "inf" and "nan", hence the isfinite test. The number is already in v
    // when the limit refuses it, so only the result tells whether v counts.
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(v) &&
           std::fabs(v) <= limit;
}

// A decimal number within [low, high].
bool to_number(std::string_view s, double low, double high, double& v)
{
    if (s.starts_with('+'))
        s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(v) && v >= low &&
           v <= high;
}

// A percentage from 0 to under 50 (a dead band of half the span would leave no "in").
bool to_percent(std::string_view s, double& v)
{
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(v) && v >= 0 && v < 50;
}

// Port 0 is refused because the settings use 0 for an output that does not run. to_int writes port
// before the range is tested, so 70000 is stored although the result is false.
bool to_port(std::string_view s, int& port)
{
    return to_int(s, port) && port >= 1 && port <= 65535;
}

// Host names and addresses: letters, digits, '.', '-', ':' for IPv6 in brackets aside.
bool host_ok(std::string_view h)
{
    // 253 characters is the longest a DNS name can be written. The empty test also turns away
    // ":8001", whose host part is empty.
    if (h.empty() || h.size() > 253)
        return false;
    for (char c : h)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            return false;
    return true;
}

// HOST:PORT or PORT (with_default_host) / HOST[:PORT] (port optional).
bool host_port(std::string_view v, bool port_needed, std::string& host, int& port)
{
    // The last colon splits host from port. A host with further colons then fails host_ok, so
    // "::1:80" is refused.
    size_t colon = v.rfind(':');
    if (colon == std::string_view::npos) {
        // A lone value is the port when one is needed, and host keeps the default that set_value
        // has just put there. Otherwise it is the host, and port keeps its default: "8001" suits
        // kiss_server, "broker" suits mqtt.
        if (port_needed)
            return to_port(v, port);
        if (!host_ok(v))
            return false;
        host = v;
        return true;
    }
    if (!host_ok(v.substr(0, colon)) || !to_port(v.substr(colon + 1), port))
        return false;
    host = v.substr(0, colon);
    return true;
}

// A callsign as sent on: letters, digits, '-' and '/', at most 15.
bool callsign_ok(std::string_view v)
{
    // An empty callsign would pass, but station_parse has already turned away empty values.
    if (v.size() > 15)
        return false;
    for (char c : v)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '/')
            return false;
    return true;
}

// A topic to publish on: no wildcards, no control characters.
bool topic_ok(std::string_view v)
{
    for (char c : v)
        if (c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return v.size() <= 200;
}

bool url_ok(std::string_view v)
{
    // The scheme is matched in lower case only.
    if (!v.starts_with("http://") && !v.starts_with("https://"))
        return false;
    // Blanks and control characters are refused, so the URL stays one word on one line; bytes
    // above 0x7F pass.
    for (char c : v)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    return v.size() > std::string_view(v.starts_with("https") ? "https://" : "http://").size();
}

// A program and its arguments, split at blanks: no control characters.
bool command_ok(std::string_view v)
{
    // A tab is let through because it is a blank that may separate arguments.
    for (char c : v)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
            return false;
    return v.size() <= 1000;
}

// A configuration name that names SATCFG/CONFIG.cfg and the folder SATDATA/CONFIG: letters,
// digits, '_', '-' and '.', not beginning with '.', so that it can name no other place.
bool config_name_ok(std::string_view v)
{
    if (v.empty() || v.size() > 64 || v.front() == '.')
        return false;
    // A '/' is refused here, and the test for a leading '.' has already refused "..", which
    // together keep the name inside its folder.
    for (char c : v)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

// One more satellite line: a good name, not given before, within the limit.
bool add_satellite(std::string_view v, station_settings& st)
{
    // The limit is tested before adding: with STATION_SATELLITES_MAX at 8, the ninth line is
    // refused.
    if (!config_name_ok(v) || st.satellites.size() >= STATION_SATELLITES_MAX)
        return false;
    // Names are compared exactly, so two that differ only in case count as two satellites.
    for (const std::string& s : st.satellites)
        if (s == v)
            return false;
    st.satellites.emplace_back(v);
    return true;
}

// Expects a key in lower case and a trimmed, non-empty value, as station_parse passes them. Most
// text fields are assigned before they are checked, so after a false result the refused value may
// stand in st and the caller must go by the status. When a key other than satellite is repeated,
// the later line replaces the earlier one.
bool set_value(std::string_view key, std::string_view v, station_settings& st)
{
    if (key == "satellite")
        return add_satellite(v, st);
    if (key == "callsign") {
        st.callsign = v;
        return callsign_ok(v);
    }
    // The has_ flag takes the result of the reading, so a faulty later line clears the flag that a
    // good earlier one had set.
    if (key == "latitude")
        return st.has_latitude = to_degrees(v, 90, st.latitude);
    if (key == "longitude")
        return st.has_longitude = to_degrees(v, 180, st.longitude);
    if (key == "altitude")
        return st.has_altitude = to_number(v, -500, 9000, st.altitude);
    if (key == "elements") {
        st.elements = v;
        return true;
    }
    if (key == "elements_url") {
        st.elements_url = v;
        return url_ok(v);
    }
    if (key == "min_elevation")
        return to_number(v, -5, 90, st.min_elevation);
    if (key == "downlink")
        return to_number(v, 1, 1e12, st.downlink);
    if (key == "deaf_elevation")
        return to_number(v, 0, 90, st.deaf_elevation);
    if (key == "kiss_server") {
        // The default is set again at each line, so a second line with only a port does not keep
        // the host of the first.
        st.kiss_host = "127.0.0.1";
        return host_port(v, true, st.kiss_host, st.kiss_port);
    }
    if (key == "http") {
        st.http_host = "127.0.0.1";
        return host_port(v, true, st.http_host, st.http_port);
    }
    if (key == "mqtt") {
        // Port and flag are both reset: after "a:2000", a later line "b" gives 1883 with no port
        // given. The flag lets station_mqtt_port choose 8883 or 1883 once mqtt_tls is known,
        // whichever of the two lines comes first.
        st.mqtt_port = STATION_MQTT_PORT;
        st.has_mqtt_port = v.find(':') != std::string_view::npos;
        return host_port(v, false, st.mqtt_host, st.mqtt_port);
    }
    if (key == "mqtt_user") {
        st.mqtt_user = v;
        return v.size() <= 256;
    }
    if (key == "mqtt_password_file") {
        st.mqtt_password_file = v;
        return true;
    }
    if (key == "mqtt_tls") {
        // Any word but "on" stores false, and the return then refuses all but "off"; the other
        // switches work alike.
        st.mqtt_tls = v == "on";
        return v == "on" || v == "off";
    }
    if (key == "mqtt_ca") {
        st.mqtt_ca = v;
        return true;
    }
    if (key == "mqtt_topic") {
        st.mqtt_topic = v;
        return topic_ok(v);
    }
    if (key == "sids_url") {
        st.sids_url = v;
        return url_ok(v);
    }
    if (key == "alerts") {
        st.alerts = v == "on";
        return v == "on" || v == "off";
    }
    if (key == "alert_after")
        return to_int(v, st.alert_after) && st.alert_after >= 1 && st.alert_after <= 1000;
    // The upper limit of 366 days is 31622400 seconds, which fits an int.
    if (key == "alert_hold")
        return to_int(v, st.alert_hold) && st.alert_hold >= 0 && st.alert_hold <= 86400 * 366;
    if (key == "alert_deadband")
        return to_percent(v, st.alert_deadband);
    if (key == "alert_repeat")
        return to_int(v, st.alert_repeat) && st.alert_repeat >= 0 && st.alert_repeat <= 86400 * 366;
    if (key == "health_after")
        return to_int(v, st.health_after) && st.health_after >= 0 && st.health_after <= 86400;
    if (key == "alert_url") {
        st.alert_url = v;
        return url_ok(v);
    }
    if (key == "alert_command") {
        st.alert_command = v;
        return command_ok(v);
    }
    if (key == "config_errors") {
        st.config_errors_stop = v == "stop";
        return v == "stop" || v == "warn";
    }
    // The web view's access; the files are read when the web view starts.
    if (key == "http_password_file") {
        st.http_password_file = v;
        return true;
    }
    if (key == "http_tls_cert") {
        st.http_tls_cert = v;
        return true;
    }
    if (key == "http_tls_key") {
        st.http_tls_key = v;
        return true;
    }
    if (key == "metrics_open") {
        st.metrics_open = v == "on";
        return v == "on" || v == "off";
    }
    // Reached only for a name without a branch above; one that stands in KEYS but has no branch
    // would be reported as a bad value.
    return false;
}

// The names held in the table (nothing to relocate); each is shorter than its room.
constexpr char KEYS[][24] = {"callsign",    "latitude",  "longitude",          "kiss_server",
                                "http",        "mqtt",       "mqtt_topic",         "mqtt_user",
                                "mqtt_password_file", "mqtt_tls", "mqtt_ca",       "sids_url",
                                "alerts",      "alert_after", "alert_url",         "alert_command",
                                "config_errors",
                                // The web view's access.
                                "http_password_file", "http_tls_cert", "http_tls_key", "metrics_open",
                                // Where the station is, for the passes.
                                "altitude",    "elements",    "min_elevation",     "downlink",
                                "deaf_elevation",
                                "elements_url",
                                // The alerts' rules and the station's health.
                                "alert_hold",  "alert_deadband", "alert_repeat",   "health_after",
                                // The satellites received, one line each.
                                "satellite"};

// station_parse asks this before set_value, so a new key needs both an entry in KEYS and a branch
// in set_value; without the entry its lines are reported as an unknown key. An entry has room for
// 23 characters and its ending zero.
bool known_key(std::string_view key)
{
    for (const char* k : KEYS)
        if (key == k)
            return true;
    return false;
}

// A fault of the station file as a diagnostic; its text never leaves its line.
void add_fault(cfg_result& diags, const char* name, int line_no, std::string what)
{
    // Control characters become '?', one for one, so that a stray byte in the file cannot break up
    // the diagnostic.
    for (char& c : what)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    diags.diags.push_back({line_no, CFG_FAULT, false, true, "", name, std::move(what)});
}

}  // namespace

std::string station_file_path()
{
    // Each place that is named but holds no file is passed over, as a place not named.
    if (const char* p = std::getenv("ORBSTATION"); p != nullptr && *p != '\0' && file_exists(p))
        return p;
    // Stays empty when neither variable is set, and file_exists then refuses it. HOME is looked at
    // only when XDG_CONFIG_HOME is unset or empty, not when its folder holds no station file.
    std::string user;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x != '\0')
        user = std::string(x) + "/orbtools/station.cfg";
    else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0')
        user = std::string(h) + "/.config/orbtools/station.cfg";
    if (file_exists(user))
        return user;
    if (file_exists("/etc/orbtools/station.cfg"))
        return "/etc/orbtools/station.cfg";
    return "";
}

// Splits the text into lines, checks each key against KEYS and hands the value to set_value. The
// status and report keep the first fault; diags, when given, collects them all. st is filled in
// place and not reset, so fields without a line keep what the caller had there, and an empty text
// gives STATION_OK.
int station_parse(std::string_view text, const char* name, station_settings& st,
                  orb_report* report, cfg_result* diags)
{
    int line_no = 0;
    int status = STATION_OK;
    size_t pos = 0;
    while (pos < text.size()) {
        // The last line may lack its line end. A text that does end with one yields no extra empty
        // line, since pos then equals the size.
        size_t end = text.find('\n', pos);
        std::string_view raw = text.substr(pos, end == std::string_view::npos ? text.size() - pos
                                                                               : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        // Counted before blank and comment lines are skipped, so the numbers in messages match the
        // file.
        line_no++;
        std::string_view line = orb_trim(raw);
        if (line.empty() || line.front() == ':')
            continue;
        // The first '=' splits the line, so a value may itself hold '=', as the query of a URL
        // does.
        size_t eq = line.find('=');
        // Without an '=' the key is empty, which keeps it from matching any of the key tests
        // further down.
        std::string key(orb_trim(line.substr(0, eq == std::string_view::npos ? 0 : eq)));
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const char* what = nullptr;
        if (eq == std::string_view::npos)
            what = "not key = value";
        else if (!known_key(key))
            what = "unknown key";
        else if (std::string_view v = orb_trim(line.substr(eq + 1)); v.empty() || !set_value(key, v, st))
            what = "bad value";
        // Noted here because the password file is opened only after parsing, by station_read,
        // which then needs the line for its message.
        if (key == "mqtt_password_file")
            st.mqtt_password_line = line_no;
        if (what != nullptr) {
            // The line as read, but a URL in it is never shown with its user-info part.
            std::string shown(orb_trim(raw));
            // The key is already in lower case, so these tests hold however the file spells it,
            // and a non-empty key means eq is a real position.
            if (key == "sids_url" || key == "alert_url" || key == "elements_url")
                shown = std::string(orb_trim(line.substr(0, eq + 1))) + " " +
                        station_masked_url(orb_trim(line.substr(eq + 1)));
            // Only the first fault fills the report; later ones must not overwrite it.
            if (status == STATION_OK)
                status = orb_fail(report, STATION_BAD, "%s:%d: %s: %s", name, line_no, what,
                                  shown.c_str());
            // Without diags the first fault ends the reading, and the lines after it are not
            // applied to st.
            if (diags == nullptr)
                return status;
            add_fault(*diags, name, line_no, std::string(what) + ": " + shown);
        }
    }
    return status;
}

int station_read(const char* path, station_settings& st, orb_report* report,
                 cfg_result* diags)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return STATION_NONE;
    std::ostringstream text;
    text << in.rdbuf();
    int r = station_parse(text.str(), path, st, report, diags);
    // With diags the password file is looked at even after faulty lines, so one run shows all
    // faults together. Without diags a faulty line has already settled the result.
    if ((r != STATION_OK && diags == nullptr) || st.mqtt_password_file.empty())
        return r;
    // A password that others may read is no secret: the file is refused, as a bad line.
    orb_report why;
    // The reason goes into a report of its own, so that the message can be put together with the
    // station file's path and line.
    if (station_password_file(st.mqtt_password_file, st.mqtt_password, &why) != 0) {
        if (diags != nullptr)
            add_fault(*diags, path, st.mqtt_password_line,
                      "password file " + st.mqtt_password_file + ": " + why.message);
        // A fault found by station_parse came first and stays in the report; this one then shows
        // only in diags.
        if (r == STATION_OK)
            r = orb_fail(report, STATION_BAD, "%s:%d: password file %s: %s", path,
                         st.mqtt_password_line, st.mqtt_password_file.c_str(), why.message);
    }
    return r;
}

int station_secret_file(const std::string& path, size_t max, std::string& text, bool& whole,
                        orb_report* report)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return orb_fail(report, -1, "%s", std::strerror(errno));
    // The mode of the file opened, not of a name that could change meanwhile.
    struct stat sb;
    if (fstat(fileno(f), &sb) != 0 || !S_ISREG(sb.st_mode)) {
        std::fclose(f);
        return orb_fail(report, -1, "not a regular file");
    }
    // 077 covers all rights of group and others: 0640 leaves 040 and is refused, 0600 and 0400
    // leave nothing.
    if ((sb.st_mode & 077) != 0) {
        std::fclose(f);
        return orb_fail(report, -1, "readable by others (mode %04o, 0600 needed)",
                        static_cast<unsigned>(sb.st_mode & 07777));
    }
    // One byte more than max is asked for, to tell a file that just fits from a longer one. With
    // max 1024, a file of 1024 bytes gives n = 1024 and whole is true; a longer one gives 1025,
    // whole is false and the text is cut to 1024.
    text.assign(max + 1, '\0');
    const size_t n = std::fread(text.data(), 1, text.size(), f);
    // Must be asked before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return orb_fail(report, -1, "cannot be read");
    whole = n <= max;
    text.resize(std::min(n, max));
    return 0;
}

int station_password_file(const std::string& path, std::string& password, orb_report* report)
{
    std::string text;
    bool whole;
    // whole is not looked at: only the first line counts, so a longer file is no error.
    if (station_secret_file(path, 1024, text, whole, report) != 0)
        return -1;
    // The first line, without its line end (as at most 1023 bytes of it were taken before).
    password = text.substr(0, std::min(text.find('\n'), size_t{1023}));
    // Takes off the '\r' of a file with CRLF line ends. An empty file or first line gives an empty
    // password and still 0.
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
        password.pop_back();
    return 0;
}

std::string station_masked_url(std::string_view url)
{
    // Text without "://" comes back unchanged.
    size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::string(url);
    size_t start = scheme + 3;
    // The authority ends at the first '/', '?' or '#', so an '@' in the path or query is not taken
    // for the end of the user part.
    size_t path = url.find_first_of("/?#", start);
    std::string_view authority = url.substr(start, path == std::string_view::npos ? url.npos : path - start);
    // The last '@' counts, so a password that itself holds an '@' is covered whole.
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    // The '@' itself is kept. With the scheme https, start is 8; an authority "u:pw@h" has its '@'
    // at 4, so the text from position 12 on follows the stars.
    return std::string(url.substr(0, start)) + "***" + std::string(url.substr(start + at));
}
