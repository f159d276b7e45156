// The hub's door: a station's message read back, with the faults it must refuse that
// a database cannot be left to find (a NUL in any text, a frame of another address or
// kind whose check is good) and the addresses taken from the configuration that the
// message names.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "hub/hub.h"
#include "monitor/links/kiss.h"
#include "share/share_mqtt.h"
#include "support/run.h"

using namespace std::string_literals;

namespace {

constexpr uint32_t T0 = 1797800700;  // 2026-12-20 21:05:00 UTC

std::string address(const std::string& call, int ssid)
{
    std::string f;
    for (size_t i = 0; i < 6; i++)
        f += static_cast<char>((i < call.size() ? call[i] : ' ') << 1);
    return f + static_cast<char>(0x60 | ssid << 1);
}

// A frame to dest from source with a good packet check.
std::string frame(const std::string& source, int ssid, const std::string& dest = "TLM",
                  uint8_t pid = 0xF0)
{
    std::string packet;
    for (int i = 0; i < 4; i++)
        packet += static_cast<char>((T0 >> (8 * i)) & 0xFF);
    packet += std::string("\x00\x20\xe8\x03", 4);
    pkt_crc_update(-1);
    uint16_t reg = 0;
    for (char c : packet)
        reg = pkt_crc_update(static_cast<uint8_t>(c));
    packet += static_cast<char>(reg >> 8);
    packet += static_cast<char>(reg & 0xFF);
    return address(dest, 0) + address(source, ssid) + "\x03" + static_cast<char>(pid) + packet;
}

std::string message(const std::string& f, const std::string& config = "orb5mon",
                    const std::string& station = "N0AAA",
                    const std::string& sample_name = "Battery voltage",
                    const std::string& units = "V")
{
    std::string b64;
    mqtt_base64(b64, reinterpret_cast<const uint8_t*>(f.data()), f.size());
    nlohmann::json o = {{"time", "2026-12-20T21:05:00Z"},
                        {"satellite", "Quill-5"},
                        {"config", config},
                        {"samples",
                         {{{"channel", 0},
                           {"name", sample_name},
                           {"raw", 1000},
                           {"value", 4.88},
                           {"units", units},
                           {"limit", "low"}}}},
                        {"bits", nlohmann::json::array()},
                        {"station", station},
                        {"frame", b64},
                        {"received", "2026-12-21T09:18:05.182Z"}};
    return o.dump();
}

TEST(HubMessage, RefusedAtTheDoor)
{
    // A configuration of another satellite beside the example one, and one whose
    // addresses the hub must not look for outside the folder.
    temp_dir dir;
    write_file(dir.file("orb5mon.cfg"), "o satnum = 5\r\no archive = 5tp\r\n");
    write_file(dir.file("heron.cfg"),
               "o satnum = 10\no source = heron-3\no destination = n0tlm\no archive = htp\n");
    write_file(dir.file("lost.cfg"), "o source = N0CALL-1\n");
    setenv("SATCFG", dir.path.c_str(), 1);
    hub_profile_forget();
    const std::string nul("N0\0AA", 5);
    const struct {
        std::string payload;
        const char* why;  // nullptr: taken
    } cases[] = {
        {message(frame("QUILL5", 11)), nullptr},
        {message(frame("HERON", 3, "N0TLM"), "heron"), nullptr},
        {message(frame("QUILL5", 11), "not-here"), nullptr},  // defaults
        {message(frame("QUILL5", 11), "orb5mon", nul), "a text holds a NUL byte"},
        {message(frame("QUILL5", 11), "orb5mon", "N0AAA", "Battery\0voltage"s),
         "a text holds a NUL byte"},
        {message(frame("QUILL5", 11), "orb5mon", "N0AAA", "Battery voltage", "V\0"s),
         "a text holds a NUL byte"},
        {message(frame("QUILL5", 11), nul), "a text holds a NUL byte"},
        {message(frame("N0CALL", 1)), "address N0CALL-1>TLM, not QUILL5-11>TLM"},
        {message(frame("QUILL5", 11, "APRS")), "address QUILL5-11>APRS, not QUILL5-11>TLM"},
        {message(frame("QUILL5", 11), "heron"), "address QUILL5-11>TLM, not HERON-3>N0TLM"},
        {message(frame("QUILL5", 11, "TLM", 0xCF)), "not a UI frame of protocol F0"},
        // A name that is no plain file name is never looked for: the defaults.
        {message(frame("N0CALL", 1), "../" + std::string(dir.path) + "/lost"),
         "address N0CALL-1>TLM, not QUILL5-11>TLM"},
    };
    for (const auto& c : cases) {
        hub_reception r;
        std::string why;
        bool ok = hub_parse_message("orbtools/a/packet", c.payload, r, why);
        EXPECT_EQ(ok, c.why == nullptr) << c.payload << ": " << why;
        if (c.why != nullptr) {
            EXPECT_EQ(why, c.why) << c.payload;
        }
    }
    EXPECT_EQ(hub_profile_of("heron").archive, "htp");
    EXPECT_FALSE(hub_profile_of("not-here").found);
    unsetenv("SATCFG");
    hub_profile_forget();
}

// Made-up configuration names, as anyone who may publish can send them: each is checked
// with the defaults (a frame of the default pair taken, another refused), and the hub
// keeps only so many of them; a configuration that is there is still found after them.
TEST(HubMessage, MadeUpNamesKeptBounded)
{
    temp_dir dir;
    write_file(dir.file("heron.cfg"),
               "o satnum = 10\no source = heron-3\no destination = n0tlm\no archive = htp\n");
    setenv("SATCFG", dir.path.c_str(), 1);
    hub_profile_forget();
    for (int i = 0; i < 1000; i++) {
        const std::string name = "made-up-" + std::to_string(i);
        hub_reception r;
        std::string why;
        EXPECT_TRUE(hub_parse_message("orbtools/a/packet", message(frame("QUILL5", 11), name), r, why))
            << name << ": " << why;
        EXPECT_FALSE(hub_parse_message("orbtools/a/packet", message(frame("N0CALL", 1), name), r, why));
        EXPECT_EQ(why, "address N0CALL-1>TLM, not QUILL5-11>TLM") << name;
    }
    EXPECT_EQ(hub_profiles_kept(), 64u);
    EXPECT_EQ(hub_profile_of("heron").archive, "htp");
    EXPECT_EQ(hub_profiles_kept(), 65u);
    unsetenv("SATCFG");
    hub_profile_forget();
}

// A station without a callsign is named by its topic: the level before "/packet", or of
// a station of several satellites (<...>/<station>/<CONFIG>/packet) the one before its
// configuration's.
TEST(HubMessage, StationWithoutACallsignNamedByItsTopic)
{
    nlohmann::json o = nlohmann::json::parse(message(frame("QUILL5", 11)));
    o["station"] = nullptr;
    const std::string payload = o.dump();
    const struct {
        const char* topic;
        const char* station;
    } cases[] = {
        {"orbtools/a/packet", "a"},
        {"orbtools/orb5mon/packet", "orb5mon"},  // one satellite's default topic
        {"orbtools/n0call/orb5mon/packet", "n0call"},
        {"net/west/n0call/orb5mon/packet", "n0call"},
        {"orbtools/n0call/other/packet", "other"},
        {"n0call/orb5mon/packet", "orb5mon"},
        {"orb5mon/packet", "orb5mon"},
    };
    for (const auto& c : cases) {
        hub_reception r;
        std::string why;
        ASSERT_TRUE(hub_parse_message(c.topic, payload, r, why)) << c.topic << ": " << why;
        EXPECT_EQ(r.station, c.station) << c.topic;
    }
}

// A pass record and a station object read back: the record's figures and times, the
// topic's level standing in for a missing station, and each fault told.
TEST(HubMessage, PassRecordsAndStations)
{
    const std::string good =
        R"({"satellite":"Quill-5","config":"orb5mon","norad":99505,"station":"N0CALL",)"
        R"("aos":"2027-01-03T21:04:05Z","culmination":"2027-01-03T21:09:05Z","los":"2027-01-03T21:14:05Z",)"
        R"("max_elevation":47.3,"aos_azimuth":12.0,"culmination_azimuth":95.4,"los_azimuth":178.2,)"
        R"("frames_heard":120,"frames_rejected":3,"first_frame":null,"first_elevation":null,)"
        R"("last_frame":null,"last_elevation":null,"frames_expected":125,"coverage":0.960,"longest_gap_s":24})";
    hub_pass p;
    std::string why;
    ASSERT_TRUE(hub_parse_pass("orbtools/n0call/pass", good, p, why)) << why;
    EXPECT_EQ(p.station, "N0CALL");
    EXPECT_EQ(p.aos, 1799010245);
    EXPECT_EQ(p.culmination, 1799010545);
    EXPECT_EQ(p.los, 1799010845);
    EXPECT_EQ(p.max_elevation, 47.3);
    EXPECT_EQ(p.frames_heard, 120);
    EXPECT_EQ(p.frames_rejected, 3);
    EXPECT_EQ(p.frames_expected, 125);
    EXPECT_EQ(p.coverage, 0.96);
    EXPECT_EQ(p.longest_gap, 24);
    EXPECT_EQ(p.record, good);
    auto with = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    ASSERT_TRUE(hub_parse_pass("orbtools/n0abc/pass", with(R"("station":"N0CALL")", R"("station":null)"), p, why));
    EXPECT_EQ(p.station, "n0abc");
    struct {
        std::string text, why;
    } const bad[] = {
        {"[]", "not an object"},
        {"{", "not JSON"},
        {with(R"("config":"orb5mon")", R"("config":"")"), "no satellite or config"},
        {with(R"("station":"N0CALL")", R"("station":7)"), "station not a callsign"},
        {with("2027-01-03T21:14:05Z", "2027-01-03T21:00:00Z"), "no pass: norad, aos, culmination, los or max_elevation missing or wrong"},
        {with("21:04:05Z", "21:04:05"), "no pass: norad, aos, culmination, los or max_elevation missing or wrong"},
        {with(R"("norad":99505)", R"("norad":"99505")"), "no pass: norad, aos, culmination, los or max_elevation missing or wrong"},
        {with(R"("frames_heard":120)", R"("frames_heard":-1)"), "the pass's figures missing or wrong"},
        {with(R"("coverage":0.960)", R"("coverage":1.5)"), "the pass's figures missing or wrong"},
        {with(R"("longest_gap_s":24)", R"("longest_gap_s":null)"), "the pass's figures missing or wrong"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(hub_parse_pass("orbtools/n0call/pass", c.text, p, why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }

    hub_station st;
    ASSERT_TRUE(hub_parse_station("orbtools/n0call/station",
                                  R"({"callsign":"N0CALL","latitude":52.1,"longitude":-4.3,"altitude":120})", 5, st,
                                  why))
        << why;
    EXPECT_EQ(st.callsign, "N0CALL");
    EXPECT_TRUE(st.has_place && st.has_altitude);
    EXPECT_EQ(st.latitude, 52.1);
    EXPECT_EQ(st.longitude, -4.3);
    EXPECT_EQ(st.altitude, 120);
    EXPECT_EQ(st.updated, 5);
    ASSERT_TRUE(hub_parse_station("orbtools/n0call/station", R"({"latitude":null,"longitude":null})", 5, st, why));
    EXPECT_EQ(st.callsign, "n0call");
    EXPECT_FALSE(st.has_place || st.has_altitude);
    struct {
        const char* text;
        const char* why;
    } const bad_station[] = {
        {R"({"callsign":"N0CALL","latitude":52.1})", "latitude and longitude not a place"},
        {R"({"callsign":"N0CALL","latitude":91,"longitude":0})", "latitude and longitude not a place"},
        {R"({"callsign":"N0CALL","latitude":"52","longitude":0})", "latitude and longitude not a place"},
        {R"({"callsign":"N0CALL","altitude":"high"})", "altitude not metres"},
        {R"({"callsign":["N0CALL"]})", "callsign not a text"},
    };
    for (const auto& c : bad_station) {
        EXPECT_FALSE(hub_parse_station("orbtools/n0call/station", c.text, 5, st, why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}

}  // namespace
