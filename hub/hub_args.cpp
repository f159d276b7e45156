// orbhub's command line: the three commands, their options, --help and --version.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exporter/times.h"
#include "hub/hub.h"
#include "share/station.h"

namespace {

// Printed whole by hub_main for --help; errors print only a pointer to it. The defaults it states
// are set elsewhere: the database name in hub_db_name, the port and topics at the end of
// hub_parse_args. A change to one of those must be made here too.
const char USAGE[] =
    "usage: orbhub run [--broker HOST[:PORT]] [--topic PATTERN]... [--db DB]\n"
    "                  [--client-id ID] [--user NAME] [--password-file FILE]\n"
    "                  [--tls] [--ca FILE]\n"
    "       orbhub export --out DIR [--db DB] [--from TIME] [--to TIME]\n"
    "                  [--satellite N|CONFIG] [--archive EXT]\n"
    "       orbhub export --format csv|jsonl [--out FILE] [--db DB] [--from TIME]\n"
    "                  [--to TIME] [--satellite N|CONFIG]\n"
    "       orbhub stats [--db DB] [--from TIME] [--to TIME] [--satellite N|CONFIG]\n"
    "                  [--format text|json]\n"
    "       orbhub passes [--db DB] [--from TIME] [--to TIME] [--satellite CONFIG]\n"
    "                  [--format text|csv|json]\n"
    "Records the packets that stations publish over MQTT, each frame once with every\n"
    "station that heard it, and gives them back as archive files and as a report;\n"
    "records the stations' pass reports and lists each pass of the network with the\n"
    "stations that heard it and the coverage of their union.\n"
    "\n"
    "  --broker HOST[:PORT] the broker (default localhost; port 1883, 8883 with TLS)\n"
    "  --topic PATTERN      what to subscribe to, QoS 1 (default orbtools/+/packet\n"
    "                       and orbtools/+/+/packet; beside a .../packet also\n"
    "                       .../pass and .../station)\n"
    "  --db DB              an SQLite file, or a postgresql:// URL (default\n"
    "                       $SATDATA/hub.sqlite, else ./hub.sqlite)\n"
    "  --client-id ID       the hub's MQTT client id, which keeps its session at the\n"
    "                       broker (default orbhub-<host name>; one for each hub)\n"
    "  --user NAME          the user name given to the broker\n"
    "  --password-file FILE its password, the first line of FILE (mode 0600)\n"
    "  --tls                TLS to the broker, its certificate verified\n"
    "  --ca FILE            the CA of the broker's certificate (default: system CAs)\n"
    "  --out DIR            where export writes archive files (made when missing; the\n"
    "                       files are appended to, as the monitor does); with csv or\n"
    "                       jsonl the file written (default standard output)\n"
    "  --archive EXT        the archive files' extension when the frames'\n"
    "                       configuration is not found (default 5tp)\n"
    "  --from, --to TIME    packet times from, to: seconds since 1970, or a date\n"
    "                       2026-12-20 with T14:00 or T14:00:00, Z or an offset\n"
    "  --satellite N        only the frames of satellite N (5: Quill-5)\n"
    "  --satellite CONFIG   only the frames and passes of configuration CONFIG (a\n"
    "                       name that is not a number), as the stations named it\n"
    "  --format FORMAT      export: archive (default), or csv or jsonl as orbexport\n"
    "                       writes them with the stations that heard each frame;\n"
    "                       stats: text (default) or json; passes: text (default),\n"
    "                       csv or json\n"
    "  --help, --version\n"
    "Environment:\n"
    "  SATDATA              the folder of the default database hub.sqlite\n"
    "  SATCFG               the folder of the configurations the messages name\n"
    "Exit status: 0 normal end (also on SIGTERM, SIGHUP, SIGINT), 1 bad command\n"
    "line, password or CA file, 2 database cannot be opened or is newer (csv,\n"
    "jsonl: a configuration not found), 3 broker refused or never answered the\n"
    "hub, 4 broker's certificate not verified, 5 export cannot write.\n";

// Takes the text only if all of it is one decimal number from lo to hi. "80x" stops at the x, so
// end is not the end of the text and the answer is false; an empty text, a leading space or plus
// sign, and an overflow fail too. v may already be overwritten when the answer is false: "70000"
// for a port leaves 70000 there, so callers give up at once.
bool to_int(std::string_view s, int lo, int hi, int& v)
{
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() && v >= lo && v <= hi;
}

// Returns the exit status itself, so that a caller can report and leave in one statement. Both
// texts go to %s and must not be null.
int bad(const char* what, const char* arg)
{
    std::fprintf(stderr, "orbhub: %s: %s\nTry 'orbhub --help'.\n", what, arg);
    return HUB_USAGE;
}

}  // namespace

