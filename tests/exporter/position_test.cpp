// orbexport --position: the set nearest before each record chosen from the station's
// element file and the element cache, the place written in each format beside the
// record as it is without the option, and the faults that stop a run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exporter/position.h"
#include "orbit/orbit_cache.h"
#include "orbit/orbit_elements.h"
#include "tools/frames.h"

namespace {

const std::string FIXTURES = std::string(ORB_SOURCE_DIR) + "/tests/fixtures/orbexport/";
const std::string PROGRAM = std::string(ORB_BINARY_DIR) + "/exporter/orbexport";

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A line of a set with its checksum put right.
std::string with_sum(std::string line)
{
    line.resize(68);
    return line + std::to_string(orbit_tle_checksum(line));
}

// The set of 99505 (a sun-synchronous orbit at 550 km) at an epoch "YYDDD.DDDDDDDD".
std::string set_at(const char* epoch)
{
    std::string l1 = "1 99505U 26355A   27002.50000000  .00001234  00000-0  61234-4 0  123";
    l1.replace(18, 14, epoch);
    std::string l2 = "2 99505  97.5012 248.3321 0011534 112.4455 247.7962 15.15322385  123";
    return "QUILL-5\n" + with_sum(l1) + "\n" + with_sum(l2) + "\n";
}

// 2026-12-20 00:00 and 21:00 UTC.
const std::string SET_A = set_at("26354.00000000");
const std::string SET_B = set_at("26354.87500000");

struct run_result {
    std::string out, err;
    int status;
};

class ExportPosition : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/orbexport_posXXXXXX";
        dir = mkdtemp(tmpl);
        std::string cfg = read_text(FIXTURES + "sample.cfg");
        write_text(dir + "/sat.cfg", "o norad = 99505\n" + cfg);
        write_text(dir + "/sat.lim", read_text(FIXTURES + "sample.lim"));
        std::filesystem::create_directories(dir + "/data/elements");
        write_text(dir + "/a.tle", SET_A);
        // The cache: set B, set A fetched again, and a file that is no element set.
        write_text(dir + "/data/elements/" + orbit_cache_name(1798405500), SET_B);
        write_text(dir + "/data/elements/" + orbit_cache_name(1798400000), SET_A);
        write_text(dir + "/data/elements/" + orbit_cache_name(1798300000), "<html>not found</html>\n");
        station("latitude = 52.1\nlongitude = 5.1\naltitude = 10\nelements = " + dir + "/a.tle\n");
        // Records before set A, after it, at set B's epoch and after B.
        std::vector<uint8_t> bytes;
        for (uint32_t t : {1797700000u, 1797724800u + 3600, 1797800400u, 1797800400u + 3600}) {
            std::vector<uint8_t> r = frame_archive_record(frame_packet(t, std::vector<uint16_t>{2561, 60, 0x2040}));
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        std::ofstream(dir + "/data/126122014.5tp", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void station(const std::string& text) { write_text(dir + "/station.cfg", text); }

    run_result run(const std::string& args, const std::string& cfg = "sat.cfg")
    {
        std::string cmd = "cd '" + dir + "' && ORBSTATION=station.cfg SATDATA=data '" + PROGRAM + "' --config " + cfg +
                          " " + args + " >out.txt 2>err.txt";
        int rc = std::system(cmd.c_str());
        return {read_text(dir + "/out.txt"), read_text(dir + "/err.txt"), WEXITSTATUS(rc)};
    }

    // The place at t from the one set text, as the format writes it.
    std::string place(const std::string& set, double t, bool station, bool json)
    {
        write_text(dir + "/one.tle", set);
        exp_positions pos;
        orbit_station at{52.1, 5.1, 10};
        EXPECT_EQ(exp_positions_open({dir + "/one.tle"}, 99505, station ? &at : nullptr, pos, nullptr), 0);
        std::string out;
        exp_position p = exp_position_at(pos, t);
        EXPECT_TRUE(p.ok);
        if (json)
            exp_position_json(out, p);
        else
            exp_position_csv(out, p);
        return out;
    }
};

// Each record's rows are its rows without --position and the place of the set nearest
// before its time (the earliest for a record before every set), the heading with the
// seven names; csv and wide alike.
TEST_F(ExportPosition, NearestSetBeforeEachRecordInCsvAndWide)
{
    const std::string* expected_set_of[] = {&SET_A, &SET_A, &SET_B, &SET_B};
    const double times[] = {1797700000, 1797724800 + 3600, 1797800400, 1797800400 + 3600};
    for (const char* format : {"csv", "wide"}) {
        run_result plain = run(std::string("--format ") + format);
        run_result with = run(std::string("--format ") + format + " --position");
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(with.status, 0) << with.err;
        std::istringstream lines(plain.out);
        std::string line, expected;
        std::getline(lines, line);
        line.pop_back();  // the CR
        expected += line + "," + EXP_POSITION_FIELDS + "\r\n";
        int record = -1;
        std::string last_time;
        while (std::getline(lines, line)) {
            line.pop_back();
            std::string time = line.substr(0, line.find(','));
            if (time != last_time)
                record++;
            last_time = time;
            expected += line + "," + place(*expected_set_of[record], times[record], true, false) + "\r\n";
        }
        EXPECT_EQ(record, 3) << format;
        EXPECT_EQ(with.out, expected) << format;
    }
}

// jsonl adds the members at the end of each object; without a station's place the look
// angles are null (empty in csv) and the satellite's own place is still given; influx
// writes one point of the place per record.
TEST_F(ExportPosition, JsonInfluxAndNoStation)
{
    station("elements = " + dir + "/a.tle\n");
    run_result plain = run("--format jsonl");
    run_result with = run("--format jsonl --position");
    ASSERT_EQ(with.status, 0) << with.err;
    std::string first_plain = plain.out.substr(0, plain.out.find('\n'));
    std::string first_with = with.out.substr(0, with.out.find('\n'));
    std::string members = place(SET_A, 1797700000, false, true);
    EXPECT_EQ(first_with, first_plain.substr(0, first_plain.size() - 1) + "," + members + "}");
    EXPECT_NE(members.find("\"elevation\":null,\"azimuth\":null,\"range_km\":null,\"sunlit\":"),
              std::string::npos)
        << members;
    run_result csv = run("--position");
    std::string row = csv.out.substr(csv.out.find("\r\n") + 2);
    row = row.substr(0, row.find("\r\n"));
    EXPECT_NE(row.find(",,,"), std::string::npos) << row;

    run_result influx = run("--format influx --position");
    ASSERT_EQ(influx.status, 0) << influx.err;
    std::string point = influx.out.substr(influx.out.find("orbtools_position"));
    point = point.substr(0, point.find('\n'));
    std::string fields = members;
    // lat=..,lon=..,alt_km=..,sunlit=.. from the JSON members that have a value
    auto value_of = [&](const char* key) {
        size_t at = fields.find(std::string("\"") + key + "\":") + std::string(key).size() + 3;
        return fields.substr(at, fields.find_first_of(",}", at) - at);
    };
    EXPECT_EQ(point, "orbtools_position,satellite=Quill-3,config=sat lat=" + value_of("lat") + ",lon=" +
                         value_of("lon") + ",alt_km=" + value_of("alt_km") + ",sunlit=" + value_of("sunlit") +
                         " 1797700000000000000");
}

// No NORAD number in the configuration, or no set of it anywhere: nothing is written
// and the run ends with status 2 and one line that says why.
TEST_F(ExportPosition, FaultsStopTheRun)
{
    write_text(dir + "/plain.cfg", read_text(FIXTURES + "sample.cfg"));
    write_text(dir + "/plain.lim", read_text(FIXTURES + "sample.lim"));
    run_result r = run("--position", "plain.cfg");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orbexport: --position needs the satellite's NORAD number (o norad in its configuration)\n");

    station("latitude = 52.1\nlongitude = 5.1\n");
    std::filesystem::remove_all(dir + "/data/elements");
    r = run("--position");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orbexport: no element set of NORAD 99505 that the model can fly in (no element file)\n");

    station("latitude = 52.1\nlongitude = north\n");
    r = run("--position");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("station.cfg:2:"), std::string::npos) << r.err;
}

}  // namespace
