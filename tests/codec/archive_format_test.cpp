// The archive record: the parser on a table of byte strings, and the three readers of
// archives (the monitor's playback, orbconv, orbexport) on the same malformed records,
// each with its own whole output.
#include "tests/support/test_sat.h"
#include "codec/archive_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "monitor/app/loops.h"
#include "monitor/core/settings.h"
#include "support/bytes.h"
#include "support/channels.h"
#include "support/run.h"
#include "tools/frames.h"

namespace {

using bytes = std::vector<uint8_t>;
using words = std::vector<uint16_t>;

// Builds a whole record for the tests: frame_packet lays the words behind the four time bytes, and
// frame_archive_record puts the length word in front. Two words thus give a length of 8 and a
// record of 10 bytes.
bytes rec(uint32_t time, words w) { return frame_archive_record(frame_packet(time, w)); }

// Pins the order of the parser's checks: a length outside the bounds is refused as soon as the
// length word is there, while a permitted length with missing bytes asks for more. The shortest
// length accepted is 4, a bare time field.
TEST(ArchiveParse, StatusLengthAndTime)
{
    const bytes good = rec(0x04030201, {0x2001, 0x0011});
    // The length bytes 0x14, 0x01 read as 0x0114 = 276, the longest packet ARC_RECORD_MAX lets
    // through; the case with 0x15 is one above it.
    const bytes max = concat({{0x14, 0x01}, bytes(276, 0)});
    struct {
        const char* name;
        bytes in;
        size_t max;
        arc_status status;
        // length is what the length word says, even for a refused record; size adds the two bytes
        // of the word itself. So 0xFFFF gives 0x10001, which must not wrap at 16 bits. With fewer
        // than two input bytes length stays 0 and size is 2, the bytes needed to go on.
        size_t length, size;
    } cases[] = {
        {"nothing", {}, ARC_RECORD_MAX, ARC_NEED_MORE, 0, 2},
        {"one length byte", {0x08}, ARC_RECORD_MAX, ARC_NEED_MORE, 0, 2},
        {"a whole record", good, ARC_RECORD_MAX, ARC_OK, 8, 10},
        {"a whole record and more", concat({good, {0xAA}}), ARC_RECORD_MAX, ARC_OK, 8, 10},
        {"cut inside the packet", bytes(good.begin(), good.end() - 1), ARC_RECORD_MAX, ARC_NEED_MORE, 8, 10},
        {"the length word alone", {0x08, 0x00}, ARC_RECORD_MAX, ARC_NEED_MORE, 8, 10},
        {"only a time field", rec(7, {}), ARC_RECORD_MAX, ARC_OK, 4, 6},
        {"length 0", {0x00, 0x00}, ARC_RECORD_MAX, ARC_TOO_SHORT, 0, 2},
        {"length 3, judged before its bytes", {0x03, 0x00}, ARC_RECORD_MAX, ARC_TOO_SHORT, 3, 5},
        {"the longest", max, ARC_RECORD_MAX, ARC_OK, 276, 278},
        {"one above, judged before its bytes", {0x15, 0x01}, ARC_RECORD_MAX, ARC_TOO_LONG, 277, 279},
        {"length 0xFFFF", {0xFF, 0xFF}, ARC_RECORD_MAX, ARC_TOO_LONG, 0xFFFF, 0x10001},
        {"above a caller's own bound", {0x01, 0x01}, 256, ARC_TOO_LONG, 257, 259},
        {"at a caller's own bound", concat({{0x00, 0x01}, bytes(256, 0)}), 256, ARC_OK, 256, 258},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arc_record r;
        EXPECT_EQ(arc_parse(c.in, r, c.max), c.status);
        EXPECT_EQ(r.length, c.length);
        EXPECT_EQ(r.size, c.size);
        if (c.status == ARC_OK) {
            // The packet must be a view into the caller's bytes just behind the length word, not a
            // copy, so the input has to outlive the record.
            EXPECT_EQ(r.packet.data(), c.in.data() + 2);
            EXPECT_EQ(r.packet.size(), c.length);
        }
    }
    // Parsed again without a bound, to cover the default argument. The four time bytes all differ,
    // so any disagreement with frame_packet about their order shows.
    arc_record r;
    ASSERT_EQ(arc_parse(good, r), ARC_OK);
    EXPECT_EQ(r.time, 0x04030201u);
}

// The encoder writes what the parser reads back: the length word little-endian, the
// packet after it; a buffer too small is left as it was.
TEST(ArchiveEncode, ParsesBackAndRefusesAShortBuffer)
{
    // The shortest packet the parser takes, an odd length, and 0x1FF = 511, which needs both bytes
    // of the length word (0xFF, 0x01).
    for (size_t len : {size_t{4}, size_t{5}, size_t{0x1FF}}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> packet(len);
        for (size_t i = 0; i < len; i++)
            packet[i] = static_cast<uint8_t>(i * 37 + 1);
        // One byte more than the record needs: the last must still be 0xAA afterwards, which shows
        // that nothing is written past len + 2.
        std::vector<uint8_t> out(len + 3, 0xAA);
        ASSERT_EQ(arc_encode(packet, out), len + 2);
        EXPECT_EQ(out[0], len & 0xFF);
        EXPECT_EQ(out[1], len >> 8);
        EXPECT_EQ(out.back(), 0xAA);
        arc_record rec;
        // The span leaves out the spare byte, and the bound is raised to 0xFFFF because 511 is
        // above ARC_RECORD_MAX and would give ARC_TOO_LONG.
        ASSERT_EQ(arc_parse(std::span<const uint8_t>(out.data(), len + 2), rec, 0xFFFF), ARC_OK);
        EXPECT_EQ(std::vector<uint8_t>(rec.packet.begin(), rec.packet.end()), packet);
        // One byte short of the len + 2 required; the result 0 means nothing was encoded, not even
        // the length word.
        std::vector<uint8_t> small(len + 1, 0x55);
        EXPECT_EQ(arc_encode(packet, small), 0U);
        EXPECT_EQ(small, std::vector<uint8_t>(len + 1, 0x55));
    }
}

// The type is the top four bits of a word, and 0 to 2 are legal. The result is an offset in the
// packet, counted with the time field: in the type 3 case one good word follows the 4 time bytes,
// so 4 + 2 = 6. With no illegal word it is the packet's size, hence 7 where an odd byte is left
// over.
TEST(ArchiveParse, EntryTypes)
{
    struct {
        const char* name;
        bytes packet;
        size_t first_illegal;
    } cases[] = {
        {"time only", {1, 2, 3, 4}, 4},
        {"types 0, 1 and 2", frame_packet(1, words{0x0FFF, 0x1000, 0x2FFF}), 10},
        {"type 3 after a good word", frame_packet(1, words{0x0001, 0x3000}), 6},
        {"type 15 first", frame_packet(1, words{0xF123, 0x0001}), 4},
        {"an odd last byte is no word", {1, 2, 3, 4, 0x01, 0x00, 0xFF}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(arc_first_illegal(c.packet), c.first_illegal);
    }
    EXPECT_EQ(arc_entry_type(0x2040), ARC_ENTRY_SET_CHANNEL);
    EXPECT_TRUE(arc_entry_legal(2));
    EXPECT_FALSE(arc_entry_legal(3));
}

// The sample channels keep their values here; play() takes -1 as the mark of a channel that got no
// sample.
int16_t store[10];

// The monitor's playback: the channels that got a sample and the last packet time.
std::string play(const bytes& file)
{
    temp_dir dir;
    write_file(dir.file("in.5tp"), std::string(file.begin(), file.end()));
    // The playback changes global monitor state, so its results are printed inside the child and
    // come back as text.
    run_result r = run_in_child([&] {
        define_sample_channels(store);
        play_archive(test_sat(), std::fopen(dir.file("in.5tp").c_str(), "rb"), 0);
        std::printf("shown");
        for (int c = 0; c < 10; c++)
            if (store[c] != -1)
                std::printf(" %d=%d", c, store[c]);
        std::printf("; time %d\n", mon.last_packet_time);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// orbconv: its messages after the "Output to" line, the body of the listing after its
// five header lines, and the exit status.
std::string conv(const bytes& file)
{
    temp_dir dir;
    write_file(dir.file("in.5tp"), std::string(file.begin(), file.end()));
    // Running in the temporary directory with a relative name keeps that directory's changing path
    // out of the expected messages.
    run_result r = run_program({ORB_BINARY_DIR "/converter/orbconv", "in.5tp"}, {}, {}, dir.path);
    // 21 is the length of the searched line with its newline, so the text kept begins right after
    // it.
    std::string out = r.out.substr(r.out.find("Output to : <in.5at>\n") + 21);
    std::string listing = read_file(dir.file("in.5at"));
    // Each turn removes one line. Without a newline find gives npos, npos + 1 is 0, and nothing is
    // erased.
    for (int i = 0; i < 5; i++)
        listing.erase(0, listing.find('\n') + 1);
    return out + listing + "status " + std::to_string(r.status) + "\n";
}

// orbexport: raw counts as CSV, its own lines on the error stream (not those of the
// configuration reader) and the exit status.
std::string expo(const bytes& file)
{
    temp_dir dir;
    write_file(dir.file("in.5tp"), std::string(file.begin(), file.end()));
    run_result r = run_program({ORB_BINARY_DIR "/exporter/orbexport", "--raw", "--channels", "1-3",
                                "--config", ORB_SOURCE_DIR "/tests/fixtures/orbexport/sample.cfg",
                                "in.5tp"},
                               {}, {}, dir.path);
    std::string own;
    // Copies each message from its prefix through its newline, then searches on from that newline;
    // lines without the prefix are passed over.
    for (size_t at = 0; (at = r.err.find("orbexport: ", at)) != std::string::npos; at = r.err.find('\n', at))
        own += r.err.substr(at, r.err.find('\n', at) + 1 - at);
    return r.out + own + "status " + std::to_string(r.status) + "\n";
}

// The readers differ on purpose in these expectations. After the 3-byte record the playback goes
// on to the next one, while orbconv and orbexport stop there. A cut record ends the playback and
// orbconv quietly, but orbexport reports it with status 3.
TEST(ArchiveReaders, MalformedRecordsInEachReader)
{
    const uint32_t t1 = 1798000000, t2 = 1798000010;
    // Word 0x2001 selects channel 1 and 0x0011 is its sample, 17. The record is 10 bytes long, so
    // whatever follows it starts at byte 10, the offset in orbexport's messages.
    const bytes r1 = rec(t1, {0x2001, 0x0011});
    const bytes r2 = rec(t2, {0x2002, 0x0022});
    // 0x0104 = 260 is 8 packet bytes plus 252 of filler. The length is within ARC_RECORD_MAX, yet
    // orbconv finds it too large. The filler reads as words of type 15: the playback skips them,
    // and orbexport names the first at 10 + 2 + 8 = byte 20.
    const bytes long_ok = concat({{0x04, 0x01}, frame_packet(t2, words{0x2003, 0x0033}), bytes(252, 0xFF)});
    // 0x0115 = 277 is 8 + 269, one above the longest length; here the playback stops too and never
    // reaches r2.
    const bytes too_long = concat({{0x15, 0x01}, frame_packet(t2, words{0x2003, 0x0033}), bytes(269, 0xFF)});
    const std::string head = "time,channel,name,raw,value,units,limit\r\n";
    const std::string csv1 = "2026-12-23T04:26:40Z,1,Temp,17,17,degC,ok\r\n";
    const std::string csv2 = "2026-12-23T04:26:50Z,2,Current,34,34,mA,ok\r\n";
    struct {
        const char* name;
        bytes file;
        std::string play, conv, expo;
    } cases[] = {
        {"two good records", concat({r1, r2}), "shown 1=17 2=34; time 1798000010\n",
         "Frames     : 2\nStart time : Wed Dec 23 04:26:40 2026\nEnd time   : Wed Dec 23 04:26:50 2026\n"
         "$T 1798000000\r\n1, 17\r\n$T 1798000010\r\n2, 34\r\nstatus 0\n",
         head + csv1 + csv2 + "status 0\n"},
        {"a lone length byte at the end", concat({r1, {0x08}}), "shown 1=17; time 1798000000\n",
         "Frames     : 1\nStart time : Wed Dec 23 04:26:40 2026\nEnd time   : Wed Dec 23 04:26:40 2026\n"
         "$T 1798000000\r\n1, 17\r\nstatus 0\n",
         head + csv1 + "orbexport: in.5tp: byte 10: record cut short\nstatus 3\n"},
        {"the last record cut short", concat({r1, bytes(r2.begin(), r2.end() - 1)}),
         "shown 1=17; time 1798000000\n",
         "Frames     : 1\nStart time : Wed Dec 23 04:26:40 2026\nEnd time   : Wed Dec 23 04:26:40 2026\n"
         "$T 1798000000\r\n1, 17\r\nstatus 0\n",
         head + csv1 + "orbexport: in.5tp: byte 10: record cut short\nstatus 3\n"},
        {"a record of 3 bytes", concat({r1, {0x03, 0x00, 1, 2, 3}, r2}), "shown 1=17 2=34; time 1798000010\n",
         "ERROR: Frame too short. Input file probably corrupted.\nFrames     : 1\n"
         "Start time : Wed Dec 23 04:26:40 2026\nEnd time   : Wed Dec 23 04:26:40 2026\n"
         "$T 1798000000\r\n1, 17\r\nstatus 0\n",
         head + csv1 + "orbexport: in.5tp: byte 10: record length 3 corrupted\nstatus 3\n"},
        {"a record of 260 bytes", concat({r1, long_ok, r2}), "shown 1=17 2=34 3=51; time 1798000010\n",
         "ERROR: Frame too large. Input file probably corrupted.\nFrames     : 1\n"
         "Start time : Wed Dec 23 04:26:40 2026\nEnd time   : Wed Dec 23 04:26:40 2026\n"
         "$T 1798000000\r\n1, 17\r\nstatus 0\n",
         head + csv1 + "orbexport: in.5tp: byte 20: illegal entry type in record (0xf)\nstatus 3\n"},
        {"a record of 277 bytes", concat({r1, too_long, r2}), "shown 1=17; time 1798000000\n",
         "ERROR: Frame too large. Input file probably corrupted.\nFrames     : 1\n"
         "Start time : Wed Dec 23 04:26:40 2026\nEnd time   : Wed Dec 23 04:26:40 2026\n"
         "$T 1798000000\r\n1, 17\r\nstatus 0\n",
         head + csv1 + "orbexport: in.5tp: byte 10: record length 277 corrupted\nstatus 3\n"},
        {"an illegal entry type", concat({r1, rec(t2, {0x2002, 0x0022, 0x3000, 0x0023}), r2}),
         "shown 1=17 2=34 3=35; time 1798000010\n",
         "ERROR: Illegal entry type in standard packet (0x3)\nFrames     : 2\n"
         "Start time : Wed Dec 23 04:26:40 2026\nEnd time   : Wed Dec 23 04:26:50 2026\n"
         "$T 1798000000\r\n1, 17\r\n$T 1798000010\r\n2, 34\r\nstatus 1\n",
         head + csv1 + "orbexport: in.5tp: byte 20: illegal entry type in record (0x3)\nstatus 3\n"},
        {"a record of only a time field", concat({r1, rec(t2, {}), r2}), "shown 1=17 2=34; time 1798000010\n",
         "Frames     : 1\nStart time : Wed Dec 23 04:26:40 2026\nEnd time   : Wed Dec 23 04:26:40 2026\n"
         "$T 1798000000\r\n1, 17\r\nstatus 0\n",
         head + csv1 + csv2 + "status 0\n"},
    };
    // In the illegal entry case the playback skips 0x3000 and puts the next sample, 35, in channel
    // 3, since a sample moves the selection on by one. orbconv has already listed channel 2 when
    // it stops, whereas orbexport writes no row of that record.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(play(c.file), c.play);
        EXPECT_EQ(conv(c.file), c.conv);
        EXPECT_EQ(expo(c.file), c.expo);
    }
}

}  // namespace
