// orbexport: the helpers by tables of cases, and the program itself on two archive files
// built by the frame tools, its whole output compared with golden files whose values
// are checked against the calibration equations here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_sat.h"
#include "exporter/export.h"
#include "exporter/formats.h"
#include "exporter/plot.h"
#include "exporter/reader.h"
#include "exporter/times.h"
#include "monitor/core/config.h"
#include "monitor/core/dates.h"
#include "sat/sat_calibrate.h"
#include "record/packet_record.h"
#include "tools/frames.h"

namespace {

const std::string FIXTURES = std::string(ORB_SOURCE_DIR) + "/tests/fixtures/orbexport/";
const std::string PROGRAM = std::string(ORB_BINARY_DIR) + "/exporter/orbexport";

// The text after each occurrence of key up to the first character of stops.
std::vector<std::string> fields_after(const std::string& text, const std::string& key, const char* stops)
{
    std::vector<std::string> out;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t from = at + key.size();
        out.push_back(text.substr(from, text.find_first_of(stops, from) - from));
    }
    return out;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void append(std::vector<uint8_t>& to, uint32_t time, std::vector<uint16_t> words)
{
    std::vector<uint8_t> r = frame_archive_record(frame_packet(time, words));
    to.insert(to.end(), r.begin(), r.end());
}

// Runs orbexport with args in dir; standard output and error and the exit status.
struct run_result {
    std::string out, err;
    int status;
};
run_result run(const std::string& dir, const std::string& args)
{
    std::string cmd = "cd '" + dir + "' && '" + PROGRAM + "' --config '" + FIXTURES + "sample.cfg' " + args +
                      " >out.txt 2>err.txt";
    int rc = std::system(cmd.c_str());
    return {read_text(dir + "/out.txt"), read_text(dir + "/err.txt"), WEXITSTATUS(rc)};
}

// Two archive files: the first a pass with every kind of entry, the second one good
// record and then a record whose length is corrupted.
class ExportRun : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/orbexportXXXXXX";
        dir = mkdtemp(tmpl);
        std::vector<uint8_t> a;
        // 2561 on channel 0 (high), 60 on 1 (ok), 200 on 2 (ok), status words 64 and 65
        // (each with a bit named Watchdog).
        append(a, 1798000000, {2561, 60, 200, 0x2040, 0x0801, 0x0800});
        // Type-1 samples: channel 3 (no limits) twice, then 1 (low), channel unchanged.
        append(a, 1798000005, {0x2003, 0x1007, 0x1008, 0x2001, 0x100A});
        // An undefined channel is skipped; 500 on channel 2 (high).
        append(a, 1798000010, {0x2005, 0x0123, 0x2002, 0x01F4});
        write_bytes(dir + "/126122014.5tp", a);
        std::vector<uint8_t> b;
        append(b, 1798003600, {500});
        b.insert(b.end(), {0x00, 0x02, 1, 2, 3, 4});
        write_bytes(dir + "/126122015.5tp", b);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

const char* const CORRUPT_LINE = "orbexport: 126122015.5tp: byte 8: record length 512 corrupted\n";

TEST_F(ExportRun, EachFormatMatchesItsGoldenFile)
{
    struct {
        const char* args;
        const char* golden;
    } cases[] = {
        {"", "expected.csv"},
        {"--format wide", "expected_wide.csv"},
        {"--format jsonl", "expected.jsonl"},
        {"--format influx", "expected.influx"},
        {"--raw", "expected_raw.csv"},
        {"--channels 0-1,64 --from 2026-12-23T04:26:41Z --to 1798003600", "expected_selected.csv"},
    };
    for (const auto& c : cases) {
        run_result r = run(dir, std::string(c.args) + " 126122014.5tp 126122015.5tp");
        EXPECT_EQ(r.status, EXP_CORRUPT) << c.args;
        EXPECT_EQ(r.out, read_text(FIXTURES + c.golden)) << c.args;
        EXPECT_NE(r.err.find(CORRUPT_LINE), std::string::npos) << r.err;
    }
}

// The summary's tables show values with the screen's two decimals (raw counts of status
// words as whole numbers), its JSON lines keep them exact (1.8333333333333333,
// 125.10300000000001); --decimals N rounds the values of every format and of the
// summary, never the raw counts, and the limit states stay those of the exact values.
TEST_F(ExportRun, ValuesForPeopleAndRoundedWhenAsked)
{
    std::vector<uint8_t> a;
    append(a, 1798000000, {2561, 60, 200, 0x2040, 0x0801, 0x0800});
    append(a, 1798000005, {0x2003, 0x1007, 0x1008, 0x2001, 0x100A});
    append(a, 1798000010, {0x2005, 0x0123, 0x2002, 0x01F4});
    // 1.52 V (low), 10.5 degC, 5.309 mA
    append(a, 1798000020, {1, 61, 3});
    std::filesystem::create_directory(dir + "/four");
    write_bytes(dir + "/four/126122014.5tp", a);
    struct {
        const char* args;
        const char* golden;
    } cases[] = {
        {"--summary", "expected_summary.txt"},
        {"--summary --format jsonl", "expected_summary.jsonl"},
        {"--summary --decimals 3", "expected_summary_3.txt"},
        {"--summary --format jsonl --decimals 1", "expected_summary_1.jsonl"},
        {"--decimals 1", "expected_decimals_1.csv"},
        {"--decimals 1 --format wide", "expected_decimals_1_wide.csv"},
        {"--decimals 1 --format jsonl", "expected_decimals_1.jsonl"},
        {"--decimals 0 --format influx", "expected_decimals_0.influx"},
    };
    for (const auto& c : cases) {
        run_result r = run(dir + "/four", std::string(c.args) + " 126122014.5tp");
        EXPECT_EQ(r.status, EXP_OK) << c.args;
        EXPECT_EQ(r.out, read_text(FIXTURES + c.golden)) << c.args;
        EXPECT_EQ(r.err, "") << c.args;
    }
    for (const char* bad : {"''", "x", "-1", "16", "2.5", "' 2'"}) {
        run_result r = run(dir + "/four", std::string("--decimals ") + bad + " 126122014.5tp");
        EXPECT_EQ(r.status, EXP_USAGE) << bad;
        EXPECT_EQ(r.out, "") << bad;
        std::string shown = bad[0] == '\'' ? std::string(bad + 1, strlen(bad) - 2) : bad;
        EXPECT_EQ(r.err, "orbexport: bad number of decimals '" + shown +
                             "': give 0 to 15\nTry 'orbexport --help'.\n")
            << bad;
    }
}

// The golden CSV's values are the calibration equations of sample.cfg, computed here.
TEST(ExportGolden, CsvValuesAreTheCalibrationEquations)
{
    struct coefs {
        double sq, lin, c;
    } cal[4] = {{0, 0.02, 1.5}, {0, 0.5, -20}, {0.001, 0.1, 5}, {0, 1, 0}};
    std::istringstream in(read_text(FIXTURES + "expected.csv"));
    std::string line;
    std::getline(in, line);
    int checked = 0;
    while (std::getline(in, line)) {
        // time,channel,name,raw,value,...: the name of channel 3 is quoted and holds no comma.
        std::vector<std::string> f;
        std::string cur;
        bool quoted = false;
        for (char ch : line) {
            if (ch == '"')
                quoted = !quoted;
            else if (ch == ',' && !quoted)
                f.push_back(cur), cur.clear();
            else if (ch != '\r')
                cur += ch;
        }
        f.push_back(cur);
        ASSERT_EQ(f.size(), 7u) << line;
        int chan = std::stoi(f[1]);
        if (chan > 3)
            continue;
        double n = std::stod(f[3]);
        double want = cal[chan].sq * (n * n) + cal[chan].lin * n + cal[chan].c;
        EXPECT_EQ(std::strtod(f[4].c_str(), nullptr), want) << line;
        checked++;
    }
    EXPECT_EQ(checked, 8);
}

TEST_F(ExportRun, FolderAndOutputFile)
{
    // A folder gives its archive files in name order; other files are left out.
    write_bytes(dir + "/notes.txt", {1, 2, 3});
    run_result r = run(dir, "--output sub.csv .");
    EXPECT_EQ(r.status, EXP_CORRUPT);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_text(dir + "/sub.csv"), read_text(FIXTURES + "expected.csv"));
    EXPECT_NE(r.err.find("orbexport: ./126122015.5tp: byte 8: record length 512 corrupted\n"),
              std::string::npos) << r.err;
}

