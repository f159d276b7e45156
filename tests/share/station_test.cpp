// The station file (every key, comments, blanks, case, faults), where it is looked for,
// the "o norad" option line, the masked URL, the SiDS form body, and orb5mon ending
// before the screen on a faulty station file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_sat.h"
#include "monitor/core/config.h"
#include "sat/sat_profile.h"
#include "monitor/core/settings.h"
#include "share/share_sids.h"
#include "share/station.h"
#include "support/run.h"

namespace {

struct station_case {
    const char* text;
    int result;
    const char* error;  // for STATION_BAD
};

TEST(StationFile, LinesTable)
{
    const station_case cases[] = {
        {"", STATION_OK, ""},
        {": a comment\n\n   \n:callsign = x y\n", STATION_OK, ""},
        {"callsign = N0CALL\n", STATION_OK, ""},
        {"CallSign=N0CALL\r\n", STATION_OK, ""},
        {"  latitude\t=  52.1234  \n", STATION_OK, ""},
        {"latitude = 91\n", STATION_BAD, "st.cfg:1: bad value: latitude = 91"},
        {"longitude = -181\n", STATION_BAD, "st.cfg:1: bad value: longitude = -181"},
        {"\n: c\nlatitude = 5x\n", STATION_BAD, "st.cfg:3: bad value: latitude = 5x"},
        {"latitude =\n", STATION_BAD, "st.cfg:1: bad value: latitude ="},
        {"kiss_server = 8001\n", STATION_OK, ""},
        {"kiss_server = 0\n", STATION_BAD, "st.cfg:1: bad value: kiss_server = 0"},
        {"kiss_server = 65536\n", STATION_BAD, "st.cfg:1: bad value: kiss_server = 65536"},
        {"kiss_server = host:\n", STATION_BAD, "st.cfg:1: bad value: kiss_server = host:"},
        {"http = 8080\n", STATION_OK, ""},
        {"http = [::1]:8080\n", STATION_BAD, "st.cfg:1: bad value: http = [::1]:8080"},
        {"http = 0.0.0.0:\n", STATION_BAD, "st.cfg:1: bad value: http = 0.0.0.0:"},
        {"mqtt = broker.example\n", STATION_OK, ""},
        {"mqtt = a b:1\n", STATION_BAD, "st.cfg:1: bad value: mqtt = a b:1"},
        {"mqtt_topic = sta/#\n", STATION_BAD, "st.cfg:1: bad value: mqtt_topic = sta/#"},
        {"sids_url = ftp://x/\n", STATION_BAD, "st.cfg:1: bad value: sids_url = ftp://x/"},
        {"sids_url = http://u:secret@host/x y\n", STATION_BAD,
         "st.cfg:1: bad value: sids_url = http://***@host/x y"},
        {"callsign = N0 CALL\n", STATION_BAD, "st.cfg:1: bad value: callsign = N0 CALL"},
        {"alerts = on\nalerts = off\n", STATION_OK, ""},
        {"alerts = yes\n", STATION_BAD, "st.cfg:1: bad value: alerts = yes"},
        {"alert_after = 1\nalert_after = 1000\n", STATION_OK, ""},
        {"alert_after = 0\n", STATION_BAD, "st.cfg:1: bad value: alert_after = 0"},
        {"alert_after = 1001\n", STATION_BAD, "st.cfg:1: bad value: alert_after = 1001"},
        {"alert_after = 2x\n", STATION_BAD, "st.cfg:1: bad value: alert_after = 2x"},
        {"alert_hold = 0\nalert_repeat = 0\nalert_deadband = 0\nhealth_after = 0\n", STATION_OK, ""},
        {"alert_deadband = 49.5\n", STATION_OK, ""},
        {"alert_deadband = 50\n", STATION_BAD, "st.cfg:1: bad value: alert_deadband = 50"},
        {"alert_deadband = -1\n", STATION_BAD, "st.cfg:1: bad value: alert_deadband = -1"},
        {"alert_hold = -1\n", STATION_BAD, "st.cfg:1: bad value: alert_hold = -1"},
        {"alert_repeat = 15m\n", STATION_BAD, "st.cfg:1: bad value: alert_repeat = 15m"},
        {"health_after = 86401\n", STATION_BAD, "st.cfg:1: bad value: health_after = 86401"},
        {"alert_url = mailto:x\n", STATION_BAD, "st.cfg:1: bad value: alert_url = mailto:x"},
        {"alert_url = https://u:pw@host/a b\n", STATION_BAD,
         "st.cfg:1: bad value: alert_url = https://***@host/a b"},
        {"alert_command = /usr/bin/logger -t orb\n", STATION_OK, ""},
        {"alert_command = a\x01" "b\n", STATION_BAD, "st.cfg:1: bad value: alert_command = a\x01" "b"},
        {"altitude = -500\naltitude = 9000\nmin_elevation = -5\nmin_elevation = 90\n", STATION_OK, ""},
        {"altitude = 9000.5\n", STATION_BAD, "st.cfg:1: bad value: altitude = 9000.5"},
        {"min_elevation = -5.1\n", STATION_BAD, "st.cfg:1: bad value: min_elevation = -5.1"},
        {"deaf_elevation = 0\ndeaf_elevation = 90\n", STATION_OK, ""},
        {"deaf_elevation = 90.5\n", STATION_BAD, "st.cfg:1: bad value: deaf_elevation = 90.5"},
        {"downlink = 0\n", STATION_BAD, "st.cfg:1: bad value: downlink = 0"},
        {"downlink = 437.5 MHz\n", STATION_BAD, "st.cfg:1: bad value: downlink = 437.5 MHz"},
        {"elements_url = ftp://host/q5.tle\n", STATION_BAD, "st.cfg:1: bad value: elements_url = ftp://host/q5.tle"},
        {"elements_url = https://me:pw@host/q 5.tle\n", STATION_BAD,
         "st.cfg:1: bad value: elements_url = https://***@host/q 5.tle"},
        {"frequency = 145.8\n", STATION_BAD, "st.cfg:1: unknown key: frequency = 145.8"},
        {"callsign N0CALL\n", STATION_BAD, "st.cfg:1: not key = value: callsign N0CALL"},
        {"mqtt_tls = on\nmqtt_user = hub\nmqtt_ca = /etc/ca.pem\n", STATION_OK, ""},
        {"mqtt_tls = yes\n", STATION_BAD, "st.cfg:1: bad value: mqtt_tls = yes"},
        {"mqtt_password_file =\n", STATION_BAD, "st.cfg:1: bad value: mqtt_password_file ="},
        {"config_errors = stop\nCONFIG_ERRORS = warn\n", STATION_OK, ""},
        {"config_errors = Stop\n", STATION_BAD, "st.cfg:1: bad value: config_errors = Stop"},
        {"metrics_open = yes\n", STATION_BAD, "st.cfg:1: bad value: metrics_open = yes"},
        {"http_password_file =\n", STATION_BAD, "st.cfg:1: bad value: http_password_file ="},
        // Satellite lines: names that can name only a file of SATCFG and a folder of
        // SATDATA, each once, eight at most.
        {"satellite = quill5\nSatellite = Quill_3-b.2\n", STATION_OK, ""},
        {"satellite = ../etc/x\n", STATION_BAD, "st.cfg:1: bad value: satellite = ../etc/x"},
        {"satellite = .hidden\n", STATION_BAD, "st.cfg:1: bad value: satellite = .hidden"},
        {"satellite = a b\n", STATION_BAD, "st.cfg:1: bad value: satellite = a b"},
        {"satellite = q5\nsatellite = q5\n", STATION_BAD, "st.cfg:2: bad value: satellite = q5"},
        {"satellite = s1\nsatellite = s2\nsatellite = s3\nsatellite = s4\nsatellite = s5\n"
         "satellite = s6\nsatellite = s7\nsatellite = s8\nsatellite = s9\n",
         STATION_BAD, "st.cfg:9: bad value: satellite = s9"},
    };
    for (const station_case& c : cases) {
        station_settings st;
        orb_report error;
        EXPECT_EQ(station_parse(c.text, "st.cfg", st, &error), c.result) << c.text;
        EXPECT_STREQ(error.message, c.error) << c.text;
    }
}

TEST(StationFile, SatelliteLinesInTheirOrder)
{
    station_settings st;
    orb_report error;
    ASSERT_EQ(station_parse("satellite = quill5\n: c\nsatellite = quill3\n", "st.cfg", st, &error),
              STATION_OK);
    EXPECT_EQ(st.satellites, (std::vector<std::string>{"quill5", "quill3"}));
    EXPECT_TRUE(station_settings{}.satellites.empty());
}

TEST(StationFile, EveryKeyToItsField)
{
    const char* text =
        ": the station\n"
        "callsign = DL0ABC-7\n"
        "LATITUDE = -33.5\n"
        "Longitude = +151.25\n"
        "kiss_server = 0.0.0.0:8001\n"
        "http = 192.168.1.5:8080\n"
        "mqtt = broker.lan:1884\n"
        "mqtt_topic = stations/dl0abc\n"
        "sids_url = https://db.example/api/telemetry/\n"
        "Alerts = on\n"
        "alert_after = 5\n"
        "alert_hold = 30\n"
        "alert_deadband = 0.5\n"
        "alert_repeat = 3600\n"
        "health_after = 20\n"
        "alert_url = http://127.0.0.1:9000/hook\n"
        "alert_command = /usr/local/bin/page-me  --loud\n"
        "http_password_file = /etc/orbtools/web.pw\n"
        "http_tls_cert = /etc/orbtools/web.crt\n"
        "http_tls_key = /etc/orbtools/web.key\n"
        "metrics_open = on\n"
        "altitude = 57.5\n"
        "elements = /var/lib/orbtools/quill5.tle\n"
        "min_elevation = 10\n"
        "downlink = 437525000\n"
        "deaf_elevation = 35.5\n"
        "elements_url = https://elements.example/q5.tle\n";
    station_settings st;
    orb_report error;
    ASSERT_EQ(station_parse(text, "st.cfg", st, &error), STATION_OK) << error.message;
    EXPECT_EQ(st.callsign, "DL0ABC-7");
    EXPECT_TRUE(st.has_latitude && st.has_longitude);
    EXPECT_EQ(st.latitude, -33.5);
    EXPECT_EQ(st.longitude, 151.25);
    EXPECT_EQ(st.kiss_host, "0.0.0.0");
    EXPECT_EQ(st.kiss_port, 8001);
    EXPECT_EQ(st.http_host, "192.168.1.5");
    EXPECT_EQ(st.http_port, 8080);
    EXPECT_EQ(st.mqtt_host, "broker.lan");
    EXPECT_EQ(st.mqtt_port, 1884);
    EXPECT_EQ(st.mqtt_topic, "stations/dl0abc");
    EXPECT_EQ(st.sids_url, "https://db.example/api/telemetry/");
    EXPECT_TRUE(st.alerts);
    EXPECT_EQ(st.alert_after, 5);
    EXPECT_TRUE(st.has_altitude);
    EXPECT_EQ(st.altitude, 57.5);
    EXPECT_EQ(st.elements, "/var/lib/orbtools/quill5.tle");
    EXPECT_EQ(st.min_elevation, 10);
    EXPECT_EQ(st.downlink, 437525000);
    EXPECT_EQ(st.deaf_elevation, 35.5);
    EXPECT_EQ(st.elements_url, "https://elements.example/q5.tle");
    EXPECT_EQ(st.alert_hold, 30);
    EXPECT_EQ(st.alert_deadband, 0.5);
    EXPECT_EQ(st.alert_repeat, 3600);
    EXPECT_EQ(st.health_after, 20);
    EXPECT_EQ(st.alert_url, "http://127.0.0.1:9000/hook");
    EXPECT_EQ(st.alert_command, "/usr/local/bin/page-me  --loud");
    EXPECT_FALSE(st.config_errors_stop);
    ASSERT_EQ(station_parse("config_errors = stop\n", "st.cfg", st, &error), STATION_OK);
    EXPECT_TRUE(st.config_errors_stop);
    EXPECT_EQ(st.http_password_file, "/etc/orbtools/web.pw");
    EXPECT_EQ(st.http_tls_cert, "/etc/orbtools/web.crt");
    EXPECT_EQ(st.http_tls_key, "/etc/orbtools/web.key");
    EXPECT_TRUE(st.metrics_open);

    // The defaults: the server on loopback, MQTT on 1883, nothing else set.
    station_settings d;
    ASSERT_EQ(station_parse("kiss_server = 8001\nhttp = 8080\nmqtt = localhost\n", "st.cfg", d, &error),
              STATION_OK);
    EXPECT_EQ(d.kiss_host, "127.0.0.1");
    EXPECT_EQ(d.http_host, "127.0.0.1");
    EXPECT_EQ(d.mqtt_port, 1883);
    EXPECT_TRUE(d.callsign.empty());
    EXPECT_FALSE(d.has_latitude || d.has_longitude);
    EXPECT_TRUE(d.sids_url.empty());
    EXPECT_FALSE(d.alerts);
    EXPECT_EQ(d.alert_after, 2);
    EXPECT_EQ(d.alert_hold, 10);
    EXPECT_EQ(d.alert_deadband, 2);
    EXPECT_EQ(d.alert_repeat, 900);
    EXPECT_EQ(d.health_after, 60);
    EXPECT_TRUE(d.alert_url.empty() && d.alert_command.empty());
    EXPECT_TRUE(d.http_password_file.empty() && d.http_tls_cert.empty() && d.http_tls_key.empty());
    EXPECT_FALSE(d.metrics_open);
}

// The broker's port follows TLS unless given; the password is read from its own file,
// which nobody but its owner may read.
TEST(StationFile, BrokerAccess)
{
    struct port_case {
        const char* text;
        int port;
    };
    const port_case ports[] = {
        {"mqtt = b\n", 1883},
        {"mqtt = b\nmqtt_tls = on\n", 8883},
        {"mqtt_tls = on\nmqtt = b:1884\n", 1884},
        {"mqtt = b:8883\nmqtt_tls = off\n", 8883},
    };
    for (const port_case& c : ports) {
        station_settings st;
        orb_report error;
        ASSERT_EQ(station_parse(c.text, "st.cfg", st, &error), STATION_OK) << c.text;
        EXPECT_EQ(station_mqtt_port(st), c.port) << c.text;
    }

    temp_dir dir;
    std::string pw = dir.file("pw");
    std::string cfg = dir.file("st.cfg");
    write_file(pw, "s3cret word\r\nsecond line\n");
    write_file(cfg, "callsign = N0CALL\nmqtt_user = n0call\nmqtt_password_file = " + pw + "\n");
    struct mode_case {
        mode_t mode;
        const char* why;  // empty: read
    };
    const mode_case modes[] = {
        {0600, ""},
        {0400, ""},
        {0640, "readable by others (mode 0640, 0600 needed)"},
        {0604, "readable by others (mode 0604, 0600 needed)"},
        {0620, "readable by others (mode 0620, 0600 needed)"},
    };
    for (const mode_case& c : modes) {
        ASSERT_EQ(chmod(pw.c_str(), c.mode), 0);
        station_settings st;
        orb_report error;
        if (*c.why == '\0') {
            EXPECT_EQ(station_read(cfg.c_str(), st, &error), STATION_OK) << error.message;
            EXPECT_EQ(st.mqtt_password, "s3cret word");
        } else {
            EXPECT_EQ(station_read(cfg.c_str(), st, &error), STATION_BAD);
            EXPECT_EQ(error.message, cfg + ":3: password file " + pw + ": " + c.why);
            EXPECT_EQ(st.mqtt_password, "");
        }
    }
    ASSERT_EQ(unlink(pw.c_str()), 0);
    station_settings st;
    orb_report error;
    EXPECT_EQ(station_read(cfg.c_str(), st, &error), STATION_BAD);
    EXPECT_EQ(error.message, cfg + ":3: password file " + pw + ": No such file or directory");
}

TEST(StationFile, MissingFileAndSearchOrder)
{
    temp_dir dir;
    station_settings st;
    orb_report error;
    EXPECT_EQ(station_read(dir.file("none.cfg").c_str(), st, &error), STATION_NONE);
    EXPECT_STREQ(error.message, "");

    std::string named = dir.file("named.cfg");
    std::string xdg = dir.path + "/xdg";
    std::string home = dir.path + "/home";
    ASSERT_EQ(system(("mkdir -p " + xdg + "/orbtools " + home + "/.config/orbtools").c_str()), 0);
    setenv("ORBSTATION", named.c_str(), 1);
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    // Nothing anywhere (a machine-wide file aside, which a test machine does not have).
    std::string found = station_file_path();
    EXPECT_TRUE(found.empty() || found == "/etc/orbtools/station.cfg") << found;
    write_file(home + "/.config/orbtools/station.cfg", "");
    EXPECT_EQ(station_file_path(), found);  // XDG_CONFIG_HOME set: HOME is not looked at
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(station_file_path(), home + "/.config/orbtools/station.cfg");
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    write_file(xdg + "/orbtools/station.cfg", "");
    EXPECT_EQ(station_file_path(), xdg + "/orbtools/station.cfg");
    write_file(named, "");
    EXPECT_EQ(station_file_path(), named);
    unsetenv("ORBSTATION");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(StationFile, NoradOptionLine)
{
    struct {
        const char* line;
        int32_t norad;
    } cases[] = {
        {"o norad = 43017\n", 43017},
        {"O NORAD=99999\r\n", 99999},
        {"o norad = 123456789\n", 123456789},
        {"o norad = x\n", 7},
        {"o norad = -5\n", 7},
        {"o norad = 9999999999\n", 7},
        {"o noradid = 5\n", 7},
    };
    for (const auto& c : cases) {
        mon = monitor_settings{};
        test_sat_reset_settings();
        test_sat().norad = 7;
        read_option_line(test_sat(), c.line);
        EXPECT_EQ(test_sat().norad, c.norad) << c.line;
        EXPECT_EQ(test_sat().satnum, 3) << c.line;  // no other setting moves
    }
    mon = monitor_settings{};
    test_sat_reset_settings();
}

// The example file reads without a fault, with the commented lines (the alerts' among
// them) given as they stand.
TEST(StationFile, ExampleReads)
{
    std::string text = read_file(ORB_SOURCE_DIR "/examples/station.cfg");
    station_settings st;
    orb_report error;
    ASSERT_EQ(station_parse(text, "station.cfg", st, &error), STATION_OK) << error.message;
    std::string uncommented;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (line.starts_with(": ") && line.find(" = ") != std::string::npos &&
            line.find(' ', 2) == line.find(" = "))
            line = line.substr(2);
        uncommented += line + "\n";
    }
    station_settings all;
    ASSERT_EQ(station_parse(uncommented, "station.cfg", all, &error), STATION_OK) << error.message;
    EXPECT_TRUE(all.alerts);
    EXPECT_EQ(all.alert_after, 2);
    EXPECT_EQ(all.alert_url, "https://hooks.example.org/orb5mon");
    EXPECT_EQ(all.alert_command, "/usr/local/bin/orb-alert-mail");
}

TEST(StationFile, MaskedUrl)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://host/x", "http://host/x"},
        {"https://user:pw@host:8443/a?b=c", "https://***@host:8443/a?b=c"},
        {"http://user@host", "http://***@host"},
        {"http://host/path@x", "http://host/path@x"},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(station_masked_url(url), shown);
}

