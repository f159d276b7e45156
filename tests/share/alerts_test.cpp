// Limit alerts: the state a channel's run of samples confirms, and the whole path from
// accepted packets to the records, their JSON objects and log lines, over a channel with
// limits and one without.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/core/settings.h"
#include "monitor/core/tables.h"
#include "record/packet_record.h"
#include "share/share_alerts.h"
#include "tools/frames.h"

namespace {

int8_t state_of(char c)
{
    return c == 'L' ? LIM_LOW : c == 'H' ? LIM_HIGH : LIM_OK;
}

// The states of a run of samples (I in, L low, H high), fed from a new tracker; the
// alerts as "previous>state@index".
std::string track(const char* states, int after)
{
    alert_tracker t = alert_tracker_new();
    std::string out;
    for (int i = 0; states[i] != '\0'; i++) {
        int8_t previous = -5;
        if (!alert_track(t, state_of(states[i]), after, previous))
            continue;
        if (!out.empty())
            out += ' ';
        out += std::string(alert_state_name(previous)) + ">" + alert_state_name(state_of(states[i])) +
               "@" + std::to_string(i);
    }
    return out;
}

TEST(AlertTrack, SequencesTable)
{
    struct track_case {
        const char* states;
        int after;
        const char* alerts;
    };
    const track_case cases[] = {
        {"IIII", 2, ""},
        {"IHH", 2, "in>high@2"},                        // held for two: one alert
        {"IHHHHHH", 2, "in>high@2"},                    // held on: no more
        {"H", 2, ""},                                   // not held yet
        {"HIHIHIHIHI", 2, ""},                          // flapping around the limit
        {"HHIHIHIHI", 2, "in>high@1"},                  // then flapping back: still high
        {"HHII", 2, "in>high@1 high>in@3"},             // back in, held
        {"LLHH", 2, "in>low@1 low>high@3"},             // low to high
        {"HHLL", 2, "in>high@1 high>low@3"},            // high to low
        {"LHLHLH", 2, ""},                              // low and high in turn: never held
        {"LHH", 2, "in>high@2"},                        // a new state starts a new run
        {"HHIHH", 3, ""},                               // a sample of the held state breaks a run
        {"HHIHHH", 3, "in>high@5"},
        {"HIL", 1, "in>high@0 high>in@1 in>low@2"},     // every change, when one is enough
    };
    for (const track_case& c : cases)
        EXPECT_EQ(track(c.states, c.after), c.alerts) << c.states << " after " << c.after;
}

// What the consumer heard.
std::mutex heard_lock;
std::condition_variable heard_changed;
std::vector<alert_record> heard;

void hear(void*, const alert_record& r)
{
    std::lock_guard<std::mutex> g(heard_lock);
    heard.push_back(r);
    heard_changed.notify_all();
}

void define_channel(int chan, const char* name, const char* units, bool limits)
{
    tlm_channel& ch = tlm_chan[chan];
    std::memset(&ch, 0, sizeof ch);
    ch.type = CHAN_ANALOG;
    ch.nsamples = 1;
    std::strcpy(ch.name, name);
    std::strcpy(ch.units, units);
    ch.coef_lin = 0.04;
    ch.coef_const = -40;
    ch.has_limits = limits ? 1 : 0;
    ch.hi_limit = 55;
    ch.lo_limit = -20;
}

struct AlertsPath : ::testing::Test {
    void SetUp() override
    {
        for (tlm_channel& ch : tlm_chan)
            ch.type = CHAN_UNDEFINED;
        define_channel(11, "Transmitter temp", "degC", true);
        define_channel(14, "Panel +X temp", "degC", false);
        std::lock_guard<std::mutex> g(heard_lock);
        heard.clear();
    }
    void TearDown() override
    {
        alert_stop();
        for (tlm_channel& ch : tlm_chan)
            ch.type = CHAN_UNDEFINED;
    }
    // A packet of time t with channel 11's raw count r11 and channel 14's r14.
    static void feed(uint32_t t, uint16_t r11, uint16_t r14)
    {
        const uint16_t words[] = {0x200B, r11, 0x200E, r14};
        std::vector<uint8_t> p = frame_packet(t, words);
        alert_packet(p.data(), static_cast<int16_t>(p.size()), static_cast<int32_t>(t));
    }
    static bool wait_heard(size_t n)
    {
        std::unique_lock<std::mutex> g(heard_lock);
        return heard_changed.wait_for(g, std::chrono::seconds(10), [n] { return heard.size() >= n; });
    }
};

TEST_F(AlertsPath, RecordsOfAPassOverTheUpperLimit)
{
    ASSERT_EQ(alert_add_consumer(hear, nullptr), 0);
    alert_settings s;
    s.satellite = "Quill-5";
    s.config = "orb5mon";
    s.station = "N0CALL";
    orb_report why;
    ASSERT_EQ(alert_start(s, &why), 0) << why.message;
    // Channel 11: 55 (on the limit: in), 56, 55.04 (high, held), 54 flapping with 56,
    // then -20.04 and -21 (low, held). Channel 14, without limits, far outside those.
    const uint16_t tx[] = {2375, 2400, 2376, 2350, 2400, 2350, 2400, 499, 475};
    uint32_t t = 1797800700;
    for (uint16_t r : tx)
        feed(t++, r, 4095);
    ASSERT_TRUE(wait_heard(2));
    alert_stop();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].json,
              R"({"time":"2026-12-20T21:05:02Z","satellite":"Quill-5","config":"orb5mon","station":"N0CALL",)"
              R"("channel":11,"name":"Transmitter temp","value":55.040000000000006,"units":"degC",)"
              R"("low_limit":-20,"high_limit":55,"state":"high","previous":"in"})");
    EXPECT_EQ(alert_log_text(heard[0]),
              "alert 2026-12-20T21:05:02Z channel 11 Transmitter temp high: 55.04 degC "
              "(limits -20 to 55, was in)");
    EXPECT_EQ(alert_log_text(heard[1]),
              "alert 2026-12-20T21:05:08Z channel 11 Transmitter temp low: -21.00 degC "
              "(limits -20 to 55, was high)");
    alert_counts c = alert_figures();
    EXPECT_EQ(c.raised, 2u);
    EXPECT_EQ(c.packets_lost, 0u);
}