TEST_F(ExportRun, FailuresLeaveNoOutputFile)
{
    struct {
        const char* args;
        int status;
        const char* err;
    } cases[] = {
        {"--output x.csv missing.5tp", EXP_NO_FILE, "orbexport: cannot open missing.5tp: No such file or directory\n"},
        {"--output x.csv --format xml 126122014.5tp", EXP_USAGE, "orbexport: unknown format 'xml'\nTry 'orbexport --help'.\n"},
        {"--output x.csv --channels 80 126122014.5tp", EXP_USAGE,
         "orbexport: bad channel list '80'\nTry 'orbexport --help'.\n"},
        {"--output x.csv --from yesterday 126122014.5tp", EXP_USAGE,
         "orbexport: bad time 'yesterday' for --from: give 2026-12-20, 2026-12-20T14:02, "
         "2026-12-20T14:02:05, each optionally followed by Z or an offset such as +01:00, -0530 or "
         "+02 (UTC without one), or seconds since 1970\nTry 'orbexport --help'.\n"},
        {"--output x.csv --to 2026-02-30 126122014.5tp", EXP_USAGE, "orbexport: bad time '2026-02-30' for --to: give "},
    };
    for (const auto& c : cases) {
        run_result r = run(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        EXPECT_NE(access((dir + "/x.csv").c_str(), F_OK), 0) << c.args;
    }
    // No temporary file is left behind either.
    EXPECT_EQ(std::system(("ls '" + dir + "' | grep -q 'x.csv'").c_str()) == 0, false);
}

// A folder without archive files, given or as SATDATA, is a fault: nothing is written.
TEST_F(ExportRun, FoldersWithoutArchives)
{
    mkdir((dir + "/empty").c_str(), 0777);
    write_bytes(dir + "/empty/notes.txt", {1});
    write_bytes(dir + "/empty/12612201.tp", {1});
    struct {
        std::string args;
        const char* err;
    } cases[] = {
        {"--output x.csv empty", "orbexport: no archive files (YYMMDDHH.5tp) in empty\n"},
        {"--output x.csv 126122014.5tp empty", "orbexport: no archive files (YYMMDDHH.5tp) in empty\n"},
        // No archive named: those of SATDATA.
        {"--version >/dev/null; SATDATA=empty '" + PROGRAM + "' --config '" + FIXTURES + "sample.cfg' --output x.csv",
         "orbexport: no archive files (YYMMDDHH.5tp) in empty/ (SATDATA)\n"},
    };
    for (const auto& c : cases) {
        run_result r = run(dir, c.args);
        EXPECT_EQ(r.status, EXP_NO_FILE) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_TRUE(r.err.ends_with(c.err)) << c.args << ": " << r.err;
        EXPECT_NE(access((dir + "/x.csv").c_str(), F_OK), 0) << c.args;
        EXPECT_NE(access((dir + "/empty/x.csv").c_str(), F_OK), 0) << c.args;
    }
}

// --help and --version answer first, as in the other programs: a bad argument beside
// them, before or after, changes nothing, and nothing is written.
TEST_F(ExportRun, HelpAndVersionAnswerBeforeAnythingElse)
{
    run_result help = run(dir, "--help");
    ASSERT_EQ(help.status, EXP_OK);
    for (const char* args : {"--format xml --help --output x.csv", "--output x.csv --channels 80 -h"}) {
        run_result r = run(dir, args);
        EXPECT_EQ(r.status, EXP_OK) << args;
        EXPECT_EQ(r.out, help.out) << args;
        EXPECT_EQ(r.err, "") << args;
    }
    run_result v = run(dir, "--from yesterday --version --help");
    EXPECT_EQ(v.status, EXP_OK);
    EXPECT_EQ(v.out, std::string("orbexport (orbtools) ") + ORB_VERSION + "\n");
    EXPECT_NE(access((dir + "/x.csv").c_str(), F_OK), 0);
}

TEST_F(ExportRun, ConfigurationFaults)
{
    run_result r = run(dir, "--config nowhere.cfg 126122014.5tp");
    EXPECT_EQ(r.status, EXP_NO_FILE);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: Configuration file nowhere.cfg doesn't exist.\n");
    // A faulty line is reported as the monitor reports it, without a key wait (stdin
    // holds no key), and the export goes on.
    std::ofstream(dir + "/bad.cfg") << "a 0, Battery V, 0, 0.02, 1.5, 1, 0, 0, V\nq\n";
    r = run(dir, "--config bad.cfg --channels 0 126122014.5tp </dev/null");
    EXPECT_EQ(r.status, EXP_OK);
    EXPECT_NE(r.err.find("ERROR: bad first char.  File line 2.\nInput buffer shows 'q\n'\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Any key"), std::string::npos);
    EXPECT_EQ(r.out, "time,channel,name,raw,value,units,limit\r\n2026-12-23T04:26:40Z,0,Battery V,2561,52.72,V,\r\n");
}

// What reading the configuration says goes to standard error: its faults alone, all of
// it with --verbose (a line end after the last progress text), and a fault that stops
// the reading is status 2 with nothing exported.
TEST_F(ExportRun, ConfigurationLinesOnStandardError)
{
    std::ofstream(dir + "/bad.cfg") << "a 0, Battery V, 0, 0.02, 1.5, 1, 0, 0, V\nq\n";
    std::ofstream(dir + "/bad.lim") << "0 60 0\n";
    std::ofstream(dir + "/big.cfg") << "a 0, Battery V, 0, 0.02, 1.5, 1, 0, 0, V\nd 80, RX\n";
    const std::string fault = "ERROR: bad first char.  File line 2.\nInput buffer shows 'q\n'\n";
    struct {
        const char* args;
        int status;
        std::string err;
    } cases[] = {
        {"--config bad.cfg --channels 0 126122014.5tp", EXP_OK, fault},
        {"--verbose --config bad.cfg --channels 0 126122014.5tp", EXP_OK,
         "Reading configuration data from bad.cfg.\nChannel 000          \r" + fault +
             "Reading limits from bad.lim\nLimiting 0 from 60.000000 to 0.000000"
             "                \r\n"},
        {"--config big.cfg 126122014.5tp", EXP_NO_FILE,
         "ERROR: You must increase MAX_NCHANS and recompile.\n"},
        {"--verbose --config big.cfg 126122014.5tp", EXP_NO_FILE,
         "Reading configuration data from big.cfg.\nChannel 000          \r"
         "ERROR: You must increase MAX_NCHANS and recompile.\n"},
    };
    for (const auto& c : cases) {
        run_result r = run(dir, std::string(c.args) + " </dev/null");
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        if (c.status != EXP_OK) {
            EXPECT_EQ(r.out, "") << c.args;
        }
    }
}

TEST(ExportHelpers, ChannelLists)
{
    struct {
        const char* text;
        bool ok;
        std::vector<int> set;
    } cases[] = {
        {"0-9,12", true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}},
        {"64", true, {64}},
        {"79", true, {79}},
        {"3-3", true, {3}},
        {"80", false, {}},
        {"5-2", false, {}},
        {"1,", false, {}},
        {"", false, {}},
        {"a", false, {}},
        {"-1", false, {}},
    };
    for (const auto& c : cases) {
        std::array<bool, MAX_NCHANS> set{};
        EXPECT_EQ(exp_parse_channels(c.text, set), c.ok) << c.text;
        if (!c.ok)
            continue;
        std::vector<int> got;
        for (int i = 0; i < MAX_NCHANS; i++)
            if (set[i])
                got.push_back(i);
        EXPECT_EQ(got, c.set) << c.text;
    }
}

