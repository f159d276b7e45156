// The hub's records in SQLite: a frame stored once with every station that heard it, a
// reception that comes again adding nothing, the schema version refused when newer; the
// export as the monitor's archive files; base64 as the stations write it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hub/hub.h"
#include "share/share_mqtt.h"
#include "support/run.h"

namespace {

// A frame of the given packet time: 16 header bytes, the time, one word, two check bytes
// (not checked here).
std::string frame_of(uint32_t t, uint8_t word)
{
    std::string f(16, 'H');
    for (int i = 0; i < 4; i++)
        f += static_cast<char>((t >> (8 * i)) & 0xFF);
    f += static_cast<char>(word);
    f += '\0';
    f += "CC";
    return f;
}

hub_reception reception(const std::string& station, int64_t ms, uint32_t t, uint8_t word)
{
    hub_reception r;
    r.station = station;
    r.received_ms = ms;
    r.time = t;
    r.satellite = "Quill-5";
    r.config = "orb5mon";
    r.frame = frame_of(t, word);
    r.samples = {{0, "Battery voltage", 1000, true, 4.88, "V", "low"}, {64, "RX status", 2645, false, 0, "", ""}};
    return r;
}

void add_row(void* ctx, const std::vector<std::string>& cols)
{
    std::string& out = *static_cast<std::string*>(ctx);
    for (size_t i = 0; i < cols.size(); i++)
        out += (i > 0 ? "|" : "") + cols[i];
    out += "\n";
}

std::string rows(hub_db* db, const std::string& sql)
{
    std::string out, why;
    EXPECT_EQ(hub_db_rows(db, sql, add_row, &out, why), 0) << why;
    return out;
}

constexpr uint32_t T0 = 1797800700;  // 2026-12-20 21:05:00 UTC

TEST(HubDb, FrameOnceReceptionOnceEach)
{
    temp_dir dir;
    hub_db* db = nullptr;
    std::string why;
    ASSERT_EQ(hub_db_open(dir.file("hub.sqlite"), db, why), HUB_DB_OK) << why;
    // Two stations hear frame A; the first one's message comes twice (once in each
    // transaction); frame B only the second station hears.
    std::vector<hub_reception> first = {reception("N0AAA", 100, T0, 1), reception("N0BBB", 200, T0, 1),
                                        reception("N0AAA", 100, T0, 1)};
    std::vector<hub_reception> second = {reception("N0AAA", 100, T0, 1), reception("N0BBB", 300, T0 + 1, 2)};
    uint64_t fresh = 0;
    for (const auto* batch : {&first, &second}) {
        ASSERT_EQ(hub_db_begin(db, why), 0) << why;
        ASSERT_EQ(hub_db_record(db, *batch, fresh, why), 0) << why;
        ASSERT_EQ(hub_db_commit(db, why), 0) << why;
    }
    EXPECT_EQ(fresh, 2u);
    EXPECT_EQ(rows(db, "SELECT id, time, satellite, config, length(bytes) FROM frames ORDER BY id"),
              "1|1797800700|Quill-5|orb5mon|24\n2|1797800701|Quill-5|orb5mon|24\n");
    EXPECT_EQ(rows(db, "SELECT frame_id, station, received FROM receptions ORDER BY frame_id, station"),
              "1|N0AAA|100\n1|N0BBB|200\n2|N0BBB|300\n");
    EXPECT_EQ(rows(db, "SELECT frame_id, seq, channel, name, raw, value, units, limit_state FROM samples "
                       "ORDER BY frame_id, seq"),
              "1|0|0|Battery voltage|1000|4.88|V|low\n1|1|64|RX status|2645|||\n"
              "2|0|0|Battery voltage|1000|4.88|V|low\n2|1|64|RX status|2645|||\n");
    // A transaction rolled back leaves nothing.
    ASSERT_EQ(hub_db_begin(db, why), 0) << why;
    std::vector<hub_reception> third = {reception("N0CCC", 400, T0 + 2, 3)};
    ASSERT_EQ(hub_db_record(db, third, fresh, why), 0) << why;
    hub_db_rollback(db);
    EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM frames"), "2\n");
    hub_db_close(db);
}

TEST(HubDb, OpenFaults)
{
    temp_dir dir;
    hub_db* db = nullptr;
    std::string why;
    EXPECT_EQ(hub_db_open(dir.file("none/hub.sqlite"), db, why), HUB_DB_CANNOT);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(why, dir.file("none/hub.sqlite") + ": unable to open database file");
    // Made once, opened again as it is; a newer schema refused.
    ASSERT_EQ(hub_db_open(dir.file("hub.sqlite"), db, why), HUB_DB_OK) << why;
    EXPECT_EQ(rows(db, "SELECT MAX(version) FROM schema_version"), "3\n");
    hub_db_close(db);
    ASSERT_EQ(hub_db_open(dir.file("hub.sqlite"), db, why), HUB_DB_OK) << why;
    EXPECT_EQ(rows(db, "SELECT MAX(version) FROM schema_version"), "3\n");
    rows(db, "INSERT INTO schema_version (version) VALUES (4)");
    hub_db_close(db);
    EXPECT_EQ(hub_db_open(dir.file("hub.sqlite"), db, why), HUB_DB_NEWER);
    EXPECT_EQ(why, "the database holds schema version 4; this orbhub knows version 3 at most");
    EXPECT_EQ(db, nullptr);
}

// A database of version 2 (frames, receptions, samples) gains the tables of the passes
// and the stations at its first opening, its frames kept; a pass recorded twice is one,
// and a station's new place takes the old one's.
TEST(HubDb, VersionTwoGainsPassesAndStations)
{
    temp_dir dir;
    hub_db* db = nullptr;
    std::string why;
    ASSERT_EQ(hub_db_open(dir.file("hub.sqlite"), db, why), HUB_DB_OK) << why;
    uint64_t fresh = 0;
    ASSERT_EQ(hub_db_record(db, {reception("N0AAA", 1000, T0, 1)}, fresh, why), HUB_REC_OK) << why;
    rows(db, "DROP TABLE passes");
    rows(db, "DROP TABLE stations");
    rows(db, "DELETE FROM schema_version");
    rows(db, "INSERT INTO schema_version (version) VALUES (2)");
    hub_db_close(db);
    ASSERT_EQ(hub_db_open(dir.file("hub.sqlite"), db, why), HUB_DB_OK) << why;
    EXPECT_EQ(rows(db, "SELECT MAX(version) FROM schema_version"), "3\n");
    EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM frames"), "1\n");
    hub_pass p;
    p.station = "N0AAA";
    p.satellite = "Quill-5";
    p.config = "orb5mon";
    p.norad = 99505;
    p.aos = T0;
    p.culmination = T0 + 300;
    p.los = T0 + 600;
    p.max_elevation = 47.3;
    p.frames_heard = 120;
    p.frames_rejected = 3;
    p.frames_expected = 125;
    p.coverage = 0.96;
    p.longest_gap = 24;
    p.record = "{}";
    ASSERT_EQ(hub_db_record_pass(db, p, why), HUB_REC_OK) << why;
    ASSERT_EQ(hub_db_record_pass(db, p, why), HUB_REC_OK) << why;
    EXPECT_EQ(rows(db, "SELECT station, aos, los, max_elevation, frames_heard, coverage, longest_gap FROM passes"),
              "N0AAA|1797800700|1797801300|47.3|120|0.96|24\n");
    hub_station s{"N0AAA", true, 52.5, 5.25, false, 0, 1};
    ASSERT_EQ(hub_db_record_station(db, s, why), HUB_REC_OK) << why;
    s = {"N0AAA", false, 0, 0, true, 120, 2};
    ASSERT_EQ(hub_db_record_station(db, s, why), HUB_REC_OK) << why;
    EXPECT_EQ(rows(db, "SELECT callsign, latitude IS NULL, altitude, updated FROM stations"), "N0AAA|1|120.0|2\n");
    hub_db_close(db);
}

// A value the database refuses is told apart from a database away: trying it again
// would fail for ever.
TEST(HubDb, RefusalToldApart)
{
    temp_dir dir;
    hub_db* db = nullptr;
    std::string why;
    ASSERT_EQ(hub_db_open(dir.file("hub.sqlite"), db, why), HUB_DB_OK) << why;
    rows(db, "CREATE TRIGGER refuse BEFORE INSERT ON receptions WHEN NEW.station = 'N0BAD' "
             "BEGIN SELECT RAISE(ABORT, 'refused here'); END");
    std::vector<hub_reception> batch = {reception("N0AAA", 100, T0, 1), reception("N0BAD", 200, T0 + 1, 2)};
    uint64_t fresh = 0;
    ASSERT_EQ(hub_db_begin(db, why), 0) << why;
    EXPECT_EQ(hub_db_record(db, batch, fresh, why), HUB_REC_REFUSED);
    EXPECT_EQ(why, "refused here");
    hub_db_rollback(db);
    EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM frames"), "0\n");
    // Parameters are bound as they are, quotes and all.
    std::vector<hub_reception> odd = {reception("N0'; DROP TABLE frames; --", 300, T0 + 2, 3)};
    ASSERT_EQ(hub_db_begin(db, why), 0) << why;
    ASSERT_EQ(hub_db_record(db, odd, fresh, why), HUB_REC_OK) << why;
    ASSERT_EQ(hub_db_commit(db, why), 0) << why;
    std::string out;
    ASSERT_EQ(hub_db_rows(db, "SELECT COUNT(*) FROM receptions WHERE station = $1", add_row, &out, why,
                          {"N0'; DROP TABLE frames; --"}),
              0)
        << why;
    EXPECT_EQ(out, "1\n");
    hub_db_close(db);
}

// Export: the packets of the frames (header and check left out) as archive records in
// time order, a new file after a gap of more than 900 seconds, named by its first hour.
TEST(HubExport, ArchiveFilesByTheMonitorsRules)
{
    temp_dir dir;
    hub_db* db = nullptr;
    std::string why;
    ASSERT_EQ(hub_db_open(dir.file("hub.sqlite"), db, why), HUB_DB_OK) << why;
    // Recorded out of time order.
    std::vector<hub_reception> batch = {reception("A", 1, T0 + 1, 2), reception("A", 2, T0, 1),
                                        reception("B", 3, T0 + 901, 3), reception("B", 4, T0 + 1802, 4),
                                        reception("B", 5, T0 + 3600, 5)};
    uint64_t fresh = 0;
    ASSERT_EQ(hub_db_begin(db, why), 0);
    ASSERT_EQ(hub_db_record(db, batch, fresh, why), 0) << why;
    ASSERT_EQ(hub_db_commit(db, why), 0) << why;
    hub_db_close(db);

    hub_options opt;
    opt.db = dir.file("hub.sqlite");
    opt.out = dir.file("out");
    opt.archive = "5tp";
    ASSERT_EQ(hub_export(opt), HUB_OK);
    auto record = [](uint32_t t, uint8_t word) {
        std::string r = {6, 0};
        for (int i = 0; i < 4; i++)
            r += static_cast<char>((t >> (8 * i)) & 0xFF);
        r += static_cast<char>(word);
        r += '\0';
        return r;
    };
    // T0+1802 is 901 s after T0+901: a new file, but of the same hour (21:35), so the
    // records go on in it as the monitor's would; T0+3600 starts the file of hour 22.
    EXPECT_EQ(read_file(dir.file("out/126122021.5tp")),
              record(T0, 1) + record(T0 + 1, 2) + record(T0 + 901, 3) + record(T0 + 1802, 4));
    EXPECT_EQ(read_file(dir.file("out/126122022.5tp")), record(T0 + 3600, 5));
    EXPECT_EQ(std::system(("test $(ls " + dir.file("out") + " | wc -l) = 2").c_str()), 0);
}

// The archive extension: the frames' configuration's, else --archive, else 5tp.
TEST(HubExport, ExtensionOfTheFramesConfiguration)
{
    temp_dir dir;
    write_file(dir.file("orb5mon.cfg"), "o archive = q5\r\n");
    hub_db* db = nullptr;
    std::string why;
    ASSERT_EQ(hub_db_open(dir.file("hub.sqlite"), db, why), HUB_DB_OK) << why;
    std::vector<hub_reception> batch = {reception("A", 1, T0, 1)};
    uint64_t fresh = 0;
    ASSERT_EQ(hub_db_begin(db, why), 0);
    ASSERT_EQ(hub_db_record(db, batch, fresh, why), 0) << why;
    ASSERT_EQ(hub_db_commit(db, why), 0) << why;
    hub_db_close(db);
    const struct {
        const char* satcfg;  // nullptr: the configuration not found
        const char* archive;
        const char* file;
    } cases[] = {
        {"", "tp", "126122021.q5"},
        {nullptr, "tp", "126122021.tp"},
        {nullptr, "", "126122021.5tp"},
    };
    for (const auto& c : cases) {
        std::string satcfg = c.satcfg != nullptr ? dir.path : dir.file("none");
        setenv("SATCFG", satcfg.c_str(), 1);
        hub_profile_forget();
        hub_options opt;
        opt.db = dir.file("hub.sqlite");
        opt.out = dir.file(c.file) + ".d";
        opt.archive = c.archive;
        ASSERT_EQ(run_in_child([&] { std::exit(hub_export(opt)); }).status, HUB_OK) << c.file;
        EXPECT_TRUE(file_exists(opt.out + "/" + c.file)) << c.file;
    }
    unsetenv("SATCFG");
    hub_profile_forget();
}

TEST(Base64, KnownVectorsAndFaults)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xC0\xDB\x00\xFF", 4), "wNsA/w=="}};
    for (const auto& [bytes, text] : vectors) {
        std::string out;
        mqtt_base64(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(out, text);
        std::string back;
        EXPECT_TRUE(mqtt_unbase64(text, back)) << text;
        EXPECT_EQ(back, bytes) << text;
    }
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v=Zm9", "Zg==Zg==", "Zm 9", "Zm9-", "=Zm9"}) {
        std::string out;
        EXPECT_FALSE(mqtt_unbase64(bad, out)) << bad;
    }
}

}  // namespace
