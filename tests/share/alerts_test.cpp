// Limit alerts: the state a channel's run of samples confirms (runs, hold, dead band,
// repeat), the whole path from accepted packets to the records, their JSON objects and
// log lines, over a channel with limits and one without, and the state kept across a
// restart.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_sat.h"
#include "monitor/core/outputs.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "record/packet_record.h"
#include "share/share_alerts.h"
#include "support/run.h"
#include "tools/frames.h"

namespace {

// The limits of the channel the tables follow: a span of 75, so a dead band of 2 % is 1.5.
constexpr double LOW = -20, HIGH = 55;

int8_t state_of(double v)
{
    return v > HIGH ? LIM_HIGH : v < LOW ? LIM_LOW : LIM_OK;
}

// Feeds one sample; the alert due as " previous>state@time".
void feed_one(alert_tracker& t, double v, uint32_t time, const alert_rules& rules, std::string& out)
{
    int8_t previous = -5;
    if (alert_track(t, state_of(v), v, LOW, HIGH, time, rules, previous))
        out += " " + std::string(alert_state_name(previous)) + ">" + alert_state_name(t.told) + "@" +
               std::to_string(time);
}

// The states of a run of samples (I in, L low, H high) one a second, under the rule of
// runs alone; the alerts as "previous>state@index".
std::string track(const char* states, int after)
{
    alert_tracker t = alert_tracker_new();
    std::string out;
    for (int i = 0; states[i] != '\0'; i++) {
        const char c = states[i];
        feed_one(t, c == 'H' ? 60 : c == 'L' ? -30 : 50, static_cast<uint32_t>(i), {after, 0, 0, 0}, out);
    }
    return out.empty() ? out : out.substr(1);
}

// Samples in words: "T=V" one at packet time T, "A-B=V" one a second from A to B,
// "A-BxN=V/W" N a second, V and W in turn. The alerts as track gives them.
std::string track_values(const char* samples, const alert_rules& rules)
{
    alert_tracker t = alert_tracker_new();
    std::string out;
    std::istringstream words(samples);
    std::string w;
    while (words >> w) {
        unsigned from = 0, to = 0, per = 1;
        double v = 0, v2 = 0;
        char* p = w.data();
        from = to = static_cast<unsigned>(std::strtoul(p, &p, 10));
        if (*p == '-')
            to = static_cast<unsigned>(std::strtoul(p + 1, &p, 10));
        if (*p == 'x')
            per = static_cast<unsigned>(std::strtoul(p + 1, &p, 10));
        v = v2 = std::strtod(p + 1, &p);  // after '='
        if (*p == '/')
            v2 = std::strtod(p + 1, &p);
        for (unsigned time = from; time <= to; time++)
            for (unsigned k = 0; k < per; k++)
                feed_one(t, k % 2 == 0 ? v : v2, time, rules, out);
    }
    return out.empty() ? out : out.substr(1);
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

// Hysteresis, hold and repeat, over the limits -20 to 55 (in again only from 53.5 down
// and from -18.5 up, with the 2 % dead band).
TEST(AlertTrack, HoldDeadbandRepeatTable)
{
    const alert_rules standard;  // after 2, hold 10 s, dead band 2 %, repeat 900 s
    struct rules_case {
        const char* samples;
        alert_rules rules;
        const char* alerts;
    };
    const rules_case cases[] = {
        // Hovering at the limit, 100 samples a second: no run of two ever holds.
        {"0-600x100=54.9/55.1", standard, ""},
        // Over it, but for less than the hold: nothing; for the hold: one alert.
        {"0-9=56 10-30=50", standard, ""},
        {"0-30x100=55.1/55.3", standard, "in>high@10"},
        // Back under the limit but inside the dead band: still high. Out of it: in.
        {"0-20=56 21-200=54", standard, "in>high@10"},
        {"0-20=56 21-40=53.5", standard, "in>high@10 high>in@31"},
        {"0-20=-21 21-100=-19 101-120=-18", standard, "in>low@10 low>in@111"},
        // Flapping across the dead band, half a second each side: the run of in breaks.
        {"0-20=56 21-100x2=53/54", standard, "in>high@10"},
        // Straight from high to low.
        {"0-20=56 21-40=-30", standard, "in>high@10 high>low@31"},
        // A second spell high within the repeat time is held back; it is told once the
        // time is over if it still holds, and not at all if it ended.
        {"0-20=56 21-40=50 41-1000=56", standard, "in>high@10 high>in@31 in>high@910"},
        {"0-20=56 21-40=50 41-60=56 61-80=50 900-920=56", standard, "in>high@10 high>in@31 in>high@910"},
        // The satellite's clock going back neither confirms early nor breaks the repeat.
        {"100-120=56 121-140=50 0-20=56 21-30=50", standard, "in>high@110 high>in@131"},
        // Hold, dead band and repeat all 0: every confirmed change, as runs alone give.
        {"0-1=56 2-3=54.9 4-5=56", {2, 0, 0, 0}, "in>high@1 high>in@3 in>high@5"},
        // alert_after still counts samples: three of them over three seconds.
        {"0=56 1=56 2=50 3=56 4=56 5=56", {3, 2, 0, 0}, "in>high@5"},
    };
    for (const rules_case& c : cases)
        EXPECT_EQ(track_values(c.samples, c.rules), c.alerts) << c.samples;
}

// What the consumer heard.
std::mutex heard_lock;
std::condition_variable heard_changed;
std::vector<alert_record> heard;

std::vector<std::string> said;

void hear(void*, const alert_record& r)
{
    std::lock_guard<std::mutex> g(heard_lock);
    heard.push_back(r);
    heard_changed.notify_all();
}

void define_channel(int chan, const char* name, const char* units, bool limits)
{
    tlm_channel& ch = test_sat().chan[chan];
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
        for (tlm_channel& ch : test_sat().chan)
            ch.type = CHAN_UNDEFINED;
        define_channel(11, "Transmitter temp", "degC", true);
        define_channel(14, "Panel +X temp", "degC", false);
        std::lock_guard<std::mutex> g(heard_lock);
        heard.clear();
    }
    void TearDown() override
    {
        alert_stop();
        for (tlm_channel& ch : test_sat().chan)
            ch.type = CHAN_UNDEFINED;
    }
    // A packet of time t with channel 11's raw count r11 and channel 14's r14.
    static void feed(uint32_t t, uint16_t r11, uint16_t r14)
    {
        const uint16_t words[] = {0x200B, r11, 0x200E, r14};
        std::vector<uint8_t> p = frame_packet(t, words);
        const int16_t n = static_cast<int16_t>(p.size());
        alert_packet(
            rec_decode_accepted(test_sat(), p.data(), n, p.data(), n, static_cast<int32_t>(t), 0, nullptr));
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
    s.sat = &test_sat();
    s.satellite = "Quill-5";
    s.config = "orb5mon";
    s.station = "N0CALL";
    s.hold = 0;
    s.deadband = 0;
    s.repeat = 0;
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
              R"("low_limit":-20,"high_limit":55,"state":"high","previous":"in","kind":"limit",)"
              R"("text":"Transmitter temp 55.04 degC above its high limit 55.00"})");
    EXPECT_EQ(heard[1].text, "Transmitter temp -21.00 degC below its low limit -20.00");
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
    s.sat = &test_sat();
    s.after = 3;
    s.hold = 0;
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
        const int16_t n = static_cast<int16_t>(other.size());
        alert_packet(rec_decode_accepted(test_sat(), other.data(), n, other.data(), n,
                                         static_cast<int32_t>(t++), 0, nullptr));
    }
    feed(t, 3000, 0);
    ASSERT_TRUE(wait_heard(1));
    alert_stop();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].json,
              R"({"time":"2026-12-20T21:05:04Z","satellite":"Quill-5","config":"q5","station":null,)"
              R"("channel":11,"name":"Transmitter temp","value":80,"units":"degC","low_limit":-20,)"
              R"("high_limit":55,"state":"high","previous":"in","kind":"limit",)"
              R"("text":"Transmitter temp 80.00 degC above its high limit 55.00"})");
}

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
    alert_set_log_hook(say_line);
    alert_settings s;
    s.sat = &test_sat();
    s.hold = 0;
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
    alert_set_log_hook(nullptr);
    EXPECT_EQ(said, std::vector<std::string>{"alert_command /nonexistent/orb-alert cannot run: No such file or directory"});
    alert_counts c = alert_figures();
    EXPECT_EQ(c.commands_run, 1u);
    EXPECT_EQ(c.commands_failed, 1u);
}

