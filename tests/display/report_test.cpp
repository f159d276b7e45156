// The snapshot dump spool.tlm and the channel report cfgspool, compared whole with the
// expected bytes (CR LF line ends included), and their error messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/test_sat.h"
#include "monitor/core/messages.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "monitor/display/report.h"
#include "support/run.h"
#include "support/screen.h"

namespace {

// Stands in for the 24-character date in both the expected text and the normalised dump, so whole
// files can be compared although the clock moves on.
constexpr char TIME_MARK[] = "<time>";

// Each test works in its own temporary directory, made the current one, because the code under
// test writes spool.tlm and cfgspool under bare names. The satellite tables and the monitor
// settings are globals that outlive a test, so SetUp puts them back first.
class Files : public ::testing::Test {
protected:
    // Owns the memory that the channels' samples pointers refer to. Adding a ring may move the
    // inner vectors, but a moved vector keeps its heap buffer, so pointers taken earlier stay
    // valid.
    std::vector<std::vector<int16_t>> rings;
    temp_dir dir;
    std::string old_cwd;

    void SetUp() override {
        // Also drops pointers into the rings of the previous test, which were destroyed with its
        // fixture.
        for (auto& ch : test_sat().chan)
            ch = tlm_channel{};
        for (auto& b : test_sat().bits)
            b = status_bit{};
        mon = monitor_settings{};
        test_sat_reset_settings();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
    }

    // Runs before the fixture's members are destroyed, so the process has already left the
    // directory when dir goes.
    void TearDown() override { ASSERT_EQ(chdir(old_cwd.c_str()), 0); }

    // Defines channel c, whose value is sq * N^2 + lin * N + cst for raw sample N. The defaults
    // show the raw number itself, so raw 100 prints as 100.00. A raw -1 means nothing received yet
    // and prints as blanks.
    void analog(int c, const char* name, std::vector<int16_t> samples, double lin = 1,
                double sq = 0, double cst = 0, const char* units = "V") {
        tlm_channel& ch = test_sat().chan[c];
        ch.type = CHAN_ANALOG;
        std::snprintf(ch.name, sizeof ch.name, "%s", name);
        std::snprintf(ch.units, sizeof ch.units, "%s", units);
        ch.coef_sq = sq;
        ch.coef_lin = lin;
        ch.coef_const = cst;
        // Must come before the move below, which leaves samples empty.
        ch.nsamples = static_cast<int16_t>(samples.size());
        rings.push_back(std::move(samples));
        ch.samples = rings.back().data();
    }

    // The dump prints the low 12 bits of raw, highest first: 0x0A5 becomes 000010100101.
    void status_word(int c, const char* name, int16_t raw) {
        tlm_channel& ch = test_sat().chan[c];
        ch.type = CHAN_STATUS;
        std::snprintf(ch.name, sizeof ch.name, "%s", name);
        ch.nsamples = 1;
        rings.push_back({raw});
        ch.samples = rings.back().data();
    }

    void bit(int k, const char* name, const char* text0, const char* text1) {
        status_bit& b = test_sat().bits[k];
        b.defined = 1;
        std::snprintf(b.name, sizeof b.name, "%s", name);
        std::snprintf(b.text0, sizeof b.text0, "%s", text0);
        std::snprintf(b.text1, sizeof b.text1, "%s", text1);
    }

    // The dump with each "Time       : " date replaced by TIME_MARK, after checking that
    // the date is the clock's at some second from `from` to now, as Www Mmm DD hh:mm:ss
    // YYYY in UTC.
    static std::string without_times(std::string text, time_t from) {
        const std::string head = "Time       : ";
        // Taken after the dump was written, so with the caller's from it encloses the moment of
        // writing, even if a second boundary passes between.
        time_t to = std::time(nullptr);
        // The heading itself stays in the text, so the search must resume one past its start or it
        // would find the same one again. Several snapshots in one file are handled this way.
        for (size_t at = text.find(head); at != std::string::npos;
             at = text.find(head, at + 1)) {
            // Www Mmm DD hh:mm:ss YYYY is 3+1+3+1+2+1+8+1+4 = 24 characters.
            std::string date = text.substr(at + head.size(), 24);
            EXPECT_TRUE(is_time_between(date, "%a %b %d %H:%M:%S %Y", from, to))
                << "date text " << date;
            text.replace(at + head.size(), 24, TIME_MARK);
        }
        return text;
    }