TEST(ExportHelpers, TimesBothWays)
{
    // Before 1980 and after 2038 (the time field is unsigned) are times like any other.
    struct {
        uint32_t t;
        const char* iso;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {630720000, "1989-12-27T00:00:00Z"},
        {1798000000, "2026-12-23T04:26:40Z"},
        {2147483648u, "2038-01-19T03:14:08Z"},
        {4294967295u, "2106-02-07T06:28:15Z"},
    };
    for (const auto& c : cases) {
        char text[24];
        date_iso_text(text, c.t);
        EXPECT_STREQ(text, c.iso);
        int64_t back = -1, last = -1;
        EXPECT_TRUE(exp_parse_time(c.iso, back, last));
        EXPECT_EQ(back, c.t) << c.iso;
        EXPECT_EQ(last, c.t) << c.iso;
    }
    // The whole unsigned range against the C library's calendar: every leap rule and
    // month end is crossed (the step is prime, so the times of day vary too).
    for (uint64_t u = 0; u <= 0xFFFFFFFFu; u += 86399 * 7 + 13) {
        time_t tt = static_cast<time_t>(u);
        struct tm tm;
        gmtime_r(&tt, &tm);
        char want[32], got[24];
        strftime(want, sizeof want, "%Y-%m-%dT%H:%M:%SZ", &tm);
        date_iso_text(got, static_cast<uint32_t>(u));
        ASSERT_STREQ(got, want) << u;
    }
}

