// orbconv: the built program run on small archives in a fresh current directory; its
// whole standard output, exit status and whole output file are compared with the
// expected bytes. The version rule is checked on the function itself.
#include "converter/orbconv.h"
#include "support/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// ORB_BINARY_DIR has to be a macro that expands to a string literal, because the path is formed by
// joining adjacent literals.
const std::string ORBCONV = ORB_BINARY_DIR "/converter/orbconv";

// The T_ numbers go into archives and time lines, the D_ texts into expected summaries; change a
// pair together. The texts are in UTC, so a converter that printed local time would fail on a
// machine in another zone.
constexpr std::uint32_t T_MAY26 = 675266476;  // Sun May 26 14:01:16 1991 UTC
constexpr std::uint32_t T_JUN07 = 676283405;  // Fri Jun 07 08:30:05 1991 UTC
const std::string D_MAY26 = "Sun May 26 14:01:16 1991\n";
const std::string D_JUN07 = "Fri Jun 07 08:30:05 1991\n";

// Text with LF line ends turned into the DOS line ends of the listing.
std::string dos(std::string_view text)
{
    // The argument must hold bare LF ends: a text that already had CR LF would come out with two
    // CRs before its LF.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Low byte first, so 0x2003 becomes the bytes 03 20; bits above the sixteenth are dropped. The
// braced list builds a string of exactly two characters, so zero bytes are kept and le16(0) is two
// NULs, not an empty string.
std::string le16(unsigned v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// The low half goes first, which makes all four bytes little-endian: 675266476 is 0x283FBFAC and
// becomes AC BF 3F 28.
std::string le32(std::uint32_t v)
{
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// One archive record: length, time field and entry words.
std::string record(std::uint32_t time, std::initializer_list<unsigned> words)
{
    // The body is built first because the length in front of it must count the time field and the
    // entries, but not its own two bytes. Four words give 4 + 8 = 12, so such a record takes 14
    // bytes in the archive.
    std::string body = le32(time);
    for (unsigned w : words)
        body += le16(w);
    return le16(static_cast<unsigned>(body.size())) + body;
}

// The five lines expected at the top of a listing. The source is the input's name as the converter
// reduces it, without directory and in lower case, and cfg comes without its extension, which is
// added here.
std::string header(std::string_view source, std::string_view sat, std::string_view cfg)
{
    return dos("$H ASCII standard telemetry.\n$H Source file : " + std::string(source) +
               "\n$H Contains all channels.\n$I " + std::string(sat) + "\n$F " +
               std::string(cfg) + ".cfg\n");
}

// The end of the program's standard output, with plain LF ends unlike the listing. Pass start and
// end with their own line feed, as the D_ texts have it; the two time lines would otherwise run
// together.
std::string summary(int frames, const std::string& start = {}, const std::string& end = {})
{
    std::string text = "Frames     : " + std::to_string(frames) + "\n";
    // Without a counted frame there is no time to show, so the two time lines are left out and the
    // default arguments suffice.
    if (frames > 0)
        text += "Start time : " + start + "End time   : " + end;
    return text;
}

// Runs the built program with dir as its current directory, so relative names in args, and output
// names the program derives itself, land there. The program's path goes in front as argv[0].
run_result orbconv(const temp_dir& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{ORBCONV};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {}, {}, dir.path);
}

// The record of the system's own example: a time line, then 3, 256 / 4, 512 / 4, 768.
const std::string EXAMPLE = record(T_MAY26, {0x2003, 0x0100, 0x1200, 0x0300});
// Each entry word has its type in the top four bits and a 12-bit value below. 0x2003 sets channel
// 3 and writes the time line; 0x0100 gives 256 on channel 3 and moves on to 4; 0x1200 is type 1,
// 512 on channel 4 without moving on; 0x0300 gives 768, again on channel 4.
const std::string EXAMPLE_BODY = dos("$T 675266476\n3, 256\n4, 512\n4, 768\n");

TEST(orbconv, usage_without_arguments_or_with_too_many)
{
    // All the output after the version line, compared byte for byte, including the blank at the
    // end of the "extensions are" line.
    const std::string rest =
        "usage: orbconv <infile> [<outfile> [<config file>]\n"
        "Converts telemetry files archived by CORVID into CHARTA-compatable ASCII files.\n"
        "If no <outfile> is given, an output file name is created by changing the\n"
        "file name extension of the input file. The following extensions are \n"
        "recognized and converted :\n"
        "                           Quill-2   *.2tp -> *.2at (orb2mon.cfg)\n"
        "                           Quill-3   *.3tp -> *.3at (orb3mon.cfg)\n"
        "                           Quill-5   *.5tp -> *.5at (orb5mon.cfg)\n"
        "                           HERON-16  *.ktp -> *.kat (kite.cfg)\n"
        "                           HERON-18  *.ttp -> *.tat (tern.cfg)\n"
        "                           HERON-19  *.gtp -> *.gat (gull.cfg)\n"
        "Any other input extension will result in .at as the output extension.\n"
        "Exit status: 0 converted, 1 usage or illegal entry, 2 file not opened, "
        "32 write error.\n";
    // The two counts just outside the accepted range: one to three arguments start a conversion,
    // none or four give the usage text.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"a", "b", "c", "d"}}) {
        temp_dir dir;
        run_result r = orbconv(dir, args);
        EXPECT_EQ(r.status, 1);
        // The version is that of the build: six or more digits and an hour letter.
        std::size_t open = r.out.find('['), close = r.out.find("].\n");
        // These are assertions because the positions are used for cutting below: with npos, the
        // substr calls would throw or cut the wrong part.
        ASSERT_NE(open, std::string::npos);
        ASSERT_NE(close, std::string::npos);
        std::string version = r.out.substr(open + 1, close - open - 1);
        EXPECT_EQ(r.out.substr(0, open + 1), "orbconv.exe version [");
        // Ends the test before the size() - 1 and back() below, which have no sound meaning on an
        // empty string.
        ASSERT_GE(version.size(), 7u);
        // The first character that is not a digit must be the last one. A version of digits alone
        // gives npos and fails too.
        EXPECT_EQ(version.find_first_not_of("0123456789"), version.size() - 1) << version;
        // The 24 letters from a to x stand for the hours 0 to 23.
        EXPECT_GE(version.back(), 'a');
        EXPECT_LE(version.back(), 'x');
        EXPECT_EQ(r.out.substr(close), "].\n" + rest);
        EXPECT_EQ(r.err, "");
    }
}

TEST(orbconv, version_from_build_date_and_time)
{
    // The strings have the form of the compiler's __DATE__ and __TIME__, so fixed builds can be
    // tried. "May 26 1991" at 14:01:16 gives 91, 05 and 26, then the letter 14 places after a,
    // which is o. For 2026 the year part is 2026 - 1900 = 126.
    struct {
        const char* date;
        const char* time;
        const char* version;
    } cases[] = {
        {"May 26 1991", "14:01:16", "910526o"},
        {"Jan  1 1980", "00:00:00", "800101a"},  // day padded with a blank, as built
        {"Dec 31 1999", "23:59:59", "991231x"},
        {"Jun  7 2026", "09:30:00", "1260607j"},  // years from 2000 have three digits
        {"Foo 12 2026", "09:30:00", "?"},
        {"Ebr 12 2026", "09:30:00", "?"},  // month found only at a name's start
    };
    for (const auto& c : cases)
        EXPECT_EQ(conv_version(c.date, c.time), c.version) << c.date << " " << c.time;
}

// Output name and header lines from the input name, the output and configuration
// arguments; the input is written under its typed name in the current directory.
TEST(orbconv, names_from_the_extension_table)
{
    // The expected names follow these rules: a directory or drive part goes, the rest is put in
    // lower case, and the last dot after the directory part starts the extension. An output name
    // that is given stays as typed. A configuration name replaces the table's but leaves the
    // satellite alone, and is cut to eight characters: MyConfig9 becomes MyConfig.
    struct {
        std::string input;
        std::vector<std::string> more;  // outfile, configuration name
        std::string output;
        std::string source, sat, cfg;
    } cases[] = {
        {"c:\\data\\91052614.5TP", {}, "91052614.5at", "91052614.5tp", "Quill-5", "orb5mon"},
        {"91052614.dat", {}, "91052614.at", "91052614.dat", "unknown", "unknown"},
        {"91052614", {}, "91052614.at", "91052614", "unknown", "unknown"},
        {"91052614.tp", {}, "91052614.at", "91052614.tp", "unknown", "unknown"},
        {"A:PASS.KTP", {}, "pass.kat", "pass.ktp", "HERON-16", "kite"},
        {"d.5tp\\91052614", {}, "91052614.at", "91052614", "unknown", "unknown"},
        {"x.2tp.gtp", {}, "x.2tp.gat", "x.2tp.gtp", "HERON-19", "gull"},
        {"p.3tp", {"Listing.TXT"}, "Listing.TXT", "p.3tp", "Quill-3", "orb3mon"},
        {"p.ttp", {"out.at", "MyConfig9"}, "out.at", "p.ttp", "HERON-18", "MyConfig"},
        {"p.5tp", {"out.at", "short"}, "out.at", "p.5tp", "Quill-5", "short"},
        {"p.???", {}, "p.at", "p.???", "unknown", "unknown"},  // row 0 never matches
    };
    for (const auto& c : cases) {
        temp_dir dir;
        // Backslash and colon are ordinary characters in a Linux file name, so
        // "c:\data\91052614.5TP" is one file directly in dir. The program opens it by the typed
        // name and treats these characters as separators only when it forms the output name.
        write_file(dir.file(c.input), EXAMPLE);
        std::vector<std::string> args{c.input};
        args.insert(args.end(), c.more.begin(), c.more.end());
        run_result r = orbconv(dir, args);
        EXPECT_EQ(r.status, 0) << c.input;
        // The first line repeats the input name exactly as typed, while the listing's header below
        // carries the reduced one.
        EXPECT_EQ(r.out, "Input from: <" + c.input + ">\nOutput to : <" + c.output + ">\n" +
                             summary(1, D_MAY26, D_MAY26))
            << c.input;
        // Reading the output from dir also shows that the directory part of the input had no say
        // in where it went.
        EXPECT_EQ(read_file(dir.file(c.output)), header(c.source, c.sat, c.cfg) + EXAMPLE_BODY)
            << c.input;
    }
}

TEST(orbconv, input_in_a_subdirectory_gives_output_in_the_current_one)
{
    // The slash counts as a separator just like the backslash, and here the directory really
    // exists, so an output written beside the input would be possible and would be missed in dir.
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("Data").c_str(), 0755), 0);
    write_file(dir.file("Data/91052614.5TP"), EXAMPLE);
    run_result r = orbconv(dir, {"Data/91052614.5TP"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Input from: <Data/91052614.5TP>\nOutput to : <91052614.5at>\n" +
                         summary(1, D_MAY26, D_MAY26));
    EXPECT_EQ(read_file(dir.file("91052614.5at")),
              header("91052614.5tp", "Quill-5", "orb5mon") + EXAMPLE_BODY);
}