    static std::string dump_head() {
        return std::string("Time       : ") + TIME_MARK + "\r\nConfig file: orb5mon\r\n";
    }
};

// An analog field is a 16-character name and a 10-character value, three fields to a line. The
// three samples of channel 0 fill the first line, each under the repeated name, and Temp starts
// the next. The text already in the file must survive both snapshots.
TEST_F(Files, TwoSnapshotsAreAppended) {
    write_file("spool.tlm", "earlier\r\n");
    analog(0, "Battery V", {100, -1, 7});
    analog(5, "Temp", {42});
    status_word(64, "Status A", 0x0A5);
    time_t from = std::time(nullptr);
    filesave();
    // Replaces the -1, so the field that was ten blanks in the first snapshot reads 3.00 in the
    // second.
    test_sat().chan[0].samples[1] = 3;
    filesave();
    std::string battery = pad("Battery V", 16);
    std::string first = dump_head() + battery + "   100.00 " + battery + blanks(10) + battery +
                        "     7.00 \r\n" + pad("Temp", 16) + "    42.00 \r\n" +
                        pad("Status A", 12) + " 000010100101 \r\n\r\n";
    std::string second = dump_head() + battery + "   100.00 " + battery + "     3.00 " +
                         battery + "     7.00 \r\n" + pad("Temp", 16) + "    42.00 \r\n" +
                         pad("Status A", 12) + " 000010100101 \r\n\r\n";
    EXPECT_EQ(without_times(read_file(dir.file("spool.tlm")), from),
              "earlier\r\n" + first + second);
}

// Fields without data keep their name and width: 10 blanks for an analog value, 14 for a status
// word (12 digits and the space on either side). The line layout is thus the same as with data.
TEST_F(Files, SnapshotBeforeAnyTelemetry) {
    analog(0, "Battery V", {-1, -1});
    analog(1, "Temp", {-1});
    analog(2, "Current", {-1});
    status_word(64, "Status A", -1);
    time_t from = std::time(nullptr);
    filesave();
    std::string expected = dump_head() + pad("Battery V", 16) + blanks(10) +
                           pad("Battery V", 16) + blanks(10) + pad("Temp", 16) + blanks(10) +
                           "\r\n" + pad("Current", 16) + blanks(10) + "\r\n" +
                           pad("Status A", 12) + blanks(14) + "\r\n\r\n";
    EXPECT_EQ(without_times(read_file(dir.file("spool.tlm")), from), expected);
}

TEST_F(Files, SixtyFourAnalogChannelsThenTheStatusWords) {
    // The channel number at which the dump puts its extra line break before the status words.
    test_sat().status = 64;
    std::string expected = dump_head();
    char name[17];
    for (int c = 0; c < 64; c++) {
        std::snprintf(name, sizeof name, "Channel %02d", c);
        analog(c, name, {static_cast<int16_t>(c)});
        char value[16];
        std::snprintf(value, sizeof value, "%9.2f ", double(c));
        expected += pad(name, 16) + value;
        if (c % 3 == 2) expected += "\r\n";  // 21 full lines up to channel 62
    }
    status_word(64, "Status A", 0xFFF);
    status_word(65, "Status B", 0x001);
    // Channel 63 stands alone on the 22nd line, as 64 = 21 * 3 + 1, so the leading line break ends
    // that line before the status words.
    expected += "\r\n" + pad("Status A", 12) + " 111111111111 " + pad("Status B", 12) +
                " 000000000001 \r\n\r\n";
    time_t from = std::time(nullptr);
    filesave();
    std::string got = without_times(read_file(dir.file("spool.tlm")), from);
    EXPECT_EQ(got, expected);
}

TEST_F(Files, StatusChannelPlacesItsLineBreak) {
    struct {
        const char* what;
        int status;
        std::string fields;
    } cases[] = {
        // The status channel undefined: no extra line break.
        {"status channel undefined", 70, ""},
        // A full line just before the status channel leaves an empty line.
        {"after a full line", 3, ""},
        // No field before it: an empty line right after the header.
        {"first channel", 0, ""},
    };
    std::string a = pad("A", 16) + "     1.00 ";
    std::string b = pad("B", 16) + "     2.00 ";
    std::string c = pad("C", 16) + "     3.00 ";
    std::string s = pad("S", 12) + " 000000000000 ";
    // The texts are filled in here because they are built from the fields above. In the first case
    // the word sits at channel 3 while the status channel is 70, so only the break of the full
    // line precedes it.
    cases[0].fields = a + b + c + "\r\n" + s + "\r\n\r\n";
    cases[1].fields = a + b + c + "\r\n\r\n" + s + "\r\n\r\n";
    // The status word counts as a field too: S, A and B fill a line and C falls on the next.
    cases[2].fields = "\r\n" + s + a + b + "\r\n" + c + "\r\n\r\n";
    for (const auto& k : cases) {
        // The channel numbers shift between cases, so entries of the previous case would otherwise
        // be printed as well.
        for (auto& ch : test_sat().chan)
            ch = tlm_channel{};
        test_sat().status = static_cast<int16_t>(k.status);
        int first = k.status == 0 ? 1 : 0;
        analog(first, "A", {1});
        analog(first + 1, "B", {2});
        analog(first + 2, "C", {3});
        status_word(k.status == 0 ? 0 : 3, "S", 0);
        // Snapshots are appended; without this the second case would also read the first one's
        // text.
        std::remove("spool.tlm");
        time_t from = std::time(nullptr);
        filesave();
        EXPECT_EQ(without_times(read_file(dir.file("spool.tlm")), from), dump_head() + k.fields)
            << k.what;
    }
}

TEST_F(Files, ValuesBeyondTheFieldShowTheMarker) {
    // With both other coefficients 0 the value is the constant whatever the raw sample. Raw 0
    // rather than -1 makes it count as received.
    analog(0, "Big", {0, 0}, 0, 0, 12345.6);
    analog(1, "Small", {0}, 0, 0, -12345.6);
    time_t from = std::time(nullptr);
    filesave();
    // Three fields fill the line, so its own break comes before the two that close a snapshot.
    EXPECT_EQ(without_times(read_file(dir.file("spool.tlm")), from),
              dump_head() + pad("Big", 16) + " >>>>>>>> " + pad("Big", 16) + " >>>>>>>> " +
                  pad("Small", 16) + " >>>>>>>> \r\n\r\n\r\n");
}

// A directory given with a trailing slash or backslash must give the same file as one without, and
// a relative one is taken from the current directory.
TEST_F(Files, DumpGoesToTheDataDirectory) {
    analog(0, "A", {1});
    std::string body = pad("A", 16) + "     1.00 \r\n\r\n";
    ASSERT_EQ(::mkdir(dir.file("data").c_str(), 0755), 0);
    struct {
        const char* drive;
        std::string dir;
        std::string file;
    } cases[] = {
        {"", "", dir.file("spool.tlm")},  // no SATDATA: the current directory
        {"", dir.file("data"), dir.file("data/spool.tlm")},
        {"", dir.file("data") + "/", dir.file("data/spool.tlm")},
        {"", dir.file("data") + "\\", dir.file("data/spool.tlm")},
        {"", "data", dir.file("data/spool.tlm")},
    };
    for (const auto& k : cases) {
        set_data_dir(k.drive, k.dir.c_str());
        // Four of the cases name the same file, and a leftover would both satisfy the existence
        // check and spoil the comparison.
        std::remove(k.file.c_str());
        time_t from = std::time(nullptr);
        filesave();
        ASSERT_TRUE(file_exists(k.file)) << k.dir;
        EXPECT_EQ(without_times(read_file(k.file), from), dump_head() + body) << k.dir;
    }
}

// A key's answer on the message line, as the screen would show it first.
void print_message_line()
{
    // Has to run in the same child as the call it follows, since the message is held in that
    // process. A null text prints as (none).
    const char* text = msg_line_text(0);
    std::printf("%s\n", text ? text : "(none)");
}

// Each failure keeps its message and adds the file and the reason on the next line;
// the message line says what was not written and why, or what was written where.
TEST_F(Files, DumpErrorsAreToldOnStandardError) {
    analog(0, "A", {1});
    // /dev/full opens normally and fails on writing with "No space left on device", which reaches
    // the write error path without filling a disk.
    ASSERT_EQ(::symlink("/dev/full", dir.file("spool.tlm").c_str()), 0);
    run_result full = run_in_child([] { filesave(); print_message_line(); });
    // A failed snapshot is reported but does not end the program: the child goes on to print its
    // message line and exits with 0.
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.err, "filesave: Error text file.  Disk probably full.\n"
                        "spool.tlm: No space left on device\n");
    EXPECT_EQ(full.out, "Snapshot not written: spool.tlm: No space left on device\n");