// A restart keeps each channel's state: what held before it raises nothing again, a
// change while the monitor was away is told once.
TEST_F(AlertsPath, ARestartKeepsTheStates)
{
    temp_dir dir;
    ASSERT_EQ(alert_add_consumer(hear, nullptr), 0);
    alert_settings s;
    s.sat = &test_sat();
    s.state_path = dir.file("alerts.state");
    orb_report why;
    ASSERT_EQ(alert_start(s, &why), 0) << why.message;
    uint32_t t = 1797800700;
    for (int i = 0; i <= 10; i++)
        feed(t++, 2400, 0);  // 56 degC for 10 s
    ASSERT_TRUE(wait_heard(1));
    alert_stop();
    EXPECT_EQ(read_file(s.state_path), "orb5mon alert state 1: channel state told last-in last-low last-high\n"
                                       "11 high high 0 0 1797800710\n");
    EXPECT_FALSE(file_exists(s.state_path + ".tmp"));

    // Started again, still hot: nothing. Then cool for 10 s: back in, once.
    ASSERT_EQ(alert_add_consumer(hear, nullptr), 0);
    ASSERT_EQ(alert_start(s, &why), 0) << why.message;
    for (int i = 0; i <= 20; i++)
        feed(t++, 2400, 0);
    for (int i = 0; i <= 10; i++)
        feed(t++, 2250, 0);  // 50 degC
    ASSERT_TRUE(wait_heard(2));
    alert_stop();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].text, "Transmitter temp 50.00 degC back within its limits -20.00 to 55.00");
    EXPECT_EQ(heard[1].time, 1797800742u);
    EXPECT_EQ(read_file(s.state_path), "orb5mon alert state 1: channel state told last-in last-low last-high\n"
                                       "11 in in 1797800742 0 1797800710\n");
}