// Archives and what becomes of them: the listing's body, the summary and the status.
TEST(orbconv, records_to_listing)
{
    // 126 entry words: a set-channel word and 125 type-0 entries of value 0.
    std::string max_words = le16(CONV_MAX_RECORD) + le32(T_JUN07) + le16(0x2003) +
                            std::string(CONV_MAX_RECORD - 6, '\0');
    // The set-channel word starts at channel 3 and the 125 zero words count up from there, so the
    // last line is for channel 127. The record is exactly at the limit: 4 bytes of time and 126
    // words of 2 bytes make 256.
    std::string max_body = "$T 676283405\n";
    for (int ch = 3; ch < 3 + 125; ++ch)
        max_body += std::to_string(ch) + ", 0\n";

    // Channels from 4095 counted up past 10,000 by type-0 entries, whose values run
    // through the digit-count edges: the sample texts of every length.
    static constexpr unsigned edges[] = {0, 9, 10, 99, 100, 999, 1000, 4095};
    std::string high_channels, high_body = "$T 676283405\n";
    // 4095 is 0xFFF, the highest channel a set-channel entry can name in its 12 bits. Higher
    // channels are reached only by counting up.
    unsigned high_ch = 4095;
    // 48 records of 125 samples make 6000 lines, from channel 4095 to 10094, so the channel number
    // grows from four to five digits on the way.
    for (int k = 0; k < 48; ++k) {
        // Only the first record sets the channel; the others depend on its being carried over from
        // record to record. This is also why the expected body has a single time line.
        std::string words = k == 0 ? le16(0x2FFF) : "";
        for (int i = 0; i < 125; ++i, ++high_ch) {
            // Adding k shifts the order of the values by one from record to record, so the value
            // lengths do not stay tied to the same places in a record.
            unsigned v = edges[(k + i) % 8];
            words += le16(v);
            high_body += std::to_string(high_ch) + ", " + std::to_string(v) + "\n";
        }
        // The 4 is the time field. The first record comes to 4 + 252 = 256 bytes, the largest
        // accepted, and the others to 254.
        high_channels += le16(4 + static_cast<unsigned>(words.size())) + le32(T_JUN07) + words;
    }

    // The rows fix how far a bad archive is converted. A bad length or a record cut short ends the
    // run, and that record is neither counted nor listed: cut to 9 of its 10 bytes, it loses even
    // its complete first entry. An illegal entry also ends the run, but its record is counted and
    // the entries before it are listed, so "5, 9" appears and the summary says 2 frames.
    struct {
        const char* what;
        std::string archive;
        std::string body;  // LF line ends
        // An error message comes before the summary, which is still printed. A record of length 4,
        // with a time but no entries, ends the run without a message; a shorter length gives
        // "Frame too short".
        std::string out;   // after "Input from" and "Output to"
        // Only an illegal entry gives 1 here. A length that is too large or too small prints an
        // error, yet the status stays 0.
        int status;
    } cases[] = {
        {"one record", EXAMPLE, "$T 675266476\n3, 256\n4, 512\n4, 768\n",
         summary(1, D_MAY26, D_MAY26), 0},
        {"empty file", "", "", summary(0), 0},
        {"channel carried across records, from 0 at the start",
         record(T_MAY26, {0x0007, 0x2003, 0x0100, 0x1200, 0x0300}) +
             record(T_JUN07, {0x0001, 0x1002}),
         "0, 7\n$T 675266476\n3, 256\n4, 512\n4, 768\n5, 1\n6, 2\n",
         summary(2, D_MAY26, D_JUN07), 0},
        {"type 1 does not advance, a time line at every set-channel entry",
         record(T_JUN07, {0x2005, 0x1ABC, 0x0DEF, 0x0001, 0x207F, 0x0FFF, 0x2000}),
         "$T 676283405\n5, 2748\n5, 3567\n6, 1\n$T 676283405\n127, 4095\n$T 676283405\n",
         summary(1, D_JUN07, D_JUN07), 0},
        {"record of 256 bytes is accepted", max_words, max_body, summary(1, D_JUN07, D_JUN07),
         0},
        {"record of 257 bytes ends the conversion",
         EXAMPLE + le16(257) + le32(T_JUN07) + std::string(253, '\0') + EXAMPLE,
         "$T 675266476\n3, 256\n4, 512\n4, 768\n",
         "ERROR: Frame too large. Input file probably corrupted.\n" +
             summary(1, D_MAY26, D_MAY26),
         0},
        {"illegal entry 0x3000", EXAMPLE + record(T_JUN07, {0x0009, 0x3000, 0x0001}) + EXAMPLE,
         "$T 675266476\n3, 256\n4, 512\n4, 768\n5, 9\n",
         "ERROR: Illegal entry type in standard packet (0x3)\n" +
             summary(2, D_MAY26, D_JUN07),
         1},
        {"illegal entry 0xF123 first", record(T_JUN07, {0xF123, 0x0001}), "",
         "ERROR: Illegal entry type in standard packet (0xf)\n" +
             summary(1, D_JUN07, D_JUN07),
         1},
        {"record cut short in its entries", EXAMPLE + record(T_JUN07, {0x0001, 0x0002}).substr(0, 9),
         "$T 675266476\n3, 256\n4, 512\n4, 768\n", summary(1, D_MAY26, D_MAY26), 0},
        {"record cut short in its time field", EXAMPLE + le16(8) + "\x01\x02",
         "$T 675266476\n3, 256\n4, 512\n4, 768\n", summary(1, D_MAY26, D_MAY26), 0},
        {"record cut short in its length", EXAMPLE + "\x08",
         "$T 675266476\n3, 256\n4, 512\n4, 768\n", summary(1, D_MAY26, D_MAY26), 0},
        {"record without entries ends the conversion",
         EXAMPLE + record(T_JUN07, {}) + record(T_JUN07, {0x0001}),
         "$T 675266476\n3, 256\n4, 512\n4, 768\n", summary(1, D_MAY26, D_MAY26), 0},
        {"length below 4 ends the conversion", EXAMPLE + le16(2) + EXAMPLE,
         "$T 675266476\n3, 256\n4, 512\n4, 768\n",
         "ERROR: Frame too short. Input file probably corrupted.\n" +
             summary(1, D_MAY26, D_MAY26),
         0},
        {"length 0 at the start", le16(0) + EXAMPLE, "",
         "ERROR: Frame too short. Input file probably corrupted.\n" + summary(0), 0},
        {"odd length: the last byte is ignored, the next record follows it",
         le16(7) + le32(T_MAY26) + le16(0x2001) + "\x55" + record(T_JUN07, {0x0002}),
         "$T 675266476\n1, 2\n", summary(2, D_MAY26, D_JUN07), 0},
        {"times before 1980, a start time of 0 is taken from the next record",
         record(0, {0x0001}) + record(315532799, {0x0002}) + record(T_MAY26, {0x0003}),
         "0, 1\n1, 2\n2, 3\n", summary(3, "Mon Dec 31 23:59:59 1979\n", D_MAY26), 0},
        {"channels past 9999, values of one to four digits", high_channels, high_body,
         summary(48, D_JUN07, D_JUN07), 0},
        {"largest time", record(0xFFFFFFFF, {0x2000}), "$T 4294967295\n",
         summary(1, "Sun Feb 07 06:28:15 2106\n", "Sun Feb 07 06:28:15 2106\n"), 0},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        // The same input name for every row keeps the two name lines and the header constant, so
        // only the archive makes a difference.
        write_file(dir.file("91052614.5tp"), c.archive);
        run_result r = orbconv(dir, {"91052614.5tp"});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, "Input from: <91052614.5tp>\nOutput to : <91052614.5at>\n" + c.out)
            << c.what;
        // The listing is compared after failed conversions too: the header and what was converted
        // before the stop must be in the file, and for an empty archive the header alone.
        EXPECT_EQ(read_file(dir.file("91052614.5at")),
                  header("91052614.5tp", "Quill-5", "orb5mon") + dos(c.body))
            << c.what;
    }
}

