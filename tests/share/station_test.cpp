// The station file (every key, comments, blanks, case, faults), where it is looked for,
// the "o norad" option line, the masked URL, the SiDS form body, and orb5mon ending
// before the screen on a faulty station file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "monitor/core/config.h"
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
        {"frequency = 145.8\n", STATION_BAD, "st.cfg:1: unknown key: frequency = 145.8"},
        {"callsign N0CALL\n", STATION_BAD, "st.cfg:1: not key = value: callsign N0CALL"},
    };
    for (const station_case& c : cases) {
        station_settings st;
        orb_report error;
        EXPECT_EQ(station_parse(c.text, "st.cfg", st, &error), c.result) << c.text;
        EXPECT_STREQ(error.message, c.error) << c.text;
    }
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
        "sids_url = https://db.example/api/telemetry/\n";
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
        mon.norad = 7;
        read_option_line(c.line);
        EXPECT_EQ(mon.norad, c.norad) << c.line;
        EXPECT_EQ(mon.satnum, 3) << c.line;  // no other setting moves
    }
    mon = monitor_settings{};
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