// The forms --from and --to take: the first and last second each names.
TEST(ExportHelpers, TimeForms)
{
    const int64_t DAY = 1797724800;  // 2026-12-20T00:00:00Z
    struct {
        const char* text;
        int64_t first, last;
    } cases[] = {
        {"2026-12-20", DAY, DAY + 86399},
        {"2026-12-20T14:02", DAY + 50520, DAY + 50579},
        {"2026-12-20T14:02Z", DAY + 50520, DAY + 50579},
        {"2026-12-20T14:02:05", DAY + 50525, DAY + 50525},
        {"2026-12-20T14:02:05Z", DAY + 50525, DAY + 50525},
        {"2026-12-20t14:02:05z", DAY + 50525, DAY + 50525},
        {"2026-12-20 14:02:05", DAY + 50525, DAY + 50525},
        {"2026-12-20T14:02:05+00:00", DAY + 50525, DAY + 50525},
        {"2026-12-20T14:02:05-00:00", DAY + 50525, DAY + 50525},
        {"2026-12-20T15:02:05+01:00", DAY + 50525, DAY + 50525},
        {"2026-12-20T08:32:05-0530", DAY + 50525, DAY + 50525},
        {"2026-12-21T00:02+10", DAY + 50520, DAY + 50579},
        {"2026-12-20Z", DAY, DAY + 86399},
        {"2026-12-20+01:00", DAY - 3600, DAY + 82799},
        {"2026-12-20T23:59:60Z", DAY + 86400, DAY + 86400},
        {"2028-02-29", 1835395200, 1835395200 + 86399},
        {"1797724800", DAY, DAY},
        {"-1", -1, -1},
    };
    for (const auto& c : cases) {
        int64_t first = 0, last = 0;
        ASSERT_TRUE(exp_parse_time(c.text, first, last)) << c.text;
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(last, c.last) << c.text;
    }
    for (const char* bad : {"", "yesterday", "12x", "2026-13-01", "2026-02-29", "2026-12-32", "2026-12-20T",
                            "2026-12-20T14", "2026-12-20T24:00", "2026-12-20T14:60", "2026-12-20T14:02:61",
                            "2026-12-20T14:02:05.5Z", "2026-12-20T14:02+1", "2026-12-20T14:02+24:00",
                            "2026-12-20T14:02+01:60", "2026-12-20T14:02 Z", "26-12-20", "2026-1-20",
                            "2026-12-20T14:02:05Zx"}) {
        int64_t first = 0, last = 0;
        EXPECT_FALSE(exp_parse_time(bad, first, last)) << bad;
    }
}