// A listing many times the size of the write buffer comes out whole.
TEST(orbconv, long_archive_is_converted_whole)
{
    std::string archive, body;
    const int records = 20000;
    for (int k = 0; k < records; ++k) {
        // Four seconds a record puts the last one 19999 * 4 = 79996 s, or 22:13:16, after the
        // first, which gives the end time 12:14:32 on the next day.
        std::uint32_t time = T_MAY26 + 4 * static_cast<std::uint32_t>(k);
        // The channel is set anew in each record, so each gets a time line and the channels listed
        // run from k % 100 to k % 100 + 39.
        std::string words = le16(0x2000 | (k % 100));
        body += "$T " + std::to_string(time) + "\n";
        for (int i = 0; i < 40; ++i) {
            // The mask keeps the value within 12 bits. Without it k * 7 + i would reach the type
            // bits from 4096 on and turn samples into other entries.
            words += le16((k * 7 + i) & 0x0FFF);
            body += std::to_string(k % 100 + i) + ", " + std::to_string((k * 7 + i) & 0x0FFF) +
                    "\n";
        }
        archive += le16(4 + static_cast<unsigned>(words.size())) + le32(time) + words;
    }
    temp_dir dir;
    write_file(dir.file("long.5tp"), archive);
    run_result r = orbconv(dir, {"long.5tp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Input from: <long.5tp>\nOutput to : <long.5at>\n"
                     "Frames     : 20000\n"
                     "Start time : Sun May 26 14:01:16 1991\n"
                     "End time   : Mon May 27 12:14:32 1991\n");
    std::string listing = read_file(dir.file("long.5at"));
    // Guards the premise of the test: the listing must stay above 2 MiB, so that it cannot fit in
    // a small buffer if someone reduces the record count.
    EXPECT_GT(listing.size(), 2u << 20);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, megabytes of them, on
    // a failure.
    EXPECT_TRUE(listing == header("long.5tp", "Quill-5", "orb5mon") + dos(body));
}

TEST(orbconv, input_that_cannot_be_opened)
{
    temp_dir dir;
    // A directory needs its own case: on Linux, opening one for reading can succeed and only the
    // reading fails, yet the program must report it like a missing file.
    ASSERT_EQ(mkdir(dir.file("adir.5tp").c_str(), 0755), 0);
    for (const char* name : {"missing.5tp", "adir.5tp"}) {
        run_result r = orbconv(dir, {name});
        EXPECT_EQ(r.status, 2) << name;
        // The message stands alone: the "Input from" and "Output to" lines appear only once the
        // input is open.
        EXPECT_EQ(r.out, std::string("Couldn't open <") + name + ">\n");
    }
    // A failed input must not leave an empty listing behind.
    EXPECT_FALSE(file_exists(dir.file("missing.5at")));
    EXPECT_FALSE(file_exists(dir.file("adir.5at")));
}

TEST(orbconv, output_that_cannot_be_created)
{
    temp_dir dir;
    write_file(dir.file("p.5tp"), EXAMPLE);
    run_result r = orbconv(dir, {"p.5tp", "nodir/p.5at"});
    EXPECT_EQ(r.status, 2);
    // Here both name lines do come first, because the input was opened and only then was the
    // output tried.
    EXPECT_EQ(r.out, "Input from: <p.5tp>\nOutput to : <nodir/p.5at>\nCouldn't open <nodir/p.5at>\n");
}

// The output named, derived or linked to the input itself is refused, the input intact.
TEST(orbconv, output_that_is_the_input_is_refused)
{
    // An unknown extension becomes .at, so an input that already ends in .at gets its own name as
    // output. The other rows reach the same file by a path or a link, where comparing the names as
    // text would find a difference.
    struct {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"91052614.at"}, "91052614.at"},  // the derived name
        {{"91052614.AT"}, "91052614.at"},  // typed in capitals: another name, linked below
        {{"91052614.at", "./91052614.at"}, "./91052614.at"},
        {{"91052614.at", "link.at"}, "link.at"},  // a hard link: same inode, other name
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir.file("91052614.at"), EXAMPLE);
        // The link is made for every row, though only the last one names it. Two names for one
        // inode can be told to be the same file only by the file's identity.
        ASSERT_EQ(link(dir.file("91052614.at").c_str(), dir.file("link.at").c_str()), 0);
        // Typed in capitals, the input is another name; a link makes it the same file.
        if (c.args[0] == "91052614.AT") {
            ASSERT_EQ(link(dir.file("91052614.at").c_str(), dir.file("91052614.AT").c_str()), 0);
        }
        run_result r = orbconv(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.output;
        EXPECT_EQ(r.out, "Input from: <" + c.args[0] + ">\nOutput to : <" + c.output +
                             ">\nERROR: output file <" + c.output +
                             "> is the input file; nothing written.\n");
        // The refusal has to come before the output is opened for writing, since truncating it
        // would already have destroyed the input.
        EXPECT_EQ(read_file(dir.file("91052614.at")), EXAMPLE);
    }
}

