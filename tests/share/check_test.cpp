// orb5mon --check: the faults of the configuration, limits and station files as one line
// each on standard output, status 0 or 1, no port, no screen, no key wait; and
// config_errors = stop in the station file, which ends a start on any of them.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace {

const char* const CFG =
    ": test\n"
    "o satnum = 5\n"
    "a 12, Temp, 0, 1, 0, 1, 0, 0, degC\n"
    "d 64, RX\n";
const char* const LIM = "12 1 5\n";
const char* const STATION = "callsign = N0CALL\n";

// Each file in a folder of its own; {C}, {L}, {S} and {P} in a text stand for the paths
// of the configuration, limits, station and password files.
struct station_dir {
    temp_dir dir;
    std::string cfg = dir.file("orb5mon.cfg"), lim = dir.file("orb5mon.lim");
    std::string station = dir.file("station.cfg"), password = dir.file("mqtt.pw");
    [[gnu::noinline]] std::string paths(const std::string& text) const
    {
        std::string out;
        for (size_t i = 0; i < text.size(); i++) {
            const char c = i + 2 < text.size() && text[i] == '{' && text[i + 2] == '}' ? text[i + 1]
                                                                                       : 0;
            const std::string* path = c == 'C'   ? &cfg
                                      : c == 'L' ? &lim
                                      : c == 'S' ? &station
                                      : c == 'P' ? &password
                                                 : nullptr;
            if (path == nullptr) {
                out += text[i];
                continue;
            }
            out += *path;
            i += 2;
        }
        return out;
    }
    // orb5mon with args, its files from here, a port that does not exist.
    run_result run(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {ORB_BINARY_DIR "/monitor/orb5mon"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, {},
                           {"SATCFG=" + dir.path + "/", "ORBSTATION=" + station,
                            "XDG_CONFIG_HOME=" + dir.path, "COM1=" + dir.file("no-such-port"),
                            "ORB_LOCK_DIR=" + dir.path},
                           dir.path);
    }
};

TEST(Check, EveryFaultOneLine)
{
    struct check_case {
        const char* what;
        std::string cfg, lim, station;
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    const std::string cfg = CFG;
    const check_case cases[] = {
        {"clean", cfg, LIM, STATION, {"--check"}, "", "", 0},
        {"unknown option",
         cfg + "o archvie = 5tp\n",
         LIM,
         STATION,
         {"--check"},
         "{C}:5: unknown option 'archvie': 'o archvie = 5tp'\n",
         "",
         1},
        {"malformed line, no key waited for",
         cfg + "a 3, Volts, 0, 1, 0, 2 , 0, 0, V\n",
         LIM,
         STATION,
         {"--check"},
         "{C}:5: error reading analog channel: 'a 3, Volts, 0, 1, 0, 2 , 0, 0, V'\n",
         "",
         1},
        {"bad station keys, each of them",
         cfg,
         LIM,
         "callsign = N0CALL\nkiss_srever = 8002\nalerts = maybe\n",
         {"--check"},
         "{S}:2: unknown key: kiss_srever = 8002\n{S}:3: bad value: alerts = maybe\n",
         "",
         1},
        {"every file, with the options of a start",
         cfg + "O Colour = 3\n",
         LIM + std::string("64 0 1\n"),
         "config_errors = halt\n",
         {"/ms", "--check", "/x"},
         "{C}:5: unknown option 'Colour': 'O Colour = 3'\n"
         "{L}:2: channel 64 is no analog channel: '64 0 1'\n"
         "{S}:1: bad value: config_errors = halt\n",
         "Unrecognized argument '/x'.\n",
         1},
        {"a fatal fault: the limits unread, the station file read",
         cfg + "a 85, X, 0, 1, 0, 1, 0, 0, V\n",
         "12, 1, 5\n",
         "kiss_server = x\n",
         {"--check"},
         "{C}:5: channel 85 past the table (0 to 79)\n{S}:1: bad value: kiss_server = x\n",
         "",
         1},
        {"a password others may read",
         cfg,
         LIM,
         "mqtt = localhost\nmqtt_password_file = {P}\n",
         {"--check"},
         "{S}:2: password file {P}: readable by others (mode 0644, 0600 needed)\n",
         "",
         1},
    };
    for (const check_case& c : cases) {
        station_dir d;
        write_file(d.cfg, c.cfg);
        write_file(d.lim, c.lim);
        write_file(d.station, d.paths(c.station));
        write_file(d.password, "secret\n");
        chmod(d.password.c_str(), 0644);
        run_result r = d.run(c.args);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, d.paths(c.out)) << c.what;
        EXPECT_EQ(r.err, d.paths(c.err)) << c.what;
    }

    // No configuration file: its path and why, and still the station file.
    station_dir d;
    write_file(d.station, "frequency = 145.8\n");
    run_result r = d.run({"--check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, d.paths("{C}: cannot be read: No such file or directory\n"
                             "{S}:1: unknown key: frequency = 145.8\n"));
    EXPECT_EQ(r.err, "");
}

// The bundled examples are clean, as the unit's check before each start runs on them.
TEST(Check, ExamplesAreClean)
{
    temp_dir dir;
    run_result r = run_program({ORB_BINARY_DIR "/monitor/orb5mon", "--check", "/a"}, {},
                               {"SATCFG=" ORB_SOURCE_DIR "/examples",
                                "ORBSTATION=" ORB_SOURCE_DIR "/examples/station.cfg",
                                "COM1=" + dir.file("no-such-port")},
                               dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// config_errors = stop: the start tells the fault as always, then ends with status 1
// before the port. warn (the default) goes on to the port, which here does not exist.
TEST(Check, ConfigErrorsStopEndsTheStart)
{
    const std::string out =
        "Reading configuration data from {C}.\nChannel 012          \r"
        "Channel 064\rLimiting 12 from 5.000000 to 1.000000                \r";
    const std::string told =
        "Reading limits from {L}\n"
        "{C}:5: unknown option 'archvie': 'o archvie = 5tp'\n";
    struct stop_case {
        const char* station;
        int status;
        std::string err;
    };
    const stop_case cases[] = {
        {"config_errors = stop\n", 1,
         told + "orb5mon: 1 configuration fault and config_errors = stop: not started\n"},
        {"config_errors = warn\n", 2, told},
        {"callsign = N0CALL\n", 2, told},
    };
    for (const stop_case& c : cases) {
        station_dir d;
        write_file(d.cfg, CFG + std::string("o archvie = 5tp\n"));
        write_file(d.lim, LIM);
        write_file(d.station, c.station);
        run_result r = d.run({"/mp"});
        EXPECT_EQ(r.status, c.status) << c.station;
        EXPECT_EQ(r.err, d.paths(c.err)) << c.station;
        EXPECT_EQ(r.out.substr(0, d.paths(out).size()), d.paths(out)) << c.station;
        if (c.status == 1) {
            EXPECT_EQ(r.out, d.paths(out)) << c.station;
        }
    }

    // A clean configuration starts under stop as under warn.
    station_dir d;
    write_file(d.cfg, CFG);
    write_file(d.lim, LIM);
    write_file(d.station, "config_errors = stop\n");
    run_result r = d.run({"/mp"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, d.paths("Reading limits from {L}\n"));
}

}  // namespace
