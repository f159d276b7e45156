// A station of two satellites, started by the station's start hook with a list of two
// and fed through the receive loop's listeners with frames of both (and of a third that
// is none of them): MQTT publishes each under its configuration's topics (a real broker
// on loopback), SiDS posts each frame with its own satellite's number, the alerts test
// each packet by its own satellite's limits and name it (a loopback HTTP server), and the
// web view lists both and shows each one's alert on its dashboard alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/app/listeners.h"
#include "monitor/app/monitor.h"
#include "monitor/app/sats.h"
#include "record/packet_record.h"
#include "share/share_alerts.h"
#include "share/share_mqtt.h"
#include "share/share_sids.h"
#include "share/share_station.h"
#include "support/ports.h"
#include "support/run.h"
#include "support/services.h"
#include "tools/frames.h"

namespace {

// Channel 11, "Transmitter temp" in degC (raw * 0.04 - 40), limits -20 to 55.
void define_channel(sat_profile& p)
{
    tlm_channel& ch = p.chan[11];
    ch.type = CHAN_ANALOG;
    ch.nsamples = 1;
    std::strcpy(ch.name, "Transmitter temp");
    std::strcpy(ch.units, "degC");
    ch.coef_lin = 0.04;
    ch.coef_const = -40;
    ch.has_limits = 1;
    ch.hi_limit = 55;
    ch.lo_limit = -20;
}

// The frame as the receive loop hands it on: the KISS command byte, then the AX.25 frame
// from source-11 to TLM with a packet of time t and channel 11's raw count.
std::vector<uint8_t> frame_from(const char* source, uint32_t t, uint16_t raw)
{
    const uint16_t words[] = {0x200B, raw};
    std::vector<uint8_t> f = frame_ax25("TLM", 0, source, 11, 0x03, 0xF0, frame_packet(t, words));
    f.insert(f.begin(), 0x00);
    return f;
}

std::string hex_of(const std::vector<uint8_t>& frame)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string h;
    for (size_t i = 1; i < frame.size(); i++) {  // without the command byte
        h += HEX[frame[i] >> 4];
        h += HEX[frame[i] & 15];
    }
    return h;
}

// The value of field name in a form body.
std::string form_field(const std::string& body, const std::string& name)
{
    size_t at = ("&" + body).find("&" + name + "=");
    if (at == std::string::npos)
        return "(none)";
    at += name.size() + 1;
    return body.substr(at, body.find('&', at) - at);
}

