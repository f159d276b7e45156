// orbexport's command line: the usage text, the options read into exp_options, and the
// program's entry, which answers --help and --version before anything else.
#include "exporter/export.h"

#include <charconv>
#include <cstdio>

#include "exporter/times.h"

namespace {

// Plain text, printed with fputs and not as a printf format. Its figures and names are literals,
// so a new option in exp_parse_args or another EXP_DECIMALS_MAX has to be carried over here by
// hand.
const char* const USAGE =
    "Usage: orbexport [OPTION]... [ARCHIVE]...\n"
    "Writes the samples of orb5mon archive files as calibrated engineering values,\n"
    "with names, units, UTC times and limit states, through the monitor's own\n"
    "configuration reader, calibration, limits and packet decoder. ARCHIVE is a file\n"
    "or a folder (its archive files in name order); without one, the archive files\n"
    "of SATDATA. The configuration and limits are those of SATCFG.\n"
    "\n"
    "Options:\n"
    "      --format F       csv (default), wide, jsonl or influx\n"
    "      --output FILE    write to FILE (replaced only when the run succeeds)\n"
    "      --config PATH    the configuration file PATH (.cfg), its .lim beside it\n"
    "      --raw            raw counts as values (as orb5mon /u)\n"
    "      --channels LIST  channels to export, as 0-9,12\n"
    "      --from TIME      records from TIME on: 2026-12-20, 2026-12-20T14:02 or\n"
    "                       2026-12-20T14:02:05, with Z, an offset (+01:00) or\n"
    "                       neither (UTC); or seconds since 1970\n"
    "      --to TIME        records up to TIME, the whole day or minute it names\n"
    "      --plot DIR       an SVG picture per analog channel and index.html in DIR\n"
    "      --summary        a table per channel and per input instead of the samples\n"
    "                       (its values with the screen's two decimals)\n"
    "      --decimals N     round every value (of the samples and of the summary) to\n"
    "                       N decimals, 0 to 15; without it values are exact, the\n"
    "                       shortest text that reads back the same\n"
    "      --verbose        show the configuration's progress lines (faults always\n"
    "                       show)\n"
    "      --position       add the satellite's place to every record: lat, lon,\n"
    "                       alt_km, elevation, azimuth, range_km, sunlit (from the\n"
    "                       elements nearest before it: the station file's element\n"
    "                       file and SATDATA/elements/; look angles from the station\n"
    "                       file's latitude, longitude, altitude)\n"
    "  -h, --help           display this help and exit\n"
    "      --version        output version information and exit\n"
    "\n"
    "Environment:\n"
    "  SATCFG   directory of orb5mon.cfg and orb5mon.lim (default: the current one)\n"
    "  SATDATA  the folder whose archive files are read when no ARCHIVE is given,\n"
    "           and whose elements/ holds the element cache\n"
    "  ORBSTATION  the station file (else ~/.config/orbtools/station.cfg, then\n"
    "           /etc/orbtools/station.cfg)\n"
    "\n"
    "Exit status:\n"
    "  0  every input read to its end\n"
    "  1  a bad command line\n"
    "  2  a file or the configuration could not be opened, or the output written, or\n"
    "     a folder holds no archive file, or (--position) no element set of the\n"
    "     satellite was found or the station file is faulty\n"
    "  3  some input was corrupted (the rest exported)\n"
    "\n"
    "Full documentation: the manual page orbexport(1), shown by 'man orbexport'.\n";

}  // namespace

// Adds the listed channels to set and clears none, so repeated lists add up and items may overlap.
// On false the items before the bad one are already marked; exp_parse_args then ends with
// EXP_USAGE, so that half-filled set goes no further.
bool exp_parse_channels(std::string_view text, std::array<bool, MAX_NCHANS>& set)
{
    if (text.empty())
        return false;
    size_t pos = 0;
    // The bound is <= so that a trailing comma is caught: for "1," pos becomes 2, equal to the
    // size, and one more turn finds an empty item and refuses it. With < the list would pass as
    // "1".
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string_view item = text.substr(pos, comma == std::string_view::npos ? text.npos
                                                                                 : comma - pos);
        // For "0-9,12" the first item splits at its dash into a = "0" and z = "9"; the second has
        // no dash, so z repeats a and the range is 12 to 12.
        size_t dash = item.find('-');
        std::string_view a = item.substr(0, dash);
        std::string_view z = dash == std::string_view::npos ? a : item.substr(dash + 1);
        // The -1 start values also catch overflow: from_chars leaves its target untouched when the
        // number doesn't fit, so lo stays below 0, or hi stays below lo, and the test below
        // refuses the item.
        int lo = -1, hi = -1;
        auto ra = std::from_chars(a.data(), a.data() + a.size(), lo);
        auto rz = std::from_chars(z.data(), z.data() + z.size(), hi);
        // Both ends must be read to their last character, which refuses "1-2-3" (z is "2-3") and
        // any blanks. The range test keeps the index below inside set; a reversed range such as
        // "9-0" is an error, not an empty selection.
        if (a.empty() || z.empty() || ra.ptr != a.data() + a.size() ||
            rz.ptr != z.data() + z.size() || lo < 0 || hi >= MAX_NCHANS || lo > hi)
            return false;
        for (int c = lo; c <= hi; c++)
            set[c] = true;
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    return true;
}

