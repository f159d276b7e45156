// The web view's passes at a given clock: /api/passes whole for the example elements
// (the times and angles are those orbpass gives for the same station, its rise and set
// rounded to the second), the choice of the passes shown, the latest records of the pass
// report, and the elements' faults and age.

#include <gtest/gtest.h>

#include <string>

#include "monitor/core/dates.h"
#include "share/share_web_passes.h"
#include "support/run.h"

namespace {

const std::string EXAMPLE_TLE = std::string(ORB_SOURCE_DIR) + "/examples/quill5.tle";

// 2027-01-03T08:50:00Z: four minutes into a pass (orbpass --at gives the look angles).
constexpr double T0 = 1798966200;

wpass_settings example(const std::string& report = {})
{
    wpass_settings s;
    s.satellite = "Quill-5";
    s.config = "orb5mon";
    s.norad = 99505;
    s.station = {52.1234, -4.3211, 120};
    s.min_elevation = 5;
    s.downlink = 437525000;
    s.elements = EXAMPLE_TLE;
    s.report = report;
    return s;
}

// The JSON with the points of its track taken out into points.
std::string without_points(const std::string& json, std::string& points)
{
    const size_t at = json.find("\"points\":[");
    if (at == std::string::npos)
        return json;
    const size_t from = at + 10;
    const size_t end = json.find("]]", from);
    points = json.substr(from, end + 1 - from);
    return json.substr(0, from) + "..." + json.substr(end + 1);
}

TEST(WebPasses, ApiWholeAtAFixedClock)
{
    wpass_state p;
    wpass_init(p, example());
    EXPECT_TRUE(wpass_refresh(p, T0));
    EXPECT_TRUE(wpass_in_pass(p, T0));
    std::string points;
    const std::string json = without_points(wpass_json(p, T0), points);
    const std::string pass =
        R"({"aos":"2027-01-03T08:45:58Z","culmination":"2027-01-03T08:50:28Z",)"
        R"("los":"2027-01-03T08:54:58Z","max_elevation":39.6,"aos_azimuth":142.3,)"
        R"("culmination_azimuth":68.8,"los_azimuth":355.4,"duration_s":540})";
    EXPECT_EQ(
        json,
        R"({"satellite":"Quill-5","config":"orb5mon","norad":99505,"time":"2027-01-03T08:50:00Z",)"
        R"("station":{"latitude":52.1234,"longitude":-4.3211,"altitude":120.0},"min_elevation":5.0,)"
        R"("downlink_hz":437525000.0,"elements":{"name":"QUILL-5","epoch":"2027-01-02T12:00:00Z",)"
        R"("age_days":0.9,"old":false},"error":null,"next":{"shown":5,"days":2,"passes":[)"
        R"({"aos":"2027-01-03T10:20:41Z","culmination":"2027-01-03T10:24:46Z","los":"2027-01-03T10:28:52Z",)"
        R"("max_elevation":21.4,"aos_azimuth":206.7,"culmination_azimuth":267.4,"los_azimuth":328.2,"duration_s":490},)"
        R"({"aos":"2027-01-03T21:46:30Z","culmination":"2027-01-03T21:50:47Z","los":"2027-01-03T21:55:02Z",)"
        R"("max_elevation":26.1,"aos_azimuth":28.5,"culmination_azimuth":94.4,"los_azimuth":160.3,"duration_s":511},)"
        R"({"aos":"2027-01-03T23:20:35Z","culmination":"2027-01-03T23:24:58Z","los":"2027-01-03T23:29:19Z",)"
        R"("max_elevation":32.0,"aos_azimuth":2.0,"culmination_azimuth":293.1,"los_azimuth":224.1,"duration_s":524},)"
        R"({"aos":"2027-01-04T08:32:42Z","culmination":"2027-01-04T08:37:01Z","los":"2027-01-04T08:41:20Z",)"
        R"("max_elevation":29.5,"aos_azimuth":133.2,"culmination_azimuth":66.1,"los_azimuth":359.1,"duration_s":519},)"
        R"({"aos":"2027-01-04T10:06:48Z","culmination":"2027-01-04T10:11:08Z","los":"2027-01-04T10:15:30Z",)"
        R"("max_elevation":28.7,"aos_azimuth":196.6,"culmination_azimuth":264.7,"los_azimuth":332.9,"duration_s":522}]},)"
        R"("current":{"elevation":37.8,"azimuth":88.1,"range_km":807.3,"range_rate_km_s":-1.859,)"
        R"("doppler_hz":2712.6,"frequency_hz":437527712.6,"sunlit":true,"pass":)" +
            pass +
            R"(},"track":{"aos":"2027-01-03T08:45:58Z","step_s":10,"points":[...]},"latest":[]})");
    // A point every 10 s from AOS (55 of them before LOS) and LOS itself: the ends on the
    // horizon of 5 degrees at the pass's azimuths.
    int n = 0;
    for (char c : points)
        n += c == '[' ? 1 : 0;
    EXPECT_EQ(n, 56);
    EXPECT_EQ(points.substr(0, 12), "[142.3,5.0],");
    EXPECT_EQ(points.substr(points.size() - 12), ",[355.4,5.0]");
    // Two minutes before, the same pass is the first of the next; when it has set, the
    // list is made again and goes on with the next.
    EXPECT_NE(wpass_json(p, T0 - 600).find(R"("next":{"shown":5,"days":2,"passes":[)" + pass),
              std::string::npos);
    EXPECT_TRUE(wpass_refresh(p, T0 + 300));
    const std::string after = wpass_json(p, T0 + 300);
    EXPECT_NE(after.find(R"("current":null,"track":{"aos":"2027-01-03T10:20:41Z")"),
              std::string::npos)
        << after;
    EXPECT_TRUE(wpass_refresh(p, T0 + 3 * 3600));
    EXPECT_NE(
        wpass_json(p, T0 + 3 * 3600).find(R"("duration_s":522},{"aos":"2027-01-04T21:33:10Z")"),
        std::string::npos);
}

TEST(WebPasses, LatestRecordsOfThePassReport)
{
    temp_dir d;
    const std::string report = d.file("passes.jsonl");
    auto record = [](int i, const char* config) {
        return std::string(R"({"satellite":"Quill-5","config":")") + config +
               R"(","aos":"2027-01-0)" + std::to_string(i) +
               R"(T08:45:58Z","max_elevation":39.6,"frames_heard":)" + std::to_string(100 + i) +
               R"(,"coverage":0.96})";
    };
    std::string text;
    for (int i = 1; i <= 7; i++)
        text += record(i, "orb5mon") + "\n";
    // A CR between the tokens of one: a blank, as the event stream takes one line.
    text.replace(text.find(R"(,"aos":"2027-01-06)"), 1, ",\r");
    // Another satellite's record, a line that does not parse, one that is not a record,
    // and a last line not yet whole: none is shown.
    text += record(8, "other") + "\n{\"config\":\"orb5mon\",\n[1,2]\r\n" + record(9, "orb5mon");
    write_file(report, text);
    wpass_state p;
    wpass_init(p, example(report));
    wpass_refresh(p, T0);
    std::string expected;
    for (int i = 3; i <= 7; i++)
        expected += (i > 3 ? "," : "") + record(i, "orb5mon");
    expected.replace(expected.find(R"(,"aos":"2027-01-06)"), 1, ", ");
    EXPECT_NE(wpass_json(p, T0).find("\"latest\":[" + expected + "]}"), std::string::npos)
        << wpass_json(p, T0);
    // Its line end comes: the last record is read within the second.
    write_file(report, text + "\n");
    EXPECT_FALSE(wpass_refresh(p, T0 + 0.5));
    EXPECT_TRUE(wpass_refresh(p, T0 + 1));
    expected = expected.substr(expected.find(",{") + 1) + "," + record(9, "orb5mon");
    EXPECT_NE(wpass_json(p, T0 + 1).find("\"latest\":[" + expected + "]}"), std::string::npos);
    // Newest first on the page, the coverage as a percentage; a report of more than its
    // tail (a cut first line left out) still gives its newest records.
    const std::string html = wpass_html(p, T0 + 1);
    EXPECT_NE(html.find("<tr><td>2027-01-09 08:45:58</td><td class=\"v\">39.6\xC2\xB0</td><td "
                        "class=\"v\">109</td>"
                        "<td class=\"v\">-</td><td class=\"v\">96.0 %</td><td "
                        "class=\"v\">-</td><td class=\"v\">-</td>"
                        "</tr><tr><td>2027-01-07 08:45:58</td>"),
              std::string::npos)
        << html;
    write_file(report, std::string(WPASS_TAIL_BYTES, 'x') + "\n" + record(1, "orb5mon") + "\n");
    wpass_refresh(p, T0 + 2);
    EXPECT_NE(wpass_json(p, T0 + 2).find("\"latest\":[" + record(1, "orb5mon") + "]}"),
              std::string::npos);
}

TEST(WebPasses, ElementsFaultsAndAge)
{
    temp_dir d;
    const std::string tle = d.file("sat.tle");
    struct fault_case {
        const char* text;  // the element file; nullptr: none
        int32_t norad;
        std::string error;
    };
    const fault_case cases[] = {
        {nullptr, 99505, tle + ": no such file"},
        {"QUILL-5\n1 99505U\n", 99505, tle + ":2: line 1 of a set not followed by its line 2"},
        {nullptr, 12345, ""},
        {nullptr, 0, "the configuration has no `o norad` line: no satellite to look for"},
    };
    for (const fault_case& c : cases) {
        std::remove(tle.c_str());
        if (c.text != nullptr)
            write_file(tle, c.text);
        wpass_settings s = example();
        s.norad = c.norad;
        s.elements = c.norad == 12345 ? EXAMPLE_TLE : tle;
        if (c.norad == 0)
            s.elements = EXAMPLE_TLE;
        wpass_state p;
        wpass_init(p, s);
        wpass_refresh(p, T0);
        const std::string error = c.norad == 12345 ? EXAMPLE_TLE + ": no element set of NORAD 12345"
                                                   : c.error;
        const std::string json = wpass_json(p, T0);
        EXPECT_NE(
            json.find(R"("elements":null,"error":")" + error +
                      R"(","next":{"shown":5,"days":2,"passes":[]},"current":null,"track":null,)"),
            std::string::npos)
            << json;
        EXPECT_NE(wpass_html(p, T0).find("<p id=\"pass-elements\" class=\"bad\">No elements</p>"),
                  std::string::npos);
    }
    // A good set: the passes; the file spoilt later keeps that set, with the fault told;
    // mended with a newer epoch, the new set is taken.
    const std::string good = read_file(EXAMPLE_TLE);
    write_file(tle, good);
    wpass_settings s = example();
    s.elements = tle;
    wpass_state p;
    wpass_init(p, s);
    wpass_refresh(p, T0);
    write_file(tle, "QUILL-5\n1 99505U\n");
    wpass_refresh(p, T0 + 1);
    std::string json = wpass_json(p, T0 + 1);
    EXPECT_NE(json.find(R"("age_days":0.9,"old":false},"error":")" + tle +
                        R"(:2: line 1 of a set not followed by its line 2","next")"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("current":{)"), std::string::npos);
    std::string newer = good;
    newer.replace(newer.find("27002.5"), 7, "27003.5");
    // The checksum of line 1 changes with the epoch's digit.
    const size_t l1 = newer.find("\n1 ") + 1;
    const size_t end = newer.find('\n', l1);
    newer[end - 1] = static_cast<char>('0' + orbit_tle_checksum(newer.substr(l1, end - l1)));
    write_file(tle, newer);
    wpass_refresh(p, T0 + 2);
    json = wpass_json(p, T0 + 2);
    EXPECT_NE(
        json.find(R"("epoch":"2027-01-03T12:00:00Z","age_days":-0.1,"old":false},"error":null)"),
        std::string::npos)
        << json;
    // Past 14 days the set is old: a warning on the page.
    wpass_refresh(p, T0 + 14 * 86400.0);
    EXPECT_NE(wpass_json(p, T0 + 14 * 86400.0).find(R"("age_days":13.9,"old":false})"),
              std::string::npos);
    const double later = T0 + 16 * 86400.0;
    wpass_refresh(p, later);
    EXPECT_NE(wpass_json(p, later).find(R"("age_days":15.9,"old":true})"), std::string::npos);
    EXPECT_NE(wpass_html(p, later).find("<p id=\"pass-elements\" class=\"bad\">Elements of "
                                        "2027-01-03 12:00:00 UTC, 15.9 days old: "
                                        "older than 14 days, the passes may be far off</p>"),
              std::string::npos);
}