TEST(SeveralSatellites, EachOutputServesEachSatelliteByItsOwnNames)
{
    broker mqtt;
    if (mqtt.pid == 0)
        GTEST_SKIP() << "mosquitto did not start here";
    ok_server http;
    ASSERT_NE(http.sock.port, 0);
    temp_dir dir;
    const std::string station = dir.file("station.cfg");
    const std::string url = "http://127.0.0.1:" + std::to_string(http.sock.port);
    const int web = free_loopback_port();
    write_file(station, "callsign = N0CALL\nlatitude = 52.1234\nlongitude = -4.3211\n"
                        "mqtt = 127.0.0.1:" + std::to_string(mqtt.port) +
                            "\nmqtt_topic = orbtools/test\n"
                            "sids_url = " + url + "/sids\n"
                            "alerts = on\nalert_hold = 0\nalert_url = " + url + "/alert\n"
                        "http = 127.0.0.1:" + std::to_string(web) + "\n");
    setenv("ORBSTATION", station.c_str(), 1);
    setenv("SATDATA", (dir.path + "/").c_str(), 1);

    sat_profile q5, q3;
    define_channel(q5);
    define_channel(q3);
    q5.satnum = 5;
    q5.norad = 43017;
    std::strcpy(q5.source, "QUILL5-11");
    q3.satnum = 3;
    q3.norad = 43016;
    std::strcpy(q3.source, "QUILL3-11");
    // The monitor's list of the two, as a station file's satellite lines make it.
    msat_clear();
    msat_add(q5, "q5");
    msat_add(q3, "q3");
    msat_show(0);

    mon_cmdline cmd;
    ASSERT_EQ(station_start(cmd, std::span<mon_sat* const>(msats.sat, 2)), 0);
    station_output_health h[STATION_OUTPUTS_MAX];
    ASSERT_EQ(station_outputs(h), 4) << "an output did not start";

    // Quill-5 in its limits (20 degC), Quill-3 above them (80 degC), in turns; a frame of
    // QUILL7, which is neither, between them.
    const mqtt_counts mqtt_before = mqtt_figures();
    const uint64_t decodes = rec_decode_count();
    std::vector<std::vector<uint8_t>> sent;  // the frames of the two, in order
    constexpr uint32_t T0 = 1797800700;
    for (uint32_t i = 0; i < 4; i++) {
        for (auto [source, raw] : {std::pair{"QUILL5", 1500}, std::pair{"QUILL7", 3000},
                                   std::pair{"QUILL3", 3000}}) {
            std::vector<uint8_t> f = frame_from(source, T0 + i, static_cast<uint16_t>(raw));
            const int16_t m = static_cast<int16_t>(f.size());
            mon_frame_arrived(f.data(), m);
            EXPECT_EQ(msat_take_frame(f.data(), m), std::strcmp(source, "QUILL7") != 0 ? 1 : 0) << source;
            if (std::strcmp(source, "QUILL7") != 0)
                sent.push_back(f);
        }
    }
    EXPECT_EQ(rec_decode_count() - decodes, 8u) << "the frame of neither was decoded";
    ASSERT_TRUE(within(60, [&] {
        return mqtt_figures().published - mqtt_before.published == 8 && http.answered.load() == 9;
    })) << mqtt_figures().published - mqtt_before.published << " published, " << http.answered.load()
        << " posts answered";

    // SiDS: each frame with its own satellite's number, in the order received.
    std::vector<ok_server::request> got = http.taken();
    std::vector<std::string> alerts;
    size_t frame = 0;
    for (const ok_server::request& r : got) {
        if (r.line.starts_with("POST /alert ")) {
            alerts.push_back(r.body);
            continue;
        }
        ASSERT_EQ(r.line, "POST /sids HTTP/1.1");
        ASSERT_LT(frame, sent.size());
        EXPECT_EQ(form_field(r.body, "noradID"), frame % 2 == 0 ? "43017" : "43016") << frame;
        EXPECT_EQ(form_field(r.body, "frame"), hex_of(sent[frame])) << frame;
        frame++;
    }
    EXPECT_EQ(frame, 8u);
    // The alerts: one, of Quill-3's second packet above its limit, naming Quill-3.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0],
              R"({"time":"2026-12-20T21:05:01Z","satellite":"Quill-3","config":"q3","station":"N0CALL",)"
              R"("channel":11,"name":"Transmitter temp","value":80,"units":"degC",)"
              R"("low_limit":-20,"high_limit":55,"state":"high","previous":"in","kind":"limit",)"
              R"("text":"Quill-3: Transmitter temp 80.00 degC above its high limit 55.00"})");

    // MQTT: what each satellite's topics hold (the retained ones: the newest packet of
    // each, and Quill-3's alert of channel 11); nothing under the topic itself.
    run_result sub = run_program({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(mqtt.port),
                                  "-v", "-t", "orbtools/test/#", "--retained-only", "-C", "3", "-W", "30"});
    ASSERT_EQ(sub.status, 0) << sub.err;
    std::vector<std::string> lines;
    for (size_t at = 0; at < sub.out.size();) {
        size_t end = sub.out.find('\n', at);
        lines.push_back(sub.out.substr(at, end - at));
        at = end == std::string::npos ? sub.out.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 3u) << sub.out;
    EXPECT_EQ(lines[0], "orbtools/test/q3/alert/11 " + alerts[0]);
    for (auto [line, config, satellite] :
         {std::tuple{1, "q3", "Quill-3"}, std::tuple{2, "q5", "Quill-5"}}) {
        const std::string topic = std::string("orbtools/test/") + config + "/latest ";
        ASSERT_TRUE(lines[static_cast<size_t>(line)].starts_with(topic)) << lines[static_cast<size_t>(line)];
        const nlohmann::json j = nlohmann::json::parse(lines[static_cast<size_t>(line)].substr(topic.size()));
        EXPECT_EQ(j["satellite"], satellite);
        EXPECT_EQ(j["config"], config);
        EXPECT_EQ(j["time"], "2026-12-20T21:05:03Z");
        EXPECT_EQ(j["station"], "N0CALL");
    }

    // The web view: both listed with their packets; Quill-3's alert on its page alone.
    auto fetch = [&](const std::string& path) {
        return run_program({"/usr/bin/curl", "-sS", "http://127.0.0.1:" + std::to_string(web) + path}).out;
    };
    const std::string list = fetch("/api/satellites");
    for (const char* entry : {R"({"satellite":"Quill-5","config":"q5","path":"/sat/q5/","packets":4,)",
                              R"({"satellite":"Quill-3","config":"q3","path":"/sat/q3/","packets":4,)"})
        EXPECT_NE(list.find(entry), std::string::npos) << list;
    const std::string alert = "Quill-3: Transmitter temp 80.00 degC above its high limit 55.00";
    EXPECT_TRUE(within(30, [&] { return fetch("/sat/q3/").find(alert) != std::string::npos; }));
    EXPECT_EQ(fetch("/sat/q5/").find(alert), std::string::npos);

    mon_end_hook();
    mon_end_hook = nullptr;
    // Each satellite's channel states kept in its own folder of the data directory:
    // Quill-5's never left their start, so it has no file.
    EXPECT_EQ(read_file(dir.file("q3/alerts.state")),
              "orb5mon alert state 1: channel state told last-in last-low last-high\n"
              "11 high high 0 0 1797800701\n");
    EXPECT_FALSE(file_exists(dir.file("q5/alerts.state")));
    msat_clear();
    unsetenv("ORBSTATION");
    unsetenv("SATDATA");
}

}  // namespace