// Fills opt from left to right and stops at the first error, after one line on stderr and with opt
// partly filled. A repeated single-value option keeps its last value, while --channels and the
// inputs accumulate. Nothing is opened here.
int exp_parse_args(int argc, char** argv, exp_options& opt)
{
    for (int i = 1; i < argc; i++) {
        std::string_view a = argv[i];
        // Fetches the argument after the option and moves i onto it, so the loop doesn't read it
        // again as an option or input. After a success argv[i] is the value and argv[i - 1] the
        // option, which the messages below rely on; on failure i hasn't moved and argv[i] is still
        // the option.
        auto value = [&](std::string_view& v) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "orbexport: %s needs a value\n", argv[i]);
                return false;
            }
            // The next argument is taken whatever it looks like: "--output --raw" names a file
            // "--raw".
            v = argv[++i];
            return true;
        };
        std::string_view v;
        if (a == "--help" || a == "-h") {
            opt.help = true;
        } else if (a == "--version") {
            opt.version = true;
        } else if (a == "--raw") {
            opt.raw = true;
        } else if (a == "--summary") {
            opt.summary = true;
        } else if (a == "--verbose") {
            opt.verbose = true;
        } else if (a == "--position") {
            opt.position = true;
        } else if (a == "--format") {
            if (!value(v))
                return EXP_USAGE;
            if (v == "csv")
                opt.format = EXP_CSV;
            else if (v == "wide")
                opt.format = EXP_WIDE;
            else if (v == "jsonl")
                opt.format = EXP_JSONL;
            else if (v == "influx")
                opt.format = EXP_INFLUX;
            else {
                std::fprintf(stderr, "orbexport: unknown format '%s'\n", argv[i]);
                return EXP_USAGE;
            }
        } else if (a == "--output" || a == "--plot" || a == "--config") {
            if (!value(v))
                return EXP_USAGE;
            // An empty text can't be stored, because exp_run reads an empty output, plot_dir or
            // config as the option not being given.
            if (v.empty()) {
                std::fprintf(stderr, "orbexport: %s needs a value\n", argv[i - 1]);
                return EXP_USAGE;
            }
            (a == "--output" ? opt.output : a == "--plot" ? opt.plot_dir : opt.config) = v;
        } else if (a == "--decimals") {
            if (!value(v))
                return EXP_USAGE;
            int n = -1;
            auto r = std::from_chars(v.data(), v.data() + v.size(), n);
            // The whole text has to be a number, so "3x" fails on r.ptr. Negative values are
            // refused since exp_run's writing step treats decimals below 0 as no rounding.
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 0 ||
                n > EXP_DECIMALS_MAX) {
                std::fprintf(stderr, "orbexport: bad number of decimals '%s': give 0 to %d\n",
                             argv[i], EXP_DECIMALS_MAX);
                return EXP_USAGE;
            }
            opt.decimals = n;
        } else if (a == "--channels") {
            if (!value(v))
                return EXP_USAGE;
            // From here the selection is the set alone.
            opt.all_channels = false;
            if (!exp_parse_channels(v, opt.channels)) {
                std::fprintf(stderr, "orbexport: bad channel list '%s'\n", argv[i]);
                return EXP_USAGE;
            }
        } else if (a == "--from" || a == "--to") {
            if (!value(v))
                return EXP_USAGE;
            // A time text names a span, first to last second: a bare day gives its first second to
            // --from and its last to --to, so the same day given to both selects that whole day.
            int64_t first = 0, last = 0;
            if (!exp_parse_time(v, first, last)) {
                std::fprintf(stderr, "orbexport: bad time '%s' for %s: give %s\n", argv[i],
                             argv[i - 1], EXP_TIME_FORMS);
                return EXP_USAGE;
            }
            // --to takes in the whole day or minute it names.
            if (a == "--from")
                opt.has_from = true, opt.from = first;
            else
                opt.has_to = true, opt.to = last;
        } else if (a.size() > 1 && a[0] == '-') {
            // Values are never joined to their option, so "--format=csv" ends up here too, as does
            // a lone "--".
            std::fprintf(stderr, "orbexport: unknown option '%s'\n", argv[i]);
            return EXP_USAGE;
        } else {
            // A single "-" and an empty argument also count as inputs. A file whose name starts
            // with a dash has to be given with a path, as "./-name".
            opt.inputs.emplace_back(a);
        }
    }
    return EXP_OK;
}

int exp_main(int argc, char** argv, exp_station_reader read_station)
{
    // --help and --version answer before anything else is looked at, as in the other
    // programs: the first of them on the line wins, whatever else the line holds.
    for (int i = 1; i < argc; i++) {
        // This scan doesn't know which arguments are values, so "--output --help" shows the usage
        // text instead of naming a file.
        std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return EXP_OK;
        }
        if (a == "--version") {
            std::printf("orbexport (orbtools) %s\n", ORB_VERSION);
            return EXP_OK;
        }
    }
    exp_options opt;
    // The parser has already told what was wrong; only the hint is added.
    if (exp_parse_args(argc, argv, opt) != EXP_OK) {
        std::fputs("Try 'orbexport --help'.\n", stderr);
        return EXP_USAGE;
    }
    if (opt.help) {
        std::fputs(USAGE, stdout);
        return EXP_OK;
    }
    if (opt.version) {
        std::printf("orbexport (orbtools) %s\n", ORB_VERSION);
        return EXP_OK;
    }
    // The station has to be read before exp_run, which takes the element file and the station's
    // place from opt. A null reader skips the step, and any result other than EXP_OK becomes the
    // exit status.
    if (opt.position && read_station != nullptr)
        if (int r = read_station(opt); r != EXP_OK)
            return r;
    // exp_run keeps a pointer to opt in its static state, so opt has to live until it returns.
    return exp_run(opt);
}