// The order is --db, then SATDATA, then the current folder. An empty SATDATA counts as unset;
// otherwise the default would become /hub.sqlite in the root folder.
std::string hub_db_name(const hub_options& opt)
{
    if (!opt.db.empty())
        return opt.db;
    const char* data = std::getenv("SATDATA");
    if (data == nullptr || *data == '\0')
        return "hub.sqlite";
    std::string d = data;
    // The slash is added only when missing: /var/sat and /var/sat/ both give /var/sat/hub.sqlite.
    return d + (d.ends_with('/') ? "" : "/") + "hub.sqlite";
}

// Fills opt as it reads, so after HUB_USAGE opt is partly set and not for use. Options may come in
// any order; whatever depends on more than one of them is therefore settled after the loop. opt
// must come in with its defaults, since the later steps tell "not given" by them.
int hub_parse_args(int argc, char** argv, hub_options& opt)
{
    if (argc < 2)
        return bad("no command", "run, export, stats or passes");
    opt.command = argv[1];
    if (opt.command != "run" && opt.command != "export" && opt.command != "stats" && opt.command != "passes")
        return bad("unknown command", argv[1]);
    // Remembers that --broker named a port. The default port depends on --tls, which may follow
    // --broker, so it cannot be chosen inside the loop.
    bool has_port = false;
    for (int i = 2; i < argc; i++) {
        std::string_view a = argv[i];
        // Only a look ahead: the next word is consumed further down, once the option is known to
        // take a value. Null at the end of the line.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto takes = [&](std::initializer_list<const char*> commands) {
            for (const char* c : commands)
                if (opt.command == c)
                    return true;
            return false;
        };
        // This list and the branches below must agree. An option with a branch but not listed here
        // is refused as unknown; one listed without a branch would have its value swallowed
        // silently.
        bool valued = a == "--broker" || a == "--topic" || a == "--db" || a == "--client-id" || a == "--user" ||
                      a == "--password-file" || a == "--ca" || a == "--out" || a == "--archive" ||
                      a == "--from" || a == "--to" || a == "--satellite" || a == "--format";
        // Only the end of the line counts as missing: in "--db --tls" the second word is the
        // database's name.
        if (valued && v == nullptr)
            return bad("a value is missing after", argv[i]);
        bool run_only = a == "--broker" || a == "--topic" || a == "--client-id" || a == "--user" ||
                        a == "--password-file" || a == "--ca" || a == "--tls";
        // An option of another command is refused rather than ignored. --db is not tested because
        // every command takes it.
        if ((run_only && !takes({"run"})) || ((a == "--out" || a == "--archive") && !takes({"export"})) ||
            ((a == "--from" || a == "--to" || a == "--satellite") && !takes({"export", "stats", "passes"})) ||
            (a == "--format" && !takes({"export", "stats", "passes"})))
            return bad(("not an option of " + opt.command).c_str(), argv[i]);
        if (a == "--tls") {
            opt.access.tls = true;
            continue;
        }
        if (!valued)
            return bad("unknown option", argv[i]);
        // Steps over the value; the loop's own increment then reaches the next option. From here v
        // is not null.
        i++;
        std::string_view val = v;
        if (a == "--broker") {
            // The last colon splits host from port. Without one, substr takes the whole text as
            // the host and the port stays open; "host:" has an empty port and is refused.
            size_t colon = val.rfind(':');
            opt.host = val.substr(0, colon);
            if (colon != std::string_view::npos) {
                if (!to_int(val.substr(colon + 1), 1, 65535, opt.port))
                    return bad("bad port", v);
                has_port = true;
            }
            if (opt.host.empty())
                return bad("no broker host", v);
        } else if (a == "--topic") {
            // Each --topic adds a pattern, and the first one given also displaces the defaults,
            // which are added only to an empty list.
            opt.topics.emplace_back(val);
        } else if (a == "--db") {
            opt.db = val;
        } else if (a == "--client-id") {
            opt.client_id = val;
        } else if (a == "--user") {
            opt.access.user = val;
        } else if (a == "--password-file") {
            opt.password_file = val;
        } else if (a == "--ca") {
            opt.access.ca = val;
        } else if (a == "--out") {
            opt.out = val;
        } else if (a == "--archive") {
            opt.archive = val;
        } else if (a == "--from" || a == "--to") {
            // Two bounds come back: --from keeps the first and --to the last, so a text that
            // stands for a span is included whole at either end.
            int64_t first, last;
            if (!exp_parse_time(val, first, last))
                return bad("bad time", v);
            (a == "--from" ? opt.has_from : opt.has_to) = true;
            (a == "--from" ? opt.from : opt.to) = a == "--from" ? first : last;
        } else if (a == "--satellite" && opt.command == "passes") {
            // A configuration's name, as the stations' records name it.
            if (val.empty() || val.size() > 64 || val.find('\0') != std::string_view::npos)
                return bad("bad configuration name", v);
            // For passes digits are a name as well: "5" is stored as the configuration "5" and
            // opt.satellite stays -1.
            opt.satellite_config = val;
        } else if (a == "--satellite") {
            // Digits alone are a satellite's number, as they always were; any other
            // text is the name of a configuration, as the packet objects give it.
            const bool number = !val.empty() && val.find_first_not_of("0123456789") == std::string_view::npos;
            // Digits out of range are an error, not a name: 256 is refused here and never tried as
            // a configuration.
            if (number && !to_int(val, 0, 255, opt.satellite))
                return bad("bad satellite number", v);
            if (!number && (val.empty() || val.size() > 255))
                return bad("bad satellite", v);
            // The last --satellite wins, and each branch resets the other's field so that both
            // filters are never set together. "--satellite 5 --satellite orb5mon" ends with
            // satellite -1 and configuration orb5mon.
            if (!number) {
                opt.satellite = -1;
                opt.satellite_config = val;
            } else {
                opt.satellite_config.clear();
            }
        } else if (a == "--format") {
            // The command was checked before the loop, so the last case can only be export.
            bool known = opt.command == "stats"    ? val == "text" || val == "json"
                         : opt.command == "passes" ? val == "text" || val == "csv" || val == "json"
                                                   : val == "archive" || val == "csv" || val == "jsonl";
            if (!known)
                return bad("bad format", v);
            opt.format = val;
        }
    }
    // "archive" is the default in hub_options, and the check above refuses it for these two
    // commands; finding it here means that no --format was given.
    if ((opt.command == "stats" || opt.command == "passes") && opt.format == "archive")
        opt.format = "text";
    // csv and jsonl may go without --out, as they have standard output to fall back on.
    if (opt.command == "export" && opt.format == "archive" && opt.out.empty())
        return bad("export needs", "--out DIR");
    if (opt.command == "export" && opt.format != "archive" && !opt.archive.empty())
        return bad(("not an option of export --format " + opt.format).c_str(), "--archive");
    // A port given with --broker is kept even with --tls.
    if (!has_port)
        opt.port = opt.access.tls ? STATION_MQTTS_PORT : STATION_MQTT_PORT;
    // In MQTT a + stands for exactly one topic level, so each depth of topic needs its own
    // pattern.
    if (opt.topics.empty())
    {
        // A station's packets, and those of each satellite of a station of several.
        opt.topics.emplace_back("orbtools/+/packet");
        opt.topics.emplace_back("orbtools/+/+/packet");
    }
    // A CA file that cannot be read is told now: the library would only say that its
    // arguments are invalid, at every try to connect.
    if (opt.access.tls && !opt.access.ca.empty()) {
        // Opened only to learn whether it can be read; the contents are not checked. Without --tls
        // the file is not looked at.
        FILE* ca = std::fopen(opt.access.ca.c_str(), "r");
        if (ca == nullptr) {
            std::fprintf(stderr, "orbhub: CA file %s: %s\n", opt.access.ca.c_str(), std::strerror(errno));
            return HUB_USAGE;
        }
        std::fclose(ca);
    }
    if (!opt.password_file.empty()) {
        orb_report why;
        // Comes last, so a mistake elsewhere on the command line is told before the password is
        // read into opt.access.
        if (station_password_file(opt.password_file, opt.access.password, &why) != 0) {
            std::fprintf(stderr, "orbhub: password file %s: %s\n", opt.password_file.c_str(), why.message);
            return HUB_USAGE;
        }
    }
    return HUB_OK;
}

int hub_main(int argc, char** argv)
{
    // Looks through all arguments before any parsing, so --help and --version work without a
    // command and beside options that would be refused.
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(USAGE, stdout);
            return HUB_OK;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("orbhub (orbtools) %s\n", ORB_VERSION);
            return HUB_OK;
        }
    }
    hub_options opt;
    if (int r = hub_parse_args(argc, argv, opt); r != HUB_OK)
        return r;
    if (opt.command == "run")
        return hub_run(opt);
    if (opt.command == "export")
        return hub_export(opt);
    if (opt.command == "passes")
        return hub_passes(opt);
    // No test is needed, since hub_parse_args lets only four commands through. A command added
    // there but not here would run stats.
    return hub_stats(opt);
}