TEST(ExportHelpers, Escaping)
{
    // Line protocol: a backslash stays one wherever InfluxDB 1.x and 2.x both read it so;
    // where they differ it is doubled (2.x's form) and the result says so.
    struct {
        const char* text;
        const char* csv;
        const char* influx;
        bool exact;
        const char* json;
    } cases[] = {
        {"Battery V", "Battery V", "Battery\\ V", true, "\"Battery V\""},
        {"Panel \"X\"", "\"Panel \"\"X\"\"\"", "Panel\\ \"X\"", true, "\"Panel \\\"X\\\"\""},
        {"a,b=c", "\"a,b=c\"", "a\\,b\\=c", true, "\"a,b=c\""},
        {"Sun\\Moon", "Sun\\Moon", "Sun\\Moon", true, "\"Sun\\\\Moon\""},
        {"a\\ b", "a\\ b", "a\\\\\\ b", false, "\"a\\\\ b\""},
        {"end\\", "end\\", "end\\\\", false, "\"end\\\\\""},
        {"two\\\\", "two\\\\", "two\\\\\\\\", false, "\"two\\\\\\\\\""},
        {"line\r\nend\t\x01", "\"line\r\nend\t\x01\"", "line\r\nend\t\x01", true, "\"line\\r\\nend\\t\\u0001\""},
        // UTF-8 letters stay; a byte outside a whole sequence becomes U+FFFD in JSON.
        {"Temp \xC2\xB0""C", "Temp \xC2\xB0""C", "Temp\\ \xC2\xB0""C", true, "\"Temp \xC2\xB0""C\""},
        {"Caf\xE9", "Caf\xE9", "Caf\xE9", true, "\"Caf\xEF\xBF\xBD\""},
        {"\xE2\x82", "\xE2\x82", "\xE2\x82", true, "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\xED\xA0\x80", "\xED\xA0\x80", true, "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF0\x9F\x9B\xB0", "\xF0\x9F\x9B\xB0", "\xF0\x9F\x9B\xB0", true, "\"\xF0\x9F\x9B\xB0\""},
        {"", "", "", true, "\"\""},
    };
    for (const auto& c : cases) {
        std::string csv, influx, json;
        exp_csv_field(csv, c.text);
        EXPECT_EQ(exp_influx_tag(influx, c.text), c.exact) << c.text;
        rec_json_string(json, c.text);
        EXPECT_EQ(csv, c.csv);
        EXPECT_EQ(influx, c.influx);
        EXPECT_EQ(json, c.json);
    }
}

