// Station alerts: when a watched condition's alert and its return are due, and the
// record that a station alert carries.
#include <gtest/gtest.h>

#include <string>

#include "share/share_health.h"

namespace {

// A run of looks a second apart from time 1000 (B bad, G good), with after and
// back_after; the results as "A@t" (alert) and "R@t" (return).
std::string steps(const char* run, int after, int back_after)
{
    health_watch w;
    std::string out;
    for (int i = 0; run[i] != '\0'; i++) {
        const int64_t now = 1000 + i;
        const health_step_result r = health_step(w, run[i] == 'B', 0, now, after, back_after);
        if (r != HEALTH_NOTHING)
            out += std::string(out.empty() ? "" : " ") + (r == HEALTH_ALERT ? "A@" : "R@") +
                   std::to_string(now);
    }
    return out;
}

TEST(HealthStep, AlertsAndReturnsTable)
{
    const struct {
        const char* run;
        int after, back_after;
        const char* told;
    } cases[] = {
        {"GGGG", 3, 0, ""},
        {"BBGG", 3, 0, ""},                  // shorter than after: nothing, no return
        {"BBBBBGG", 3, 0, "A@1003 R@1005"},  // one alert, one return
        {"BBBBBBBBBB", 3, 0, "A@1003"},      // bad on: told once
        {"BGBGBGBG", 0, 0, "A@1000 R@1001 A@1002 R@1003 A@1004 R@1005 A@1006 R@1007"},
        {"BGBGBGBGGGGG", 0, 3, "A@1000 R@1010"},  // a flapping archive: back once good for 3 s
        {"BGGBBGGGG", 0, 3, "A@1000 R@1008"},     // the good spell starts again after each failure
    };
    for (const auto& c : cases)
        EXPECT_EQ(steps(c.run, c.after, c.back_after), c.told) << c.run;
    // A bad spell is counted from the time given, when it is not in the future.
    health_watch w;
    EXPECT_EQ(health_step(w, true, 900, 1000, 60), HEALTH_ALERT);
    EXPECT_EQ(w.since, 900);
    health_watch later;
    EXPECT_EQ(health_step(later, true, 2000, 1000, 60), HEALTH_NOTHING);
    EXPECT_EQ(later.since, 1000);
}

TEST(HealthRecord, ObjectLogLineAndTopic)
{
    alert_settings names;
    names.satellite = "Quill-5";
    names.config = "orb5mon";
    alert_record r = health_record(
        names, "output", "down", "up",
        "Output MQTT to 127.0.0.1:1883 down for 60 s: connection refused",
        R"("output":"mqtt","target":"127.0.0.1:1883","queued":3,"error":"connection refused")",
        "output/mqtt", 1797800700);
    EXPECT_EQ(
        r.json,
        R"({"time":"2026-12-20T21:05:00Z","satellite":"Quill-5","config":"orb5mon","station":null,)"
        R"("kind":"output","output":"mqtt","target":"127.0.0.1:1883","queued":3,)"
        R"("error":"connection refused","state":"down","previous":"up",)"
        R"("text":"Output MQTT to 127.0.0.1:1883 down for 60 s: connection refused"})");
    EXPECT_EQ(alert_log_text(r),
              "alert 2026-12-20T21:05:00Z output down: Output MQTT to 127.0.0.1:1883 down "
              "for 60 s: connection refused");
    EXPECT_EQ(r.chan, -1);
    EXPECT_EQ(r.topic, "output/mqtt");
}

// Of a station of several satellites, the record of each names its satellite: in the
// object, in its text for people and for the consumers that file it by configuration.
TEST(HealthRecord, OneOfSeveralSatellitesIsNamed)
{
    alert_settings names;
    names.satellite = "Quill-3";
    names.config = "q3";
    names.station = "N0CALL";
    names.several = true;
    alert_record r = health_record(names, "link", "down", "up", "Link /dev/ttyS0 down for 60 s", "",
                                   "link", 1797800700);
    EXPECT_EQ(r.json,
              R"({"time":"2026-12-20T21:05:00Z","satellite":"Quill-3","config":"q3","station":"N0CALL",)"
              R"("kind":"link","state":"down","previous":"up","text":"Quill-3: Link /dev/ttyS0 down for 60 s"})");
    EXPECT_EQ(alert_log_text(r), "alert 2026-12-20T21:05:00Z link down: Quill-3: Link /dev/ttyS0 down for 60 s");
    EXPECT_EQ(r.config, "q3");
    EXPECT_EQ(r.satellite, "Quill-3");
}

}  // namespace
