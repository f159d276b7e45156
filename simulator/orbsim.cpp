// orbsim: a satellite simulator for testing a ground station without a radio. It sends
// a pass of a made-up satellite of the Quill family (or of several, each from its
// configuration) as a TNC in KISS mode delivers it, or as the direct VLSI stream, to a
// file, a pseudo-terminal or a KISS-over-TCP server; with element sets, only while the
// satellite is above the station, on the real clock.
#include "monitor/core/dates.h"
#include "simulator/fleet.h"
#include "simulator/line.h"
#include "simulator/pass.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifndef ORB_VERSION
// Stands in only when the build defines no ORB_VERSION of its own; it must stay a string literal,
// since --version prints it with %s.
#define ORB_VERSION "0"
#endif

namespace {

// Printed whole by --help. It restates defaults and ranges that the code holds elsewhere (9600
// baud in line_settings, 0 to 1 for the fault rates in main), so a change to either needs the same
// change here.
const char* const USAGE =
    "Usage: orbsim [OPTION]...\n"
    "Sends a simulated pass of a Quill-5 satellite (the channels and status words of\n"
    "the example configuration) as a TNC in KISS mode delivers it, or as the direct\n"
    "stream, to standard output, a file, a pseudo-terminal or a KISS-over-TCP server,\n"
    "for testing a ground station without a radio. Options take their value as the\n"
    "next argument or after an equals sign (--baud=1200).\n"
    "\n"
    "Stream:\n"
    "  --vlsi              the direct VLSI stream (orb5mon /ms), not KISS frames\n"
    "  --baud N            line speed in bits a second, 10 bits a byte (default 9600)\n"
    "  --fast              no pacing: bytes as fast as the far end takes them\n"
    "  --duration SECONDS  length of the pass (default 600; 0: no end)\n"
    "  --interval SECONDS  time between telemetry frames (default 1)\n"
    "  --seed N            a repeatable pass: the same seed and options give the same\n"
    "                      bytes; the pass then starts at 1797800700 (2026-12-20\n"
    "                      21:05:00 UTC) unless --start is given (default: a seed and\n"
    "                      the clock)\n"
    "  --start TIME        time of the first packet, seconds since 1970 (UTC)\n"
    "  --kiss-on           the TNC of a pseudo-terminal starts in KISS mode\n"
    "\n"
    "Satellites and passes:\n"
    "  --satellite CONFIG  fly the satellite of the configuration CONFIG (SATCFG/\n"
    "                      CONFIG.cfg and its limits): its addresses, channels and\n"
    "                      NORAD number; repeatable: the satellites take turns in\n"
    "                      each interval (default: the built-in Quill-5 of the\n"
    "                      example configuration, orb5mon)\n"
    "  --elements FILE     element sets (two- or three-line, OMM in JSON or CSV): a\n"
    "                      satellite sends only while above the station, its set\n"
    "                      picked by its NORAD number, packet times on the real\n"
    "                      clock from now; the run ends after the last pass within\n"
    "                      --duration (0: within 14 days)\n"
    "  --station LAT,LON[,ALT]  the station for --elements: degrees north and east,\n"
    "                      metres above the ellipsoid\n"
    "  --min-elevation DEG where a pass begins and ends (default 0: the horizon)\n"
    "\n"
    "Faults, each a chance per frame from 0 to 1 (default 0):\n"
    "  --fault-seed N      the faults drawn from N: the same pass, faults of its own\n"
    "                      (default: from the pass's seed)\n"
    "  --bad-check RATE    the frame's packet check is wrong; the monitor drops it\n"
    "                      (VLSI: one frame of the cycle fails its check)\n"
    "  --other RATE        a frame from N0CALL-7 to CQ comes before it; dropped\n"
    "  --noise RATE        1 to 16 noise bytes come before it, never 0xC0 (VLSI:\n"
    "                      never 0xFF); skipped\n"
    "  --escapes RATE      two samples (channels 17 and 19) get the low bytes C0 and\n"
    "                      DB, sent escaped; the frame is good\n"
    "  --drop-byte RATE    one byte of the frame's packet or check is lost; dropped\n"
    "                      (VLSI: a sync byte of one frame is lost, that frame is\n"
    "                      missed)\n"
    "  --breaks RATE       the line breaks inside the frame: its rest is lost, a NUL\n"
    "                      byte (a break as a receiver reads it) and a FEND close it;\n"
    "                      dropped (KISS only, like --other and --escapes)\n"
    "\n"
    "Output (one of them; default standard output):\n"
    "  --output FILE       write the stream to FILE\n"
    "  --pty               make a pseudo-terminal, print its path (give it as COM1)\n"
    "  --link PATH         with --pty: keep a symbolic link PATH to it\n"
    "  --tcp [HOST:]PORT   a KISS-over-TCP server on HOST (default 127.0.0.1); prints\n"
    "                      tcp:HOST:PORT (PORT 0: a free port); several clients at\n"
    "                      once\n"
    "  --drop-every SECONDS  reopen the pseudo-terminal (a new one, the link moved)\n"
    "                      or the server every SECONDS\n"
    "  --log FILE          write every sample of every good frame sent, one line\n"
    "                      each: packet time, channel, raw value (with several\n"
    "                      satellites the CONFIG first)\n"
    "\n"
    "      --help          display this help and exit\n"
    "      --version       output version information and exit\n"
    "\n"
    "A pseudo-terminal's TNC starts in command mode: it echoes what it reads and\n"
    "enters KISS mode on \"kiss on\" and \"restart\" lines, as orb5mon sends at start;\n"
    "a KISS return frame (C0 FF C0) puts it back. Frames go out only in KISS mode,\n"
    "from half a second after the far end opened the pseudo-terminal. A stream\n"
    "written to a file begins with the TNC's echo of that start. At the end orbsim\n"
    "tells on standard error how many good frames it sent; with --elements it\n"
    "first tells each satellite's passes in the run.\n"
    "\n"
    "Environment:\n"
    "  SATCFG  the folder of the configuration files (default: the current one)\n"
    "\n"
    "Exit status:\n"
    "  0  the pass ended, or SIGINT, SIGTERM or SIGHUP ended it\n"
    "  1  an output could not be made or written, or a configuration or element\n"
    "     file could not be read or names no satellite to fly\n"
    "  2  a bad command line\n"
    "\n"
    "Full documentation: the manual page orbsim(1), shown by 'man orbsim'.\n";

// Accepts text only when strtod consumes all of it and the number lies in lo to hi, both included.
// It writes out before it checks, so out holds a usable value only when the result is true.
bool parse_double(std::string_view text, double lo, double hi, double& out)
{
    // strtod reads up to a terminating NUL, which a view need not have: the "48.1" cut from
    // "48.1,11.5" is followed by a comma, and without this copy the end check below would refuse
    // it.
    std::string t(text);
    char* end = nullptr;
    out = std::strtod(t.c_str(), &end);
    // Empty text is refused here because strtod would give 0 for it. The two comparisons also drop
    // NaN, for which both are false, and an overflow such as 1e999, which becomes infinity and
    // exceeds every hi passed in this program.
    return !t.empty() && end && *end == '\0' && out >= lo && out <= hi;
}

// Reads a decimal integer of type T that must fill the whole text and lie in lo to hi. from_chars
// skips no spaces and takes no plus sign, and for an unsigned T no minus either.
template <typename T>
bool parse_int(std::string_view text, T lo, T hi, T& out)
{
    // A number too large for T comes back as an error in ec instead of wrapping, and "9600x" stops
    // p at the x, short of the end. A number that fits T but misses lo to hi has already been
    // stored in out when false is returned.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size() && out >= lo && out <= hi;
}

// "LAT,LON" or "LAT,LON,ALT": degrees north and east, metres above the ellipsoid.
bool parse_station(std::string_view text, orbit_station& st)
{
    // The altitude stays 0 when the text gives only two numbers.
    double v[3] = {0, 0, 0};
    int n = 0;
    size_t pos = 0;
    // Leaves n as the index of the last field: 1 for "48.1,11.5", 2 with an altitude, 0 for a lone
    // number. A comma after the third field lets the loop run out with n at 3, which the check
    // below refuses.
    for (; n < 3; n++) {
        size_t comma = text.find(',', pos);
        // Without a further comma the count is npos, which makes substr take the rest of the text.
        std::string_view part = text.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
        // The wide bounds here only keep wild numbers out; each field has its own limits after the
        // loop. An empty field, as in "48,,200" or after a trailing comma, fails here.
        if (!parse_double(part, -1e6, 1e6, v[n]))
            return false;
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    // One field is too few and four are too many. The poles and the 180 degree meridian themselves
    // are accepted, as are altitudes from -1000 to 100000 metres.
    if (n < 1 || n > 2 || std::fabs(v[0]) > 90 || std::fabs(v[1]) > 180 || v[2] < -1000 || v[2] > 100000)
        return false;
    // Filled by position, so this depends on the order of orbit_station's fields. st is written
    // only once everything has passed.
    st = {v[0], v[1], v[2]};
    return true;
}

// Rounds to the nearest second, so 1797800700.6 shows as 1797800701, and shows a time before 1970
// as 1970, because a negative number would not fit the unsigned conversion.
std::string iso_of(double t)
{
    char text[DATE_ISO_LEN + 1];
    date_iso_text(text, static_cast<uint32_t>(std::llround(std::max(t, 0.0))));
    return text;
}

// Takes "PORT", "HOST:PORT" or "[HOST]:PORT". A bare port leaves l.tcp_host as it was, which is
// how the default host stays in force.
bool parse_tcp(std::string_view text, line_settings& l)
{
    std::string_view port = text;
    // Brackets set off a host that has colons of its own. In "[::1]:8001" the closing bracket is
    // at 4, so the host is the 3 characters from 1, "::1", and the port starts at 6. A bracketed
    // host without a colon and port after it is refused.
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        l.tcp_host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        // Splits at the last colon, so what precedes it is the host even when it contains colons.
        l.tcp_host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    // An empty host, as in ":8001", is refused rather than replaced by the default. Port 0 passes:
    // the system then chooses one, and line_run prints it.
    return !l.tcp_host.empty() && parse_int(port, 0, 65535, l.tcp_port);
}

// Returns the exit status for a bad command line, so that main can report and leave in one
// statement.
int bad(const char* what, const char* arg)
{
    std::fprintf(stderr, "orbsim: %s: %s\nTry 'orbsim --help'.\n", what, arg);
    return 2;
}

}  // namespace

// Works in a fixed order: read the options, check them against each other, settle seed and start,
// read the satellites, make the fleet from the settled base settings, keep it to its passes if
// element sets are given, then run the line. The base settings must be final before
// sim_fleet_make, which derives each satellite's settings from them.
int main(int argc, char** argv)
{
    sim_settings s;
    line_settings l;
    // These flags record that an option was given, because its value cannot tell: 0 is a valid
    // seed and a valid start.
    bool seeded = false;
    bool started = false;
    // Counts each --output, --pty and --tcp, so naming the same kind twice is refused too.
    int outputs = 0;
    std::vector<std::string> configs;  // --satellite, in their order
    std::string elements;
    bool has_station = false;
    orbit_station station;
    double min_elevation = 0;
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        std::string inline_value;
        bool has_inline = false;
        // Cuts at the first equals sign, so a value may contain more of them: "--output=a=b" gives
        // the file "a=b".
        if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            inline_value = std::string(arg.substr(eq + 1));
            has_inline = true;
            arg = arg.substr(0, eq);
        }
        // An option without a value matches only in its bare form; "--fast=1" falls through to the
        // table below and is reported as unknown.
        auto flag = [&](std::string_view name) { return arg == name && !has_inline; };
        if (flag("--help")) {
            std::fputs(USAGE, stdout);
            // The flush brings out a write error, for example on a full disk, while the exit
            // status can still tell of it.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (flag("--version")) {
            std::printf("orbsim (orbtools) %s\n", ORB_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (flag("--vlsi")) { s.vlsi = true; continue; }
        if (flag("--fast")) { l.fast = true; continue; }
        if (flag("--kiss-on")) { l.kiss_on = true; continue; }
        if (flag("--pty")) { l.kind = LINE_PTY; outputs++; continue; }

        // Every name here needs a branch in the chain below, and every branch a name here. A name
        // without a branch would take its value and be silently ignored; a branch without a name
        // would not be reached.
        static const char* const with_value[] = {
            "--baud", "--duration", "--interval", "--seed", "--fault-seed", "--start", "--bad-check", "--other",
            "--noise", "--escapes", "--drop-byte", "--breaks", "--output", "--link", "--tcp",
            "--drop-every", "--log", "--satellite", "--elements", "--station", "--min-elevation"};
        bool known = false;
        for (const char* name : with_value)
            known = known || arg == name;
        if (!known)
            return bad("unknown option", argv[i]);
        if (!has_inline && i + 1 >= argc)
            return bad("missing value", argv[i]);
        // The next argument is taken as it is, even with a leading dash, which is what lets
        // "--min-elevation -5" work.
        std::string value = has_inline ? inline_value : argv[++i];
        // The fault rates share one range, so they are handled through a pointer to the field; it
        // stays null for the other options.
        double* rate = arg == "--bad-check" ? &s.faults.bad_check
                     : arg == "--other"     ? &s.faults.other
                     : arg == "--noise"     ? &s.faults.noise
                     : arg == "--escapes"   ? &s.faults.escapes
                     : arg == "--drop-byte" ? &s.faults.drop
                     : arg == "--breaks"    ? &s.faults.breaks : nullptr;
        bool ok = true;
        if (rate) {
            ok = parse_double(value, 0, 1, *rate);
        } else if (arg == "--baud") {
            // At least 1, because line_run divides by the byte rate it works out from this.
            ok = parse_int(value, 1, 10000000, l.baud);
        } else if (arg == "--duration") {
            ok = parse_double(value, 0, 1e9, s.duration);
        } else if (arg == "--interval") {
            ok = parse_double(value, 0.001, 1e6, s.interval);
        } else if (arg == "--fault-seed") {
            ok = parse_int(value, uint64_t{0}, UINT64_MAX, s.fault_seed);
            // Any 64-bit number is a valid fault seed, so a flag has to say that one was given.
            s.own_fault_seed = true;
        } else if (arg == "--seed") {
            ok = parse_int(value, uint64_t{0}, UINT64_MAX, s.seed);
            seeded = true;
        } else if (arg == "--start") {
            ok = parse_int(value, uint32_t{0}, UINT32_MAX, s.start);
            started = true;
        } else if (arg == "--drop-every") {
            // The lower bound keeps 0 free to mean that the line is not reopened.
            ok = parse_double(value, 0.1, 1e9, l.drop_every);
        } else if (arg == "--output") {
            l.kind = LINE_FILE;
            l.output = value;
            outputs++;
            ok = !value.empty();
        } else if (arg == "--tcp") {
            l.kind = LINE_TCP;
            outputs++;
            ok = parse_tcp(value, l);
        } else if (arg == "--link") {
            l.link = value;
            ok = !value.empty();
        } else if (arg == "--log") {
            l.log = value;
            ok = !value.empty();
        } else if (arg == "--satellite") {
            configs.push_back(value);
            ok = !value.empty();
        } else if (arg == "--elements") {
            elements = value;
            ok = !value.empty();
        } else if (arg == "--station") {
            ok = parse_station(value, station);
            has_station = true;
        } else if (arg == "--min-elevation") {
            ok = parse_double(value, -5, 89, min_elevation);
        }
        // arg has lost its "=value" part by now, so the message names the option and the value
        // apart.
        if (!ok)
            return bad(("bad value for " + std::string(arg)).c_str(), value.c_str());
    }
    // These checks wait until all options are read, so that their order does not matter: --link
    // may come before --pty.
    if (outputs > 1)
        return bad("one output only", "--output, --pty or --tcp");
    if (!l.link.empty() && l.kind != LINE_PTY)
        return bad("--link needs", "--pty");
    // A file has no reopen step in line.cpp.
    if (l.drop_every > 0 && l.kind == LINE_FILE)
        return bad("--drop-every needs", "--pty or --tcp");
    // True when exactly one of the two was given. With --elements alone it compares false with
    // true and is refused; with both or neither the sides are equal.
    if (elements.empty() != !has_station)
        return bad("--elements and --station go", "together");
    if (s.vlsi && configs.size() > 1)
        return bad("the direct stream carries no address: one satellite only with", "--vlsi");
    // Flown over a station, a live run sends on the real clock from now; a given start
    // would leave the clock, so it needs --fast (a file of the passes, say).
    if (!elements.empty() && started && !l.fast)
        return bad("--start with --elements needs", "--fast");
    // Without a seed the pass is a new one each run, starting now.
    if (!seeded)
        s.seed = static_cast<uint64_t>(std::time(nullptr)) * 2654435761u ^ static_cast<uint64_t>(clock());
    // A given start is kept. With only a seed, s.start keeps its default, so that the run can be
    // repeated; without a seed, or with element sets, the run starts now.
    if (!started && (!seeded || !elements.empty()))
        s.start = static_cast<uint32_t>(std::time(nullptr));
    // With --fast nothing waits for the clock, so the cycles need not be tied to it.
    l.real_clock = !elements.empty() && !l.fast;

    // One default sim_sat stands for the built-in satellite; with --satellite the list starts
    // empty and holds only the named ones.
    std::vector<sim_sat> sats(configs.empty() ? 1 : 0);  // the built-in satellite unless named
    orb_report err;
    for (const std::string& c : configs) {
        sats.emplace_back();
        if (sim_sat_read(c, sats.back(), &err) != SIM_FLEET_OK) {
            std::fprintf(stderr, "orbsim: %s\n", err.message);
            return 1;
        }
    }
    // Keeps the order of sats: the place in it is what sim_flown::sat refers to and what line_run
    // uses for the turns.
    std::vector<sim_settings> fleet;
    if (sim_fleet_make(s, sats, fleet, &err) != SIM_FLEET_OK) {
        std::fprintf(stderr, "orbsim: %s\n", err.message);
        return 1;
    }
    if (!elements.empty()) {
        std::vector<orbit_element_set> sets;
        std::vector<sim_flown> flown;
        // The passes are searched only if the element sets could be read, and either failure
        // leaves its message in the same err.
        if (orbit_elements_read(elements.c_str(), sets, &err) != ORBIT_ELEMENTS_OK ||
            sim_fleet_fly(fleet, sets, station, min_elevation, flown, &err) != SIM_FLEET_OK) {
            std::fprintf(stderr, "orbsim: %s\n", err.message);
            return 1;
        }
        // Each satellite's passes in the run, told before the first frame.
        for (size_t k = 0; k < fleet.size(); k++) {
            bool any = false;
            for (const sim_flown& f : flown) {
                if (f.sat != k)
                    continue;
                any = true;
                // Goes to standard error because standard output may be carrying the stream
                // itself.
                std::fprintf(stderr, "orbsim: %s: a pass from %s to %s, %.1f degrees high\n",
                             fleet[k].sat.config.c_str(), iso_of(f.pass.aos).c_str(),
                             iso_of(f.pass.los).c_str(), f.pass.max_elevation);
            }
            // A satellite without a pass is no error; the others still fly.
            if (!any)
                std::fprintf(stderr, "orbsim: %s: no pass over the station in the run\n",
                             fleet[k].sat.config.c_str());
        }
    }

    // Must come before line_run, which waits on the pipe made here. It also makes a reader that
    // has gone away show up as a write error instead of ending the process by SIGPIPE.
    line_signals();
    line_totals totals;
    int rc = line_run(fleet, l, totals);
    // Told after a failed run as well, since totals counts what had gone out by then.
    std::fprintf(stderr, "orbsim: %lld good frames sent\n", static_cast<long long>(totals.good_frames));
    return rc;
}