TEST(ExportHelpers, SatelliteNames)
{
    EXPECT_EQ(rec_satellite_name(3), "Quill-3");
    EXPECT_EQ(rec_satellite_name(5), "Quill-5");
    EXPECT_EQ(rec_satellite_name(9), "Quill-9");
    EXPECT_EQ(rec_satellite_name(10), "HERON-10");
    EXPECT_EQ(rec_satellite_name(12), "HERON-12");
}

TEST(ExportHelpers, ArchiveNamesAndPictureNames)
{
    struct {
        const char* name;
        const char* ext;
        bool match;
    } cases[] = {
        {"91052614.5tp", "5tp", true},   {"126122014.5tp", "5tp", true}, {"126122014.5TP", "5tp", true},
        {"91052614.tp", "5tp", false},   {"9105261.5tp", "5tp", false},  {"1260122014.5tp", "5tp", false},
        {"91052614.5tp.bak", "5tp", false}, {"91052614.tp", ".tp", true}, {"a1052614.5tp", "5tp", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exp_archive_name(c.name, c.ext), c.match) << c.name << " " << c.ext;
    EXPECT_EQ(exp_plot_name(3, "Panel \"X\" current"), "3-Panel__X__current.svg");
    EXPECT_EQ(exp_plot_name(0, "../V+ bus"), "0-.._V__bus.svg");
}

}  // namespace

