// Every output of a station on at once (KISS server, web view, MQTT to a real broker on
// loopback, SiDS to a loopback HTTP server, alerts), started by the station's start hook
// from a station file and fed by the receive path itself, for two satellites whose
// frames come interleaved: each accepted packet's bytes are decoded once, for the screen
// and every output together, whatever the number of outputs, each packet names its own
// satellite, and each output takes every packet (the KISS server every frame); MQTT and
// SiDS deliver them all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/app/listeners.h"
#include "monitor/app/monitor.h"
#include "monitor/app/sats.h"
#include "monitor/core/settings.h"
#include "record/packet_record.h"
#include "share/share_mqtt.h"
#include "share/share_sids.h"
#include "share/share_station.h"
#include "support/ports.h"
#include "support/services.h"
#include "support/run.h"
#include "tests/support/test_sat.h"
#include "tools/frames.h"

namespace {

void define_channel(int chan, const char* name, sat_profile& sat = test_sat())
{
    tlm_channel& ch = sat.chan[chan];
    std::memset(&ch, 0, sizeof ch);
    ch.type = CHAN_ANALOG;
    ch.nsamples = 1;
    std::strcpy(ch.name, name);
    std::strcpy(ch.units, "degC");
    ch.coef_lin = 0.04;
    ch.coef_const = -40;
    ch.has_limits = 1;
    ch.hi_limit = 55;
    ch.lo_limit = -20;
}

TEST(DecodeOnce, EveryOutputOnOneDecodePerAcceptedPacket)
{
    broker mqtt;
    if (mqtt.pid == 0)
        GTEST_SKIP() << "mosquitto did not start here";
    ok_server sids;
    ASSERT_NE(sids.sock.port, 0);
    temp_dir dir;
    const std::string station = dir.file("station.cfg");
    write_file(station,
               "callsign = N0CALL\nlatitude = 52.1234\nlongitude = -4.3211\n"
               "kiss_server = " +
                   std::to_string(free_loopback_port()) +
                   "\n"
                   "http = 127.0.0.1:" +
                   std::to_string(free_loopback_port()) +
                   "\n"
                   "mqtt = 127.0.0.1:" +
                   std::to_string(mqtt.port) +
                   "\n"
                   "sids_url = http://127.0.0.1:" +
                   std::to_string(sids.sock.port) +
                   "/post\n"
                   "alerts = on\nalert_hold = 0\n");
    setenv("ORBSTATION", station.c_str(), 1);
    setenv("SATDATA", (dir.path + "/").c_str(), 1);
    for (tlm_channel& ch : test_sat().chan)
        ch.type = CHAN_UNDEFINED;
    define_channel(11, "Transmitter temp");
    define_channel(14, "Panel +X temp");
    const int norad = test_sat().norad;
    test_sat().norad = 43017;
    // The second satellite: its own tables and source address.
    sat_profile other;
    std::strcpy(other.source, "QUILL3-11");
    other.satnum = 3;
    other.norad = 43016;  // the SiDS upload needs every satellite's number
    int16_t other_samples[2] = {-1, -1};
    define_channel(11, "Transmitter temp", other);
    define_channel(20, "Battery temp", other);
    other.chan[11].samples = &other_samples[0];
    other.chan[20].samples = &other_samples[1];
    msat_clear();
    msat_add(test_sat(), "orb5mon");
    msat_add(other, "quill3");
    msat_show(0);
    // What the listeners are handed: each packet's satellite, in order.
    static std::vector<std::string> named;
    named.clear();
    mon_listener naming{nullptr, nullptr,
                       [](void*, const rec_decoded_ptr& d) { named.push_back(d->sat->config); }};

    mon_cmdline cmd;
    ASSERT_EQ(station_start(cmd, std::span<mon_sat* const>(msats.sat, 2)), 0);
    ASSERT_EQ(mon_add_listener(naming), 0);
    station_output_health h[STATION_OUTPUTS_MAX];
    ASSERT_EQ(station_outputs(h), 5) << "an output did not start";
    // The outputs' figures count for the whole process: what this run adds is looked at.
    station_output_health start[STATION_OUTPUTS_MAX];
    std::copy(h, h + 5, start);

    constexpr int PACKETS = 300;
    const uint64_t decodes = rec_decode_count();
    const uint64_t byte_decodes = std_decode_count();
    const mqtt_counts mqtt_before = mqtt_figures();
    const sids_counts sids_before = sids_figures();
    for (int i = 0; i < PACKETS; i++) {
        const uint32_t t = 1797800000u + static_cast<uint32_t>(i);
        // Channel 11 in and out of its limits, so that the alerts have work.
        const uint16_t words[] = {0x200B, static_cast<uint16_t>(i % 20 < 10 ? 1500 : 3000), 0x200E,
                                  1200};
        const std::vector<uint8_t> packet = frame_packet(t, words);
        std::vector<uint8_t> frame = i % 2 == 0
                                         ? frame_tlm(packet)
                                         : frame_ax25("TLM", 0, "QUILL3", 11, 0x03, 0xF0, packet);
        frame.insert(frame.begin(), 0x00);
        const int16_t m = static_cast<int16_t>(frame.size());
        mon_frame_arrived(frame.data(), m);
        ASSERT_EQ(msat_take_frame(frame.data(), m), 1) << "packet " << i;
    }
    EXPECT_EQ(rec_decode_count() - decodes, static_cast<uint64_t>(PACKETS));
    // The screen stored from the same decode: the packets' bytes were decoded once each.
    EXPECT_EQ(std_decode_count() - byte_decodes, static_cast<uint64_t>(PACKETS));
    ASSERT_EQ(named.size(), static_cast<size_t>(PACKETS));
    for (int i = 0; i < PACKETS; i++)
        ASSERT_EQ(named[static_cast<size_t>(i)], i % 2 == 0 ? "orb5mon" : "quill3") << i;
    // Each satellite's screen tables took its own packets' samples.
    EXPECT_EQ(other_samples[0], 3000);
    EXPECT_EQ(other_samples[1], -1);

    // Each output was handed every packet (the KISS server every frame): taken, or
    // dropped by a hand-off that a burst at memory speed filled (the web view's ring and
    // the SiDS hand-off are small; the MQTT and alert queues hold far more than this).
    const char* names[] = {"KISS server", "web view", "MQTT", "SiDS upload", "alerts"};
    ASSERT_EQ(station_outputs(h), 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(h[i].name, names[i]);
        h[i].taken -= start[i].taken;
        h[i].dropped -= start[i].dropped;
        EXPECT_EQ(h[i].taken + h[i].dropped, static_cast<uint64_t>(PACKETS)) << h[i].name;
    }
    EXPECT_EQ(h[2].dropped, 0u);
    EXPECT_EQ(h[4].dropped, 0u);
    // Delivered: every record taken to the broker, every frame taken to the HTTP server.
    const uint64_t to_sids = h[3].taken;
    EXPECT_TRUE(
        within(60, [&] { return mqtt_figures().published - mqtt_before.published == PACKETS; }))
        << mqtt_figures().published - mqtt_before.published << " published";
    EXPECT_TRUE(
        within(60, [&] { return sids_figures().delivered - sids_before.delivered == to_sids; }))
        << sids_figures().delivered - sids_before.delivered << " delivered of " << to_sids;
    EXPECT_GT(to_sids, 0u);
    // Nothing decoded the packets again meanwhile.
    EXPECT_EQ(rec_decode_count() - decodes, static_cast<uint64_t>(PACKETS));
    EXPECT_EQ(std_decode_count() - byte_decodes, static_cast<uint64_t>(PACKETS));

    mon_end_hook();
    mon_end_hook = nullptr;
    EXPECT_EQ(station_outputs(h), 0);
    msat_clear();
    other.chan[11].samples = nullptr;
    other.chan[20].samples = nullptr;
    test_sat().norad = norad;
    for (tlm_channel& ch : test_sat().chan)
        ch.type = CHAN_UNDEFINED;
    unsetenv("ORBSTATION");
    unsetenv("SATDATA");
}

}  // namespace