// A state file that is not one is told and left for the next write; the channels start
// in their limits.
TEST_F(AlertsPath, AStateFileThatIsNotOneIsTold)
{
    temp_dir dir;
    {
        std::lock_guard<std::mutex> g(heard_lock);
        said.clear();
    }
    alert_set_log_hook(say_line);
    const char* bad[] = {"", "orb5mon alert state 1: x\n11 hot high 0 0 0\n",
                         "orb5mon alert state 1: x\n80 high high 0 0 0\n",
                         "orb5mon alert state 1: x\n11 high high 0 0 0 9\n"};
    for (const char* text : bad) {
        alert_settings s;
        s.sat = &test_sat();
        s.state_path = dir.file("alerts.state");
        write_file(s.state_path, text);
        orb_report why;
        ASSERT_EQ(alert_start(s, &why), 0) << why.message;
        alert_stop();
        EXPECT_EQ(read_file(s.state_path), text);
    }
    alert_set_log_hook(nullptr);
    std::lock_guard<std::mutex> g(heard_lock);
    ASSERT_EQ(said.size(), 4u);
    EXPECT_EQ(said[0], "alert state " + dir.file("alerts.state") +
                           " not read: not a state file; every channel starts in its limits");
}

TEST(AlertsStart, OutOfRangeAfterIsRefused)
{
    alert_settings s;
    s.sat = &test_sat();
    orb_report why;
    for (int after : {0, ALERT_AFTER_MAX + 1}) {
        s.after = after;
        EXPECT_EQ(alert_start(s, &why), -1);
        EXPECT_STREQ(why.message, "alert_after out of range");
    }
}

}  // namespace
