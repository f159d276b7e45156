// Every output of a station on at once (KISS server, web view, MQTT to a real broker on
// loopback, SiDS to a loopback HTTP server, alerts), started by the station's start hook
// from a station file and fed through the receive loop's listeners: each accepted packet
// is decoded once, whatever the number of outputs, and each output takes every packet
// (the KISS server every frame); MQTT and SiDS deliver them all.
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
#include "monitor/core/settings.h"
#include "record/packet_record.h"
#include "share/share_mqtt.h"
#include "share/share_sids.h"
#include "share/share_station.h"
#include "support/ports.h"
#include "support/run.h"
#include "tests/support/test_sat.h"
#include "tools/frames.h"

namespace {

// A loopback HTTP server that answers every request 200 and closes the connection.
struct ok_server {
    loopback_server sock;
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread thread;
    ok_server()
    {
        thread = std::thread([this] {
            while (!stop.load()) {
                if (!wait_readable(sock.listener, 100))
                    continue;
                int c = accept(sock.listener, nullptr, nullptr);
                if (c < 0)
                    continue;
                serve(c);
                close(c);
            }
        });
    }
    ~ok_server()
    {
        stop.store(true);
        thread.join();
    }
    static bool wait_readable(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    // Reads the head and the body its Content-Length names, then answers.
    void serve(int c)
    {
        std::string in;
        char buf[4096];
        size_t need = std::string::npos;
        while (need == std::string::npos || in.size() < need) {
            if (!wait_readable(c, 5000))
                return;
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0)
                return;
            in.append(buf, static_cast<size_t>(n));
            size_t end = in.find("\r\n\r\n");
            if (need == std::string::npos && end != std::string::npos) {
                size_t length = 0;
                for (const char* key : {"Content-Length:", "content-length:"})
                    if (size_t at = in.find(key); at != std::string::npos && at < end)
                        length = std::strtoul(in.c_str() + at + std::strlen(key), nullptr, 10);
                need = end + 4 + length;
            }
        }
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (write(c, answer, sizeof answer - 1) == static_cast<ssize_t>(sizeof answer - 1))
            answered++;
    }
};

// The broker, mosquitto on a loopback port; pid 0 when it did not start.
struct broker {
    pid_t pid = 0;
    int port = free_loopback_port();
    broker()
    {
        pid = fork();
        if (pid == 0) {
            std::string p = std::to_string(port);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("mosquitto", "mosquitto", "-p", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Listening within ten seconds, else taken as not started.
        for (int i = 0; i < 1000; i++) {
            int fd = connect_loopback(port);
            if (fd >= 0) {
                close(fd);
                return;
            }
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = 0;
    }
    ~broker()
    {
        stop();
    }
};

bool within(int seconds, const std::function<bool()>& done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void define_channel(int chan, const char* name)
{
    tlm_channel& ch = test_sat().chan[chan];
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

    mon_cmdline cmd;
    ASSERT_EQ(station_start(cmd, test_sat()), 0);
    station_output_health h[STATION_OUTPUTS_MAX];
    ASSERT_EQ(station_outputs(h), 5) << "an output did not start";
    // The outputs' figures count for the whole process: what this run adds is looked at.
    station_output_health start[STATION_OUTPUTS_MAX];
    std::copy(h, h + 5, start);

    constexpr int PACKETS = 300;
    const uint64_t decodes = rec_decode_count();
    const mqtt_counts mqtt_before = mqtt_figures();
    const sids_counts sids_before = sids_figures();
    for (int i = 0; i < PACKETS; i++) {
        const uint32_t t = 1797800000u + static_cast<uint32_t>(i);
        // Channel 11 in and out of its limits, so that the alerts have work.
        const uint16_t words[] = {0x200B, static_cast<uint16_t>(i % 20 < 10 ? 1500 : 3000), 0x200E,
                                  1200};
        std::vector<uint8_t> frame = frame_tlm(frame_packet(t, words));
        frame.insert(frame.begin(), 0x00);
        const int16_t m = static_cast<int16_t>(frame.size());
        mon_frame_arrived(frame.data(), m);
        mon_packet_accepted(frame.data(), m, static_cast<int32_t>(t));
    }
    EXPECT_EQ(rec_decode_count() - decodes, static_cast<uint64_t>(PACKETS));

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

    mon_run_end_hook();
    mon_set_end_hook(nullptr);
    EXPECT_EQ(station_outputs(h), 0);
    test_sat().norad = norad;
    for (tlm_channel& ch : test_sat().chan)
        ch.type = CHAN_UNDEFINED;
    unsetenv("ORBSTATION");
    unsetenv("SATDATA");
}

}  // namespace