    // Here the open itself fails. The directory is not created on the way, as checked below.
    set_data_dir("", dir.file("missing").c_str());
    run_result missing = run_in_child([] { filesave(); print_message_line(); });
    EXPECT_EQ(missing.status, 0);
    const std::string path = dir.file("missing") + "/spool.tlm";
    EXPECT_EQ(missing.err, "filesave: Couldn't open dump file. Disk probably full.\n" + path +
                               ": No such file or directory\n");
    EXPECT_EQ(missing.out, "Snapshot not written: " + path + ": No such file or directory\n");
    EXPECT_FALSE(file_exists(dir.file("missing")));

    set_data_dir("", dir.path.c_str());
    // Removes the link, not the device, so that the next snapshot creates a regular file.
    ASSERT_EQ(::unlink(dir.file("spool.tlm").c_str()), 0);
    run_result good = run_in_child([] { filesave(); print_message_line(); });
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(good.out, "Snapshot appended to " + dir.file("spool.tlm") + "\n");
}

// Gaps in the channel and bit numbers show that undefined entries are left out. The samples are
// all -1, as the report gives definitions and not values.
TEST_F(Files, ReportListsAnalogChannelsAndStatusBits) {
    test_sat().satnum = 5;
    write_file("cfgspool", "earlier\r\n");
    // A zero square coefficient drops the N^2 term, while the constant stays with its sign even
    // when zero: -5 here, +0 for Temp.
    analog(0, "Battery V", {-1}, 0.02, 0, -5, "V");
    analog(3, "Temp", {-1}, 0.5, 0.0001, 0, "degC");
    // Name and units would take 33 characters, but the column holds 30, so the text is cut after
    // "milliwatts-r" and loses its closing parenthesis.
    analog(10, "Transmitter Powr", {-1}, 1, 0, 0, "milliwatts-rms");
    // Numbers appear with six significant digits, so 123456789 becomes 1.23457e+08.
    analog(11, "Bus current", {-1}, 1.25e-7, -3e9, 123456789, "A");
    status_word(64, "Status A", -1);
    // The report puts the text for 1 before the text for 0, the reverse of the arguments here.
    bit(0, "Beacon", "OFF", "ON");
    bit(13, "Charger", "IDLE", "CHARGING");
    write_report();
    std::string expected =
        "earlier\r\n"
        "Quill-5 TELEMETRY CHANNEL ALLOCATIONS\r\n"
        "From file orb5mon.\r\n"
        "ANALOG CHANNELS.\r\n\r\n"
        "Channel\t        Name                  \tEquation\r\n"
        "-------\t------------------------------\t--------\r\n"
        "   0   \t" + pad("Battery V (V)", 30) + "\t(N * 0.02)-5\r\n"
        "   3   \t" + pad("Temp (degC)", 30) + "\t(N^2 * 0.0001)+(N * 0.5)+0\r\n"
        "  10   \tTransmitter Powr (milliwatts-r\t(N * 1)+0\r\n"
        "  11   \t" + pad("Bus current (A)", 30) +
        "\t(N^2 * -3e+09)+(N * 1.25e-07)+1.23457e+08\r\n"
        "\r\nDIGITAL STATUS POINTS\r\n"
        "Bit  \tMeaning                  \t         1          \t         0          \r\n"
        "-----\t-------------------------\t--------------------\t--------------------\r\n"
        "  0  \t" + pad("Beacon", 25) + "\t" + pad("ON", 20) + "\t" + pad("OFF", 20) + "\r\n"
        " 13  \t" + pad("Charger", 25) + "\t" + pad("CHARGING", 20) + "\t" + pad("IDLE", 20) +
        "\r\n";
    EXPECT_EQ(read_file(dir.file("cfgspool")), expected);
}