TEST(orbconv, existing_output_is_truncated)
{
    temp_dir dir;
    write_file(dir.file("p.5tp"), EXAMPLE);
    // Far longer than the new listing, so any old content left behind it would show in the
    // comparison.
    write_file(dir.file("p.5at"), std::string(100000, 'x'));
    run_result r = orbconv(dir, {"p.5tp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("p.5at")), header("p.5tp", "Quill-5", "orb5mon") + EXAMPLE_BODY);
}

// Output on a full device: the error shows when the buffer is written, at the end for a
// short listing and during the run for a long one; an illegal entry keeps status 1.
TEST(orbconv, write_error_on_output)
{
    // Long enough that the output buffer has to be written during the run, so the error arises
    // before the last record is read.
    std::string long_archive;
    for (int k = 0; k < 10000; ++k)
        long_archive += record(T_MAY26, {0x2001, 0x0100, 0x0200, 0x0300, 0x0400, 0x0500,
                                         0x0600, 0x0700, 0x0800, 0x0900, 0x0A00});
    // A write error does not stop the reading: the long archive is still counted to 10000 frames,
    // and the error line follows the summary. With an illegal entry, status 1 wins over 32 and the
    // write error is not reported.
    struct {
        std::string archive;
        std::string out;
        int status;
    } cases[] = {
        {EXAMPLE, summary(1, D_MAY26, D_MAY26) + "ERROR: file error on output file.\n", 32},
        {long_archive, summary(10000, D_MAY26, D_MAY26) + "ERROR: file error on output file.\n",
         32},
        {EXAMPLE + record(T_JUN07, {0x4000}),
         "ERROR: Illegal entry type in standard packet (0x4)\n" + summary(2, D_MAY26, D_JUN07),
         1},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir.file("p.5tp"), c.archive);
        // /dev/full can be opened like any file but refuses writes with "no space left", so the
        // failure comes from writing and not from opening.
        run_result r = orbconv(dir, {"p.5tp", "/dev/full"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "Input from: <p.5tp>\nOutput to : </dev/full>\n" + c.out);
    }
}

// conv_main called a second time in one process converts its own file from its first
// byte: nothing of the earlier call (input read to its end or stopped at a corrupted
// length, a failed output) reaches the second listing or its status.
TEST(orbconv, second_call_in_one_process_starts_afresh)
{
    // Sets channel 7 and gives it the value 0x42, which is 66. Its time differs from that of the
    // first archive, so a start time left over from the first call would show in the second
    // summary.
    const std::string second = record(T_JUN07, {0x2007, 0x0042});
    struct {
        const char* what;
        std::string archive;  // of the first call
        std::string output;   // of the first call, in the directory unless absolute
        std::string out;      // the first call's messages after its two name lines
    } cases[] = {
        {"first read to its end", EXAMPLE, "a.5at", summary(1, D_MAY26, D_MAY26)},
        {"first stopped at a corrupted length", EXAMPLE + le16(300) + record(T_MAY26, {0x0001}),
         "a.5at",
         "ERROR: Frame too large. Input file probably corrupted.\n" +
             summary(1, D_MAY26, D_MAY26)},
        {"first could not write its output", EXAMPLE, "/dev/full",
         summary(1, D_MAY26, D_MAY26) + "ERROR: file error on output file.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        // The child is given no current directory of its own, unlike the program runs above, so
        // all names are made through dir.file and the output is named outright.
        const std::string a = dir.file("a.5tp"), b = dir.file("b.5tp"), b_out = dir.file("b.5at");
        const std::string a_out = c.output[0] == '/' ? c.output : dir.file(c.output);
        write_file(a, c.archive);
        write_file(b, second);
        run_result r = run_in_child([&] {
            // The strings are not const, so data() gives the writable char pointers that an argv
            // needs, and they live until both calls are done.
            std::vector<std::string> args[] = {{"orbconv", a, a_out}, {"orbconv", b, b_out}};
            for (auto& call : args) {
                // Laid out as for main: three arguments and a closing null pointer that the count
                // of 3 does not include.
                char* argv[] = {call[0].data(), call[1].data(), call[2].data(), nullptr};
                std::printf("status %d\n", conv_main(3, argv));
            }
        });
        // This is the exit status of the child itself; the results of the two conv_main calls are
        // in its output.
        EXPECT_EQ(r.status, 0);
        // The status lines stand between the messages of the two calls, so the order is checked as
        // well. The second status must be 0 even after a first call that returned 32.
        EXPECT_EQ(r.out, "Input from: <" + a + ">\nOutput to : <" + a_out + ">\n" + c.out +
                             "status " + (c.output == "/dev/full" ? "32" : "0") +
                             "\nInput from: <" + b + ">\nOutput to : <" + b_out + ">\n" +
                             summary(1, D_JUN07, D_JUN07) + "status 0\n");
        EXPECT_EQ(read_file(b_out),
                  header("b.5tp", "Quill-5", "orb5mon") + dos("$T 676283405\n7, 66\n"));
    }
}

}  // namespace