TEST_F(AlertsPath, NoStationIsNullAndAfterCountsTheChannelsSamples)
{
    ASSERT_EQ(alert_add_consumer(hear, nullptr), 0);
    alert_settings s;
    s.after = 3;
    s.satellite = "Quill-5";
    s.config = "q5";
    orb_report why;
    ASSERT_EQ(alert_start(s, &why), 0) << why.message;
    // Packets without channel 11 between its samples neither count nor break its run.
    uint32_t t = 1797800700;
    const uint16_t only14[] = {0x200E, 4095};
    std::vector<uint8_t> other = frame_packet(t, only14);
    for (uint16_t r : {2400, 2400}) {
        feed(t++, r, 0);
        alert_packet(other.data(), static_cast<int16_t>(other.size()), static_cast<int32_t>(t++));
    }
    feed(t, 3000, 0);
    ASSERT_TRUE(wait_heard(1));
    alert_stop();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].json,
              R"({"time":"2026-12-20T21:05:04Z","satellite":"Quill-5","config":"q5","station":null,)"
              R"("channel":11,"name":"Transmitter temp","value":80,"units":"degC","low_limit":-20,)"
              R"("high_limit":55,"state":"high","previous":"in"})");
}

std::vector<std::string> said;

void say_line(const std::string& line)
{
    std::lock_guard<std::mutex> g(heard_lock);
    said.push_back(line);
    heard_changed.notify_all();
}

TEST_F(AlertsPath, ACommandThatCannotStartIsLogged)
{
    {
        std::lock_guard<std::mutex> g(heard_lock);
        said.clear();
    }
    alert_log_hook = say_line;
    alert_settings s;
    s.command = "/nonexistent/orb-alert  --flag";
    orb_report why;
    ASSERT_EQ(alert_start(s, &why), 0) << why.message;
    feed(1797800700, 2400, 0);
    feed(1797800701, 2400, 0);
    {
        std::unique_lock<std::mutex> g(heard_lock);
        ASSERT_TRUE(heard_changed.wait_for(g, std::chrono::seconds(10), [] { return !said.empty(); }));
    }
    alert_stop();
    alert_log_hook = nullptr;
    EXPECT_EQ(said, std::vector<std::string>{"alert_command /nonexistent/orb-alert cannot run: No such file or directory"});
    alert_counts c = alert_figures();
    EXPECT_EQ(c.commands_run, 1u);
    EXPECT_EQ(c.commands_failed, 1u);
}

TEST(AlertsStart, OutOfRangeAfterIsRefused)
{
    alert_settings s;
    orb_report why;
    for (int after : {0, ALERT_AFTER_MAX + 1}) {
        s.after = after;
        EXPECT_EQ(alert_start(s, &why), -1);
        EXPECT_STREQ(why.message, "alert_after out of range");
    }
}

}  // namespace