TEST(SidsForm, FieldsInOrderAndHemispheres)
{
    sids_station st{"http://x/", "DL0ABC/P", 52.12344, -4.32106, 43017};
    const uint8_t frame[] = {0xA8, 0x98, 0x9A, 0x00, 0xC0, 0x0F};
    // 2026-12-20 21:05:00.007 UTC
    EXPECT_EQ(sids_form(st, frame, sizeof frame, 1797800700007LL),
              "noradID=43017&source=DL0ABC%2FP&timestamp=2026-12-20T21%3A05%3A00.007Z"
              "&frame=A8989A00C00F&locator=longLat&longitude=4.3211W&latitude=52.1234N"
              "&version=" ORB_VERSION);
    EXPECT_EQ(sids_degrees(0, 'N', 'S'), "0.0000N");
    EXPECT_EQ(sids_degrees(-33.5, 'N', 'S'), "33.5000S");
    EXPECT_EQ(sids_degrees(151.25, 'E', 'W'), "151.2500E");
}

TEST(StationFile, FaultyFileEndsTheMonitorBeforeTheScreen)
{
    temp_dir dir;
    std::string path = dir.file("station.cfg");
    write_file(path, "callsign = N0CALL\nkiss_server = 80x\n");
    run_result r = run_program({ORB_BINARY_DIR "/monitor/orb5mon"}, {},
                               {"ORBSTATION=" + path, "SATCFG=" ORB_SOURCE_DIR "/examples",
                                "COM1=" + dir.file("no-such-port")},
                               dir.path);
    EXPECT_EQ(r.status, 1);
    std::string expect = "Reading limits from ";
    expect.append(ORB_SOURCE_DIR).append("/examples/orb5mon.lim\norb5mon: ");
    expect.append(path).append(":2: bad value: kiss_server = 80x\n");
    EXPECT_EQ(r.err, expect);
}

}  // namespace