namespace {

// Every raw count of channels 0-19 of the example configuration (whose equations give
// values with long binary expansions), one record of 20 samples per count.
constexpr int ROUND_CHANNELS = 20;
int round_raw(int record, int chan)
{
    return (record * 7 + chan * 131) % 4096;
}

class ExportRoundTrip : public ::testing::Test {
protected:
    std::string dir;
    std::string cfg = std::string(ORB_SOURCE_DIR) + "/examples/orb5mon.cfg";
    void SetUp() override
    {
        char tmpl[] = "/tmp/orbexportXXXXXX";
        dir = mkdtemp(tmpl);
        std::vector<uint8_t> a;
        for (int i = 0; i < 4096; i++) {
            std::vector<uint16_t> words;
            for (int c = 0; c < ROUND_CHANNELS; c++)
                words.push_back(static_cast<uint16_t>(round_raw(i, c)));
            append(a, 1798000000 + static_cast<uint32_t>(i), words);
        }
        write_bytes(dir + "/126122014.5tp", a);
        // The values the monitor computes, from the same configuration read here.
        static bool loaded = false;
        if (!loaded) {
            std::string lim = std::string(ORB_SOURCE_DIR) + "/examples/orb5mon.lim";
            load_config_files(test_sat(), cfg.c_str(), lim.c_str());
            loaded = true;
        }
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string exported(const std::string& format)
    {
        std::string cmd = "cd '" + dir + "' && '" + PROGRAM + "' --config '" + cfg + "' --format " + format +
                          " 126122014.5tp >out.txt 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << format;
        return read_text(dir + "/out.txt");
    }
    // The text of a value reads back by strtod as exactly the value computed.
    void check(const std::string& format, int chan, int raw, const std::string& text, int& checked)
    {
        char* end = nullptr;
        double v = std::strtod(text.c_str(), &end);
        ASSERT_EQ(*end, '\0') << format << ": " << text;
        ASSERT_EQ(v, calibrate(test_sat(), chan, static_cast<int16_t>(raw)))
            << format << " channel " << chan << " raw " << raw << ": " << text;
        checked++;
    }
};

TEST_F(ExportRoundTrip, EveryValueReadsBackAsTheValueComputed)
{
    const int want = 4096 * ROUND_CHANNELS;
    int checked = 0;
    std::istringstream csv(exported("csv"));
    std::string line;
    std::getline(csv, line);
    while (std::getline(csv, line)) {
        // time,channel,name,raw,value,units,limit: no name of channels 0-19 holds a comma.
        std::vector<std::string> f;
        std::stringstream fields(line.substr(0, line.size() - 1));
        for (std::string cell; std::getline(fields, cell, ',');)
            f.push_back(cell);
        ASSERT_GE(f.size(), 5u) << line;
        check("csv", std::stoi(f[1]), std::stoi(f[3]), f[4], checked);
    }
    EXPECT_EQ(checked, want);

    checked = 0;
    std::istringstream wide(exported("wide"));
    std::getline(wide, line);
    for (int i = 0; std::getline(wide, line); i++) {
        std::stringstream fields(line.substr(0, line.size() - 1));
        std::string cell;
        std::getline(fields, cell, ',');
        for (int c = 0; c < ROUND_CHANNELS && std::getline(fields, cell, ','); c++)
            check("wide", c, round_raw(i, c), cell, checked);
    }
    EXPECT_EQ(checked, want);

    // JSON lines and line protocol: the channel, raw and value fields of each sample.
    for (const char* format : {"jsonl", "influx"}) {
        checked = 0;
        std::string text = exported(format);
        bool json = std::string(format) == "jsonl";
        std::vector<std::string> chans = fields_after(text, json ? "{\"channel\":" : ",channel=", ",");
        std::vector<std::string> raws = fields_after(text, json ? ",\"raw\":" : ",raw=", json ? "," : "i");
        std::vector<std::string> values = fields_after(text, json ? ",\"value\":" : " value=", ",");
        ASSERT_EQ(chans.size(), values.size()) << format;
        ASSERT_EQ(raws.size(), values.size()) << format;
        for (size_t i = 0; i < values.size(); i++)
            check(format, std::stoi(chans[i]), std::stoi(raws[i]), values[i], checked);
        EXPECT_EQ(checked, want) << format;
    }
}

}  // namespace

namespace {

// The pictures of one analog channel with limits 10.5 and 14.5, from samples given here.
class ExportPlot : public ::testing::Test {
protected:
    tlm_channel saved = test_sat().chan[0];  // the table as another test left it
    void SetUp() override
    {
        test_sat().chan[0] = tlm_channel{};
        test_sat().chan[0].type = CHAN_ANALOG;
        std::strcpy(test_sat().chan[0].name, "Battery V");
        std::strcpy(test_sat().chan[0].units, "V");
        test_sat().chan[0].has_limits = 1;
        test_sat().chan[0].lo_limit = 10.5;
        test_sat().chan[0].hi_limit = 14.5;
    }
    void TearDown() override
    {
        test_sat().chan[0] = saved;
    }
    // Both passes over the points, then the picture.
    static std::string picture(const std::vector<exp_point>& points)
    {
        exp_series s;
        for (const exp_point& p : points)
            exp_plot_scan(s, p.time);
        exp_plot_ready(s);
        for (const exp_point& p : points)
            exp_plot_add(s, p);
        return exp_plot_svg(test_sat(), 0, s);
    }
    static std::string path_of(const std::string& svg)
    {
        size_t at = svg.find("<path ");
        size_t d = svg.find(" d=\"", at);
        return svg.substr(d + 4, svg.find('"', d + 4) - d - 4);
    }
    static int count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
    // The y of each dashed (limit) line.
    static std::vector<double> limit_ys(const std::string& svg)
    {
        std::vector<double> ys;
        std::istringstream lines(svg);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("<line x1=\"80.00\" y1=\"") && line.find("stroke=\"#808080\" stroke-dasharray") !=
                                                                     std::string::npos)
                ys.push_back(std::stod(line.substr(std::strlen("<line x1=\"80.00\" y1=\""))));
        return ys;
    }
};

// Two passes 80 minutes apart, 10 s between samples: two pieces of line; a pause of five
// intervals does not break it, one of six does.
TEST_F(ExportPlot, GapsBreakTheLine)
{
    struct {
        std::vector<uint32_t> times;
        int pieces;
    } cases[] = {
        {{0, 10, 20, 30, 4800, 4810, 4820, 4830}, 2},
        {{0, 10, 20, 30, 80, 90, 100}, 1},
        {{0, 10, 20, 30, 90, 100, 110}, 2},
        {{0, 10, 20, 30, 40, 4840, 9640, 9650, 9660}, 3},  // a lone sample between two gaps
    };
    for (const auto& c : cases) {
        std::vector<exp_point> points;
        for (uint32_t t : c.times)
            points.push_back({1798000000 + t, 12.0 + t % 7 * 0.1, LIM_OK});
        std::string path = path_of(picture(points));
        EXPECT_EQ(count(path, "M"), c.pieces) << path;
        EXPECT_EQ(count(path, "L") + count(path, "M"), static_cast<int>(c.times.size()) + (c.pieces == 3))
            << path;
    }
}

// The limits lie inside the plot area, off its frame (y 50 to 360), whatever the values.
TEST_F(ExportPlot, LimitsInsideTheRangeWithAMargin)
{
    for (std::vector<double> values : std::vector<std::vector<double>>{
             {12, 12.5, 13}, {10.5, 14.5}, {11, 20}, {0, 10.5}, {14.5, 14.5}}) {
        std::vector<exp_point> points;
        uint32_t t = 1798000000;
        for (double v : values)
            points.push_back({t += 10, v, rec_limit_state(test_sat(), 0, v)});
        std::string svg = picture(points);
        std::vector<double> ys = limit_ys(svg);
        ASSERT_EQ(ys.size(), 2u) << svg;
        for (double yy : ys) {
            EXPECT_GT(yy, 50 + 5) << values.front();
            EXPECT_LT(yy, 360 - 5) << values.front();
        }
        // The legend names the line and the limits, and the red points when there are any.
        EXPECT_NE(svg.find(">values</text>"), std::string::npos);
        EXPECT_NE(svg.find(">limits</text>"), std::string::npos);
        bool outside = std::any_of(points.begin(), points.end(), [](const exp_point& p) { return p.limit != LIM_OK; });
        EXPECT_EQ(svg.find(">outside the limits</text>") != std::string::npos, outside) << values.front();
    }
}

// A day at 10 samples a second: the least and greatest of each pixel column are drawn, so
// a single sample beyond a limit stays visible as a red point, and the picture is small.
TEST_F(ExportPlot, LongSeriesReducedToColumns)
{
    std::vector<exp_point> points;
    const uint32_t t0 = 1798000000;
    for (uint32_t i = 0; i < 864000; i++) {
        double v = 12 + std::sin(i * 1e-4);
        if (i == 500000)
            v = 15.25;  // one excursion above the high limit
        if (i == 700001)
            v = 9.75;   // one below the low limit
        points.push_back({t0 + i / 10, v, rec_limit_state(test_sat(), 0, v)});
    }
    std::string svg = picture(points);
    EXPECT_LT(svg.size(), 200u * 1024) << svg.size();
    std::string path = path_of(svg);
    EXPECT_EQ(count(path, "M"), 1);
    EXPECT_LE(count(path, "L"), 2 * EXP_PLOT_COLUMNS);
    EXPECT_EQ(count(svg, "<circle"), 2 + 1);  // the two excursions and the legend's point
    EXPECT_NE(svg.find("each pixel column"), std::string::npos);
    // The usual interval is the second between distinct times, whatever the repeats.
    exp_series s;
    for (const exp_point& p : points)
        exp_plot_scan(s, p.time);
    exp_plot_ready(s);
    EXPECT_TRUE(s.reduced);
    EXPECT_EQ(s.gap, 5.0);  // a second between distinct times, five of them
}

}  // namespace
