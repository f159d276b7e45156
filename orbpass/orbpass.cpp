// orbpass: the passes of the satellite over the station, its place at one time, and the
// check of an element file. Reads the station file, the satellite's configuration (its
// `o norad`) and the element file; writes to standard output only.
#include <getopt.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "monitor/core/config.h"
#include "sat/sat_profile.h"
#include "monitor/core/dates.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "orbit/orbit_cache.h"
#include "orbit/orbit_elements.h"
#include "orbit/orbit_frames.h"
#include "orbit/orbit_pass.h"
#include "orbit/orbit_sun.h"
#include "share/share_elements.h"
#include "share/station.h"

namespace {

constexpr int EXIT_USAGE = 1;   // a wrong command line
constexpr int EXIT_FILES = 2;   // a file cannot be read or is faulty
constexpr int EXIT_ORBIT = 3;   // no set for the satellite, or the model cannot fly it

const char HELP_TEXT[] =
    "Usage: orbpass [OPTION]...\n"
    "Lists the passes of the satellite over the station (rise, culmination and set in\n"
    "UTC, maximum elevation, azimuths, duration), gives its place at one time, or\n"
    "checks an element file. The station, its element file, minimum elevation and\n"
    "downlink come from the station file; the satellite's NORAD number from the\n"
    "`o norad` line of its configuration.\n"
    "\n"
    "Options:\n"
    "      --days N            the passes of N days from the start (default 1, at\n"
    "                          most 60)\n"
    "      --from TIME         start at TIME instead of now\n"
    "      --at TIME           the place, look angles, Doppler and sunlight at TIME\n"
    "      --check FILE        check the element file FILE and list its sets\n"
    "      --satellite CONFIG  the configuration that names the satellite (default\n"
    "                          orb5mon, in SATCFG)\n"
    "      --norad N           the satellite's NORAD number instead\n"
    "      --elements FILE     the element file instead of the station file's (and\n"
    "                          of the element cache)\n"
    "      --refresh           fetch the station file's elements_url now (else it is\n"
    "                          fetched when the last check is a day old)\n"
    "      --station LAT,LON[,ALT]\n"
    "                          the station's place (degrees, metres) instead of the\n"
    "                          station file's\n"
    "      --min-elevation DEG where a pass begins and ends (default the station\n"
    "                          file's, else 0)\n"
    "      --format FORMAT     text (default), csv or json\n"
    "      --help              display this help and exit\n"
    "      --version           output version information and exit\n"
    "TIME is UTC as YYYY-MM-DDTHH:MM:SS (a fraction of seconds and a trailing Z\n"
    "allowed, a blank for the T), or now.\n"
    "\n"
    "Environment:\n"
    "  ORBSTATION  the station file (else ~/.config/orbtools/station.cfg, then\n"
    "              /etc/orbtools/station.cfg)\n"
    "  SATCFG      the folder of the configuration files\n"
    "  SATDATA     the data folder, whose elements/ holds the sets that elements_url\n"
    "              fetched\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  a wrong command line\n"
    "  2  a file cannot be read or is faulty (also a failed --check)\n"
    "  3  no element set for the satellite, or the model cannot propagate it\n"
    "\n"
    "Full documentation: the manual page orbpass(1), shown by 'man orbpass'.\n";

enum out_format { FMT_TEXT, FMT_CSV, FMT_JSON };

// The command line as parsed. The has_ flags mark values for which 0 is a legal choice; elsewhere
// an empty string, or a norad of 0, means the option was not given.
struct options {
    double days = 1;
    bool has_from = false;
    double from = 0;
    bool has_at = false;
    double at = 0;
    std::string check;
    std::string satellite;
    long norad = 0;
    std::string elements;
    bool refresh = false;
    bool has_station = false;
    orbit_station station;
    bool has_min_el = false;
    double min_el = 0;
    out_format format = FMT_TEXT;
};

// The wall clock as POSIX seconds with its fraction, the same scale that parse_time gives, so the
// two can stand in for each other as a start time.
double now_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Accepts s only if strtod uses it up to the terminator, so an empty string or "12x" fails, and so
// do "inf" and "nan", which strtod itself would take. v is overwritten even when the result is
// false.
bool parse_double(const char* s, double& v)
{
    char* end = nullptr;
    v = std::strtod(s, &end);
    return end != s && *end == '\0' && std::isfinite(v);
}

// "YYYY-MM-DDTHH:MM:SS[.fff][Z]" (or a blank for the T), or "now".
bool parse_time(const char* s, double& t)
{
    if (std::strcmp(s, "now") == 0) {
        t = now_seconds();
        return true;
    }
    int y, mo, d, h, mi, n = 0;
    char sep;
    // sscanf does not count %n among its conversions, so 6 alone does not prove that the last
    // colon matched; n still at 0 shows that it did not. After a match n is the offset of the
    // seconds.
    if (std::sscanf(s, "%4d-%2d-%2d%c%2d:%2d:%n", &y, &mo, &d, &sep, &h, &mi, &n) != 6 || n == 0 ||
        (sep != 'T' && sep != ' '))
        return false;
    std::string rest(s + n);
    if (!rest.empty() && rest.back() == 'Z')
        rest.pop_back();
    double sec = 0;
    // Two leading digits are asked for because strtod alone would also take "5", "+5" or a blank
    // before the number. The rest of the text, such as ".25", is left to parse_double.
    if (rest.size() < 2 || !std::isdigit(static_cast<unsigned char>(rest[0])) ||
        !std::isdigit(static_cast<unsigned char>(rest[1])) || !parse_double(rest.c_str(), sec))
        return false;
    // The month is tested before date_days_in_month is called with it, so the order of these
    // conditions matters. A leap second written as 60 is refused.
    if (y < 1970 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > date_days_in_month(y, mo) ||
        h > 23 || mi > 59 || sec < 0 || sec >= 60)
        return false;
    // For 2027-01-03T18:30:12 this is 20821 days * 86400 + 66612 s = 1799001012.
    t = static_cast<double>(date_days_from_civil(y, mo, d)) * 86400.0 + h * 3600.0 + mi * 60.0 + sec;
    return true;
}

// "2027-01-03T18:30:12Z", or with milliseconds "2027-01-03T18:30:12.345Z"; blank for the
// T and " UTC" for the Z in text.
std::string time_text(double t, bool millis, bool text)
{
    long long ms = std::llround(t * 1000.0);
    // Rounds down, not towards zero, so that the fraction stays from 0 to 999: for -1 ms whole is
    // -1 and frac 999. Rounding to milliseconds before the split lets 59.9996 s carry into the
    // next minute instead of printing a fraction of 1000.
    long long whole = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    int frac = static_cast<int>(ms - whole * 1000);
    // Without milliseconds the time is rounded to the nearest second, not cut: 12.6 s prints as
    // 13.
    if (!millis) {
        whole = std::llround(t);
        frac = 0;
    }
    // Roomy enough for the format below with six ints of 11 characters each, its separators and
    // the terminator: 73 bytes.
    char iso[96];
    // date_iso_text is handed an unsigned 32-bit count, so times outside that range must take the
    // other branch or the cast would wrap them.
    if (whole >= 0 && whole <= 0xFFFFFFFFLL) {
        date_iso_text(iso, static_cast<uint32_t>(whole));
    } else {
        // An epoch before 1970 (two-digit years 57 to 69): the same calendar, days
        // counted below zero.
        long long days = whole >= 0 ? whole / 86400 : (whole - 86399) / 86400;
        long long secs = whole - days * 86400;
        // Counts days from 0000-03-01. With years that begin in March the leap day comes last and
        // the month lengths follow one formula. Traced for day -1: z 719467, era 4, doe 135079,
        // yoe 369, doy 305, mp 9, which gives 31 December 1969.
        long long z = days + 719468;
        long long era = (z >= 0 ? z : z - 146096) / 146097;
        long long doe = z - era * 146097;
        long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        // mp counts months from March as 0, so 10 and 11 are January and February; they belong to
        // the next civil year, hence the (m <= 2) added to the year.
        long long mp = (5 * doy + 2) / 153;
        long long d = doy - (153 * mp + 2) / 5 + 1;
        long long m = mp < 10 ? mp + 3 : mp - 9;
        long long y = yoe + era * 400 + (m <= 2);
        std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(y),
                      static_cast<int>(m), static_cast<int>(d), static_cast<int>(secs / 3600),
                      static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    }
    // Leaves off the closing Z so that the fraction can follow the seconds directly; the ISO form
    // gets it back at the end.
    std::string out(iso, DATE_ISO_LEN - 1);
    if (millis) {
        char f[8];
        std::snprintf(f, sizeof f, ".%03d", frac);
        out += f;
    }
    if (text) {
        // The T stands at index 10, after the ten characters of the date.
        out[10] = ' ';
        return out;
    }
    return out + "Z";
}

// Rounds to whole seconds before splitting, so 59.6 gives 1:00 and not 0:60. 754.4 s gives 12:34,
// and from 3600 s up the hours are added, as in 1:00:00.
std::string duration_text(double seconds)
{
    long s = std::lround(seconds);
    char b[32];
    if (s >= 3600)
        std::snprintf(b, sizeof b, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
    return b;
}

std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Writes one line to stderr, which leaves standard output to the listing, CSV or JSON; warnings
// and the notes of --refresh go this way too. The attribute has the compiler check arguments
// against the format, and text made elsewhere is passed through "%s" so that a percent sign in it
// does no harm.
[[gnu::format(printf, 1, 2)]] void error(const char* format, ...)
{
    std::fputs("orbpass: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Returns the exit status so that a caller can report and leave in one statement.
int usage_error(const char* what)
{
    error("%s", what);
    std::fputs("Try 'orbpass --help' for more information.\n", stderr);
    return EXIT_USAGE;
}

// Fills o and stops at the first wrong option. The return value and rc are the same status; done
// tells main that help or version was printed and that a status of 0 means stop, not go on.
int parse_args(int argc, char** argv, options& o, bool& done, int& rc)
{
    // Values from 256 up cannot collide with the characters ':' and '?' that getopt_long returns
    // for errors.
    enum { O_DAYS = 256, O_FROM, O_AT, O_CHECK, O_SAT, O_NORAD, O_ELEMENTS, O_STATION, O_MINEL,
           O_FORMAT, O_HELP, O_VERSION, O_REFRESH };
    static const option longs[] = {
        {"days", required_argument, nullptr, O_DAYS},
        {"from", required_argument, nullptr, O_FROM},
        {"at", required_argument, nullptr, O_AT},
        {"check", required_argument, nullptr, O_CHECK},
        {"satellite", required_argument, nullptr, O_SAT},
        {"norad", required_argument, nullptr, O_NORAD},
        {"elements", required_argument, nullptr, O_ELEMENTS},
        {"refresh", no_argument, nullptr, O_REFRESH},
        {"station", required_argument, nullptr, O_STATION},
        {"min-elevation", required_argument, nullptr, O_MINEL},
        {"format", required_argument, nullptr, O_FORMAT},
        {"help", no_argument, nullptr, O_HELP},
        {"version", no_argument, nullptr, O_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    // --help and --version are answered whatever else the line holds (the first of them
    // counts), before any other option is judged.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(HELP_TEXT, stdout);
            done = true;
            return rc = 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("orbpass (orbtools) %s\n", ORB_VERSION);
            done = true;
            return rc = 0;
        }
    }
    // Silences getopt's own messages, since usage_error words them. The leading colon in the
    // option string below makes a missing argument come back as ':' and not as '?', which gives it
    // a message of its own.
    opterr = 0;
    int c;
    std::string bad;
    while ((c = getopt_long(argc, argv, ":", longs, nullptr)) != -1) {
        switch (c) {
        // Still reached by abbreviations: getopt_long takes "--he" for --help, while the loop
        // above compares whole words.
        case O_HELP:
            std::fputs(HELP_TEXT, stdout);
            done = true;
            return rc = 0;
        case O_VERSION:
            std::printf("orbpass (orbtools) %s\n", ORB_VERSION);
            done = true;
            return rc = 0;
        case O_DAYS:
            if (!parse_double(optarg, o.days) || o.days <= 0 || o.days > 60)
                return rc = usage_error("--days: a number of days above 0, up to 60, is needed");
            break;
        case O_FROM:
            if (!parse_time(optarg, o.from))
                return rc = usage_error((std::string("--from: not a time: ") + optarg).c_str());
            o.has_from = true;
            break;
        case O_AT:
            if (!parse_time(optarg, o.at))
                return rc = usage_error((std::string("--at: not a time: ") + optarg).c_str());
            o.has_at = true;
            break;
        case O_CHECK:
            o.check = optarg;
            break;
        case O_SAT:
            o.satellite = optarg;
            break;
        case O_NORAD: {
            char* end = nullptr;
            o.norad = std::strtol(optarg, &end, 10);
            // 0 is refused because it means "not given" in options. The nine-digit limit lets the
            // number fit the int32_t of setup, and it also catches overflow, where strtol returns
            // LONG_MAX.
            if (end == optarg || *end != '\0' || o.norad < 1 || o.norad > 999999999)
                return rc = usage_error("--norad: a catalogue number from 1 up is needed");
            break;
        }
        case O_ELEMENTS:
            o.elements = optarg;
            break;
        case O_REFRESH:
            o.refresh = true;
            break;
        case O_STATION: {
            double v[3] = {0, 0, 0};
            int n = 0;
            std::string arg(optarg);
            size_t at = 0;
            bool ok = true;
            // Takes one field per turn up to the next comma. "52.1,4.3" ends after two fields and
            // leaves the altitude at 0; "52.1," fails because the empty second field is no number.
            while (ok && n < 3) {
                size_t comma = arg.find(',', at);
                std::string part = arg.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                ok = parse_double(part.c_str(), v[n]);
                ++n;
                if (comma == std::string::npos)
                    break;
                at = comma + 1;
                // A comma after the third field means a fourth, which is an error and not ignored.
                ok = ok && n < 3;
            }
            if (!ok || n < 2 || std::fabs(v[0]) > 90 || std::fabs(v[1]) > 180 || v[2] < -500 || v[2] > 9000)
                return rc = usage_error("--station: LAT,LON[,ALT] is needed (degrees, metres)");
            o.station = {v[0], v[1], v[2]};
            o.has_station = true;
            break;
        }
        case O_MINEL:
            if (!parse_double(optarg, o.min_el) || o.min_el < -5 || o.min_el > 90)
                return rc = usage_error("--min-elevation: degrees from -5 to 90 are needed");
            o.has_min_el = true;
            break;
        case O_FORMAT:
            if (std::strcmp(optarg, "text") == 0)
                o.format = FMT_TEXT;
            else if (std::strcmp(optarg, "csv") == 0)
                o.format = FMT_CSV;
            else if (std::strcmp(optarg, "json") == 0)
                o.format = FMT_JSON;
            else
                return rc = usage_error("--format: text, csv or json");
            break;
        case ':':
            bad = std::string("option needs an argument: ") + argv[optind - 1];
            return rc = usage_error(bad.c_str());
        default:
            bad = std::string("unknown option: ") + argv[optind - 1];
            return rc = usage_error(bad.c_str());
        }
    }
    // Words that are not options remain from optind on when the loop ends; orbpass takes none, so
    // the first of them is reported.
    if (optind < argc)
        return rc = usage_error((std::string("unexpected argument: ") + argv[optind]).c_str());
    // main handles --check before it looks at a time, so --at would have no effect beside it.
    if (o.has_at && !o.check.empty())
        return rc = usage_error("--at and --check do not go together");
    // With --elements the cache is not consulted, so there would be nothing to refresh.
    if (o.refresh && !o.elements.empty())
        return rc = usage_error("--refresh and --elements do not go together");
    return rc = 0;
}

// A file that cannot be read or parsed ends the check at once. A set that the model refuses does
// not: the remaining sets are still listed, and rc remembers the failure for the exit status.
int check_file(const options& o)
{
    std::vector<orbit_element_set> sets;
    orb_report why;
    if (orbit_elements_read(o.check.c_str(), sets, &why) != ORBIT_ELEMENTS_OK) {
        error("%s", why.message);
        return EXIT_FILES;
    }
    int rc = 0;
    for (const orbit_element_set& s : sets) {
        orbit_model m;
        // Initialising the model is the test of a set; m is not used after it.
        int err = orbit_sgp4_init(s.el, m);
        std::string epoch = time_text(orbit_epoch_unix(s.el), false, false);
        // The name is last on the line, and a dash takes its place when it is empty.
        std::printf("%d %s %s %s\n", s.el.norad, epoch.c_str(),
                    err == ORBIT_OK ? "ok" : orbit_sgp4_error_text(err),
                    s.name.empty() ? "-" : s.name.c_str());
        if (err != ORBIT_OK) {
            error("%s:%d: the set of %d: %s", o.check.c_str(), s.line, s.el.norad,
                  orbit_sgp4_error_text(err));
            rc = EXIT_FILES;
        }
    }
    return rc;
}

// The station, the element file, the minimum elevation, the downlink and the NORAD
// number, from the station file and the configuration as the options leave them.
struct setup {
    orbit_station station;
    std::string elements;
    double min_el = 0;
    double downlink = 0;
    int32_t norad = 0;
    std::string station_elements;  // the station file's elements and elements_url
    std::string elements_url;
};

// The element file to fly: --elements, else the newest set of the element cache when the
// station file names elements_url (fetched first when a check is due, or with
// --refresh), else the station file's elements. A failed refresh is told on stderr with
// the age of the set kept; the passes are still given from it.
int resolve_elements(const options& o, setup& s)
{
    if (!o.elements.empty()) {
        s.elements = o.elements;
        return 0;
    }
    if (o.refresh && s.elements_url.empty()) {
        error("--refresh: the station file names no elements_url");
        return EXIT_FILES;
    }
    if (!s.elements_url.empty()) {
        set_archive_dir();
        elem_settings es;
        es.url = s.elements_url;
        es.dir = orbit_cache_dir(mon.archive_prefix);
        es.norads.push_back(s.norad);
        es.agent = std::string("orbpass/") + ORB_VERSION;
        // One reading of the clock serves the due test, the refresh and the age in the failure
        // text, so they cannot disagree.
        int64_t now = static_cast<int64_t>(now_seconds());
        if (o.refresh || elem_due(es.dir, es.url, now)) {
            elem_outcome out;
            elem_result r = elem_refresh(es, now, nullptr, out);
            // A failure is told whether or not --refresh was given, but a success only with it, so
            // the routine fetch stays quiet. Neither changes the exit status here.
            if (r == ELEM_FAILED)
                error("warning: %s", elem_failure_text(es.url, out, now).c_str());
            else if (o.refresh)
                error("elements from %s: %s", station_masked_url(es.url).c_str(),
                      r == ELEM_FETCHED ? (std::to_string(out.sets) + (out.sets == 1 ? " set" : " sets") +
                                           " fetched").c_str()
                                        : "not changed");
        }
        s.elements = elem_path(s.station_elements, es.url, es.dir);
    } else {
        s.elements = s.station_elements;
    }
    // Reached with an empty path when the station file names no element file and, if it has an
    // elements_url, nothing is in the cache either; the two cases get different advice.
    if (s.elements.empty()) {
        error(s.elements_url.empty()
                  ? "no element file: the station file has no `elements = FILE` (or use --elements)"
                  : "no element file: nothing fetched from elements_url yet and no `elements = FILE`");
        return EXIT_FILES;
    }
    return 0;
}

// Command-line values come before those of the station file. The element file itself is left to
// resolve_elements, which needs the number found here.
int read_setup(const options& o, setup& s)
{
    station_settings st;
    std::string path = station_file_path();
    // Without a station file st keeps its initial values, and the run can go on if --station gives
    // the place.
    if (!path.empty()) {
        orb_report why;
        int rc = station_read(path.c_str(), st, &why);
        // Results other than STATION_BAD go on with st as it stands; a place that is lacking is
        // then reported below.
        if (rc == STATION_BAD) {
            error("%s", why.message);
            return EXIT_FILES;
        }
    }
    // --station replaces the place as a whole: given without an altitude it means 0 m, not the
    // altitude of the station file. From the file, latitude without longitude, or the reverse,
    // counts as no place.
    if (o.has_station) {
        s.station = o.station;
    } else if (st.has_latitude && st.has_longitude) {
        s.station = {st.latitude, st.longitude, st.altitude};
    } else {
        error("no station: the station file gives no latitude and longitude (or use --station)");
        return EXIT_FILES;
    }
    s.station_elements = st.elements;
    s.elements_url = st.elements_url;
    // Tested by the flag and not by the value, since 0 and negative elevations may be asked for.
    s.min_el = o.has_min_el ? o.min_el : st.min_elevation;
    s.downlink = st.downlink;
    // With --norad the configuration is not read at all, so it need not exist.
    if (o.norad != 0) {
        s.norad = static_cast<int32_t>(o.norad);
        return 0;
    }
    std::string cfg;
    if (o.satellite.empty()) {
        cfg = config_path(std::getenv("SATCFG"), mon.cfg_name, ".cfg");
    } else {
        cfg = o.satellite;
        // A bare name is looked up through SATCFG and gets .cfg if it lacks it: "sat" and
        // "sat.cfg" lead to the same file. A name with a slash, such as "./sat.cfg", is used as it
        // stands.
        if (cfg.find('/') == std::string::npos)
            cfg = config_path(std::getenv("SATCFG"), cfg.c_str(), cfg.ends_with(".cfg") ? "" : ".cfg");
    }
    // The limits file sits beside the configuration: "a/sat.cfg" and "a/sat" both give
    // "a/sat.lim".
    std::string lim = cfg.ends_with(".cfg") ? cfg.substr(0, cfg.size() - 4) + ".lim" : cfg + ".lim";
    sat_profile sat;  // only its norad is kept
    cfg_result result = load_config_files(sat, cfg.c_str(), lim.c_str());
    if (result.status != 0) {
        // Faults alone are shown; other kinds of diagnostics are passed over, and if the load
        // succeeds none are printed.
        for (const cfg_diag& d : result.diags)
            if (d.kind == CFG_FAULT)
                std::fputs(d.text.c_str(), stderr);
        error("%s: the configuration cannot be read", cfg.c_str());
        return EXIT_FILES;
    }
    if (sat.norad == 0) {
        error("%s: no `o norad` line names the satellite (or use --norad)", cfg.c_str());
        return EXIT_FILES;
    }
    s.norad = sat.norad;
    return 0;
}

// Writes the passes in the order given. CSV and JSON carry milliseconds and a plain number of
// seconds for programs; the text table rounds to whole seconds for reading.
void print_passes(const options& o, const setup& s, const orbit_element_set& set,
                  const std::vector<orbit_pass>& passes)
{
    // With no passes the heading is still written, so a reader finds the columns.
    if (o.format == FMT_CSV) {
        std::puts("aos,aos_azimuth,culmination,max_elevation,culmination_azimuth,los,los_azimuth,duration");
        for (const orbit_pass& p : passes)
            std::printf("%s,%.1f,%s,%.4f,%.1f,%s,%.1f,%.1f\n", time_text(p.aos, true, false).c_str(),
                        p.aos_azimuth, time_text(p.tca, true, false).c_str(), p.max_elevation,
                        p.tca_azimuth, time_text(p.los, true, false).c_str(), p.los_azimuth,
                        p.los - p.aos);
        return;
    }
    if (o.format == FMT_JSON) {
        std::printf("{\"norad\":%d,\"name\":%s,\"station\":{\"latitude\":%.6f,\"longitude\":%.6f,"
                    "\"altitude\":%.1f},\"min_elevation\":%.2f,\"passes\":[",
                    set.el.norad, json_string(set.name).c_str(), s.station.latitude,
                    s.station.longitude, s.station.altitude, s.min_el);
        // The comma goes before an entry and is skipped for the first, so the array has no
        // trailing comma and an empty list comes out as [].
        for (size_t i = 0; i < passes.size(); ++i) {
            const orbit_pass& p = passes[i];
            std::printf("%s{\"aos\":\"%s\",\"aos_azimuth\":%.1f,\"culmination\":\"%s\","
                        "\"max_elevation\":%.4f,\"culmination_azimuth\":%.1f,\"los\":\"%s\","
                        "\"los_azimuth\":%.1f,\"duration\":%.1f}",
                        i == 0 ? "" : ",", time_text(p.aos, true, false).c_str(), p.aos_azimuth,
                        time_text(p.tca, true, false).c_str(), p.max_elevation, p.tca_azimuth,
                        time_text(p.los, true, false).c_str(), p.los_azimuth, p.los - p.aos);
        }
        std::puts("]}");
        return;
    }
    // Signs are turned into letters: latitude -33.5 prints as 33.5000 S, longitude -70.25 as
    // 70.2500 W.
    std::printf("Passes of %d%s%s over %.4f %c %.4f %c %.0f m, above %.1f degrees\n", set.el.norad,
                set.name.empty() ? "" : " ", set.name.c_str(), std::fabs(s.station.latitude),
                s.station.latitude < 0 ? 'S' : 'N', std::fabs(s.station.longitude),
                s.station.longitude < 0 ? 'W' : 'E', s.station.altitude, s.min_el);
    std::puts("AOS (UTC)            Az   Culmination (UTC)    Elev     Az  LOS (UTC)            Az   Duration");
    // The duration comes from the unrounded times, so it can differ by a second from the times
    // shown: 10.4 s to 20.6 s prints as 10 and 21 but lasts 0:10.
    for (const orbit_pass& p : passes)
        std::printf("%s %5.1f  %s %5.1f  %5.1f  %s %5.1f %8s\n", time_text(p.aos, false, true).c_str(),
                    p.aos_azimuth, time_text(p.tca, false, true).c_str(), p.max_elevation,
                    p.tca_azimuth, time_text(p.los, false, true).c_str(), p.los_azimuth,
                    duration_text(p.los - p.aos).c_str());
    if (passes.empty())
        std::puts("(no pass)");
}

// Computes the view once and prints it in the chosen format, so the three formats rest on the same
// numbers. Nothing reaches standard output if the model fails at that time.
int print_at(const options& o, const setup& s, const orbit_element_set& set, const orbit_model& m)
{
    orbit_view v;
    int err = orbit_view_at(m, s.station, o.at, v);
    if (err != ORBIT_OK) {
        error("the set of %d at %s: %s", set.el.norad, time_text(o.at, false, false).c_str(),
              orbit_sgp4_error_text(err));
        return EXIT_ORBIT;
    }
    orbit_geodetic g = orbit_ecef_to_geodetic(v.ecef.r);
    double sun[3];
    orbit_sun_position(o.at, sun);
    // The light is worked out from the TEME position because the Sun's place is in that frame; the
    // Earth-fixed one serves for the point below. Within the penumbra lit can be either, depending
    // on the Sun's centre, which is why both answers are printed, as in "yes (penumbra)".
    bool lit = orbit_sunlit(v.teme.r, sun);
    int shadow = orbit_shadow(v.teme.r, sun);
    const char* shadow_name = shadow == ORBIT_SUNLIT ? "sunlit" : shadow == ORBIT_UMBRA ? "umbra" : "penumbra";
    // heard is the received frequency, and the shift printed is heard minus downlink: 400009000 Hz
    // heard of 400000000 Hz is +9000 Hz. A downlink of 0 means none is known, and heard is then
    // not printed.
    double heard = s.downlink > 0 ? orbit_doppler(s.downlink, v.look.range_rate) : 0;
    std::string when = time_text(o.at, true, false);
    if (o.format == FMT_CSV) {
        std::puts("time,norad,latitude,longitude,altitude_km,azimuth,elevation,range_km,range_rate_km_s,"
                  "doppler_hz,sunlit,shadow");
        std::printf("%s,%d,%.4f,%.4f,%.3f,%.2f,%.2f,%.3f,%.4f,", when.c_str(), set.el.norad,
                    g.latitude, g.longitude, g.altitude, v.look.azimuth, v.look.elevation,
                    v.look.range, v.look.range_rate);
        // Without a downlink the field stays empty, but the commas on both sides are written, so
        // the row keeps its twelve columns.
        if (s.downlink > 0)
            std::printf("%.1f", heard - s.downlink);
        std::printf(",%s,%s\n", lit ? "yes" : "no", shadow_name);
        return 0;
    }
    if (o.format == FMT_JSON) {
        std::printf("{\"time\":\"%s\",\"norad\":%d,\"name\":%s,\"teme\":{\"x\":%.6f,\"y\":%.6f,"
                    "\"z\":%.6f,\"vx\":%.9f,\"vy\":%.9f,\"vz\":%.9f},\"latitude\":%.4f,"
                    "\"longitude\":%.4f,\"altitude_km\":%.3f,\"azimuth\":%.2f,\"elevation\":%.2f,"
                    "\"range_km\":%.3f,\"range_rate_km_s\":%.4f,",
                    when.c_str(), set.el.norad, json_string(set.name).c_str(), v.teme.r[0],
                    v.teme.r[1], v.teme.r[2], v.teme.v[0], v.teme.v[1], v.teme.v[2], g.latitude,
                    g.longitude, g.altitude, v.look.azimuth, v.look.elevation, v.look.range,
                    v.look.range_rate);
        // JSON leaves out both keys when there is no downlink, so a reader must not count on them.
        if (s.downlink > 0)
            std::printf("\"downlink_hz\":%.1f,\"doppler_hz\":%.1f,", s.downlink, heard - s.downlink);
        std::printf("\"sunlit\":%s,\"shadow\":\"%s\"}\n", lit ? "true" : "false", shadow_name);
        return 0;
    }
    std::printf("Time          %s\n", time_text(o.at, false, true).c_str());
    std::printf("Satellite     %d%s%s\n", set.el.norad, set.name.empty() ? "" : " ", set.name.c_str());
    std::printf("TEME          %.3f %.3f %.3f km  %.6f %.6f %.6f km/s\n", v.teme.r[0], v.teme.r[1],
                v.teme.r[2], v.teme.v[0], v.teme.v[1], v.teme.v[2]);
    std::printf("Below         %.4f %c %.4f %c, %.3f km up\n", std::fabs(g.latitude),
                g.latitude < 0 ? 'S' : 'N', std::fabs(g.longitude), g.longitude < 0 ? 'W' : 'E',
                g.altitude);
    std::printf("Azimuth       %.2f degrees\n", v.look.azimuth);
    std::printf("Elevation     %.2f degrees\n", v.look.elevation);
    std::printf("Range         %.3f km\n", v.look.range);
    std::printf("Range rate    %.4f km/s\n", v.look.range_rate);
    if (s.downlink > 0)
        std::printf("Doppler       %+.1f Hz (%.1f Hz heard of %.1f Hz)\n", heard - s.downlink, heard,
                    s.downlink);
    else
        std::printf("Doppler       - (no downlink in the station file)\n");
    std::printf("Sunlit        %s (%s)\n", lit ? "yes" : "no", shadow_name);
    return 0;
}

}  // namespace

// Runs the steps in the order they depend on each other: options, setup, element file, model, then
// one place or a list of passes. The first step that fails sets the exit status.
int main(int argc, char** argv)
{
    options o;
    bool done = false;
    int rc = 0;
    if (parse_args(argc, argv, o, done, rc) != 0 || done)
        return rc;
    // Comes before the setup, so a file can be checked without a station or a configuration.
    if (!o.check.empty())
        return check_file(o);

    setup s;
    // The order matters, since resolve_elements uses what read_setup found; || stops at the first
    // failure with its status in rc.
    if ((rc = read_setup(o, s)) != 0 || (rc = resolve_elements(o, s)) != 0)
        return rc;
    std::vector<orbit_element_set> sets;
    orb_report why;
    if (orbit_elements_read(s.elements.c_str(), sets, &why) != ORBIT_ELEMENTS_OK) {
        error("%s", why.message);
        return EXIT_FILES;
    }
    // set points to an element of sets, so sets must not be changed while it is in use.
    const orbit_element_set* set = orbit_elements_find(sets, s.norad);
    if (set == nullptr) {
        error("%s: no element set of NORAD %d", s.elements.c_str(), s.norad);
        return EXIT_ORBIT;
    }
    orbit_model m;
    if (int err = orbit_sgp4_init(set->el, m); err != ORBIT_OK) {
        error("%s:%d: the set of %d: %s", s.elements.c_str(), set->line, s.norad, orbit_sgp4_error_text(err));
        return EXIT_ORBIT;
    }
    // --at wins over --from if both are given; with neither, the listing begins now.
    double start = o.has_at ? o.at : o.has_from ? o.from : now_seconds();
    // The age at the time asked, as every output that shows passes tells it.
    if (std::string old = orbit_age_warning(set->el, start); !old.empty())
        error("warning: %s", old.c_str());
    if (o.has_at)
        return print_at(o, s, *set, m);

    std::vector<orbit_pass> passes;
    // An error anywhere in the span ends the run without a listing, even if passes were found
    // before it; a smaller --days may still succeed.
    int err = orbit_passes(m, s.station, start, start + o.days * 86400.0, s.min_el, passes);
    if (err != ORBIT_OK) {
        error("the set of %d: %s within the days asked", s.norad, orbit_sgp4_error_text(err));
        return EXIT_ORBIT;
    }
    print_passes(o, s, *set, passes);
    return 0;
}