// Opening and writing fail with different first lines on standard error, while the message line
// has the same form for both and differs only in the reason.
TEST_F(Files, ReportErrorsAreToldOnStandardError) {
    analog(0, "A", {1});
    ASSERT_EQ(::mkdir("cfgspool", 0755), 0);  // cannot be opened as a file
    run_result busy = run_in_child([] { write_report(); print_message_line(); });
    EXPECT_EQ(busy.status, 0);
    EXPECT_EQ(busy.err, "write_report: Couldn't open report file cfgspool.\ncfgspool: Is a directory\n");
    EXPECT_EQ(busy.out, "Channel report not written: cfgspool: Is a directory\n");
    ASSERT_EQ(::rmdir("cfgspool"), 0);

    // The name must be free again for the link, hence the rmdir before it; likewise the unlink
    // below lets the last run create a real file.
    ASSERT_EQ(::symlink("/dev/full", "cfgspool"), 0);
    run_result full = run_in_child([] { write_report(); print_message_line(); });
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.err, "write_report: Error writing report file cfgspool.\n"
                        "cfgspool: No space left on device\n");
    EXPECT_EQ(full.out, "Channel report not written: cfgspool: No space left on device\n");
    ASSERT_EQ(::unlink("cfgspool"), 0);

    run_result good = run_in_child([] { write_report(); print_message_line(); });
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(good.out, "Channel report appended to cfgspool\n");
}

}  // namespace