// A satellite that never sets (geostationary, over 0 degrees east, seen from 52N): one
// pass under way the whole list long, its track at most 361 points, the step longer.
TEST(WebPasses, ASatelliteThatNeverSets)
{
    temp_dir d;
    std::string l1 = "1 90010U 27001A   27001.00000000  .00000000  00000-0  00000-0 0  999";
    std::string l2 = "2 90010   0.0100 100.0000 0001000   0.0000   5.0000  1.00270000    1";
    l1 += static_cast<char>('0' + orbit_tle_checksum(l1));
    l2 += static_cast<char>('0' + orbit_tle_checksum(l2));
    write_file(d.file("geo.tle"), "GEO\n" + l1 + "\n" + l2 + "\n");
    wpass_settings s = example();
    s.norad = 90010;
    s.elements = d.file("geo.tle");
    s.station = {52.0, 4.9, 0};
    s.min_elevation = 0;
    wpass_state p;
    wpass_init(p, s);
    const double t = 1798761600 + 3600;  // an hour after the epoch
    wpass_refresh(p, t);
    ASSERT_TRUE(wpass_in_pass(p, t));
    const std::string json = wpass_json(p, t);
    EXPECT_NE(json.find(R"("next":{"shown":5,"days":2,"passes":[]},"current":{"elevation":)"),
              std::string::npos)
        << json;
    const size_t step = json.find(R"("step_s":)");
    ASSERT_NE(step, std::string::npos);
    EXPECT_GT(std::stol(json.substr(step + 9)), 10);
    int n = 0;
    for (size_t at = json.find(R"("points":[)") + 10; at < json.find("]]"); at++)
        n += json[at] == '[' ? 1 : 0;
    EXPECT_GE(n, 300);
    EXPECT_LE(n, WPASS_TRACK_POINTS + 1);
}

}  // namespace
