// The KISS de-framer, AX.25 addresses, header checks and counters, the packet check,
// and the way a good frame's packet goes on to the archive and the decoder.
#include "tests/support/test_sat.h"
#include "monitor/links/kiss.h"

#include "monitor/app/loops.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "monitor/core/stats.h"
#include "sat/sat_profile.h"
#include "monitor/packets/packets.h"
#include "support/bytes.h"
#include "support/channels.h"
#include "support/run.h"
#include "tools/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Every frame the de-framer returns for input, up to the end marker.
std::vector<bytes> deframe_all(const bytes& input)
{
    // vec_next hands the input over from src, and the end of the input shows as a frame holding
    // the single byte 0xEE, so no case may expect such a frame among its own.
    vec_source src{&input};
    kiss_deframer df;
    std::vector<bytes> frames;
    uint8_t buf[FRAME_BUF_SIZE];
    // The bound ends the loop even if the marker frame never comes. An input may therefore give at
    // most 49 frames ahead of the marker.
    for (int i = 0; i < 50; i++) {
        int16_t len = -1;
        kiss_deframe(df, vec_next, &src, len, buf);
        bytes f(buf, buf + len);
        if (f == bytes{0xEE})
            break;
        frames.push_back(f);
    }
    return frames;
}

// The same through kiss_deframe_span, the input cut into pieces of `piece` bytes (0:
// one span for all of it), then the end marker as its own span.
std::vector<bytes> deframe_spans(const bytes& input, size_t piece)
{
    kiss_deframer df;
    std::vector<bytes> frames;
    uint8_t buf[FRAME_BUF_SIZE];
    // The FEND before the marker closes a frame the input may have left open. Without it 0xEE
    // would join that frame's data and the marker would go unseen.
    bytes all = concat({input, {0xC0, 0xEE, 0xC0, 0xEE, 0xC0}});
    size_t at = 0;
    while (at < all.size()) {
        // No piece runs past the input into the marker: 7 bytes with piece 3 go as 0-3, 3-6 and
        // 6-7, then the marker's 5 bytes follow in a span of their own. With piece 0 the marker
        // travels in the same span as the input.
        const size_t end =
            piece == 0 || at >= input.size() ? all.size() : std::min(input.size(), at + piece);
        std::span<const uint8_t> left(all.data() + at, end - at);
        at = end;
        while (!left.empty()) {
            int16_t len = -1;
            // One call stops after the frame it completes and returns the bytes it used, so the
            // rest of the span is passed in again. A negative len means the span ended with no
            // frame completed; its beginning is then kept in df and buf, which is why both outlive
            // the spans. A len of 0 is a real, empty frame.
            left = left.subspan(kiss_deframe_span(df, left, len, buf));
            if (len < 0)
                break;
            bytes f(buf, buf + len);
            if (f == bytes{0xEE})
                return frames;
            frames.push_back(f);
        }
    }
    return frames;
}

struct deframe_case {
    const char* name;
    bytes input;
    std::vector<bytes> frames;
    // How many of the expected frames reach KISS_MAX_FRAME: a frame of 275 bytes counts, one of
    // 274 does not.
    int long_count;
    int bad_escapes;  // frames the de-framer dropped for a FEND after FESC
};

TEST(KissDeframe, EdgeCases)
{
    // The three runs lie above the bound, exactly on it and one byte below it, with no byte in
    // them that needs escaping, so the stored length equals the run's.
    bytes run300(300, 0x11), run275(275, 0x11), run274(274, 0x22);
    // A telemetry frame with both special bytes escaped in it, and what the de-framer
    // stores of it (the command byte, then the AX.25 frame).
    const bytes ax25 = frame_tlm(frame_packet(1797800700, std::vector<uint16_t>{0x2000, 0x0C0, 0xDB}));
    const bytes good = frame_kiss(ax25);
    const bytes seen = concat({{0x00}, ax25});
    // Traced through the escape row: DB DC gives C0, DB DD gives DB, DB 41 gives nothing and uses
    // up the 41, and 42 is plain data, which leaves C0 DB 42. The last number is 1 where DB C0
    // falls after a FEND has opened a frame. Ahead of the first FEND there is no frame to drop, so
    // the same two bytes count 0 there. In both places that C0 still opens the next frame.
    const deframe_case cases[] = {
        {"command-mode echo before the first FEND is ignored",
         concat({{'c', 'm', 'd', ':', '\r', 0xDB, 0xDC}, {0xC0, 0x01, 0x02, 0xC0}}), {{0x01, 0x02}}, 0, 0},
        {"repeated FENDs give no empty frame", {0xC0, 0xC0, 0xC0, 0x00, 0x41, 0xC0}, {{0x00, 0x41}}, 0, 0},
        {"escapes: DB DC, DB DD, DB 41", {0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0x41, 0x42, 0xC0},
         {{0xC0, 0xDB, 0x42}}, 0, 0},
        {"DB DB: the second is used up, the FEND after it closes the frame",
         {0xC0, 0x41, 0xDB, 0xDB, 0xC0, 0x42, 0xC0}, {{0x41}, {0x42}}, 0, 0},
        {"only a dropped escape: an empty frame", {0xC0, 0xDB, 0x41, 0xC0}, {{}}, 0, 0},
        {"DB C0 before the first FEND: the good frame it opens is whole",
         concat({{0x55, 0xDB}, good}), {seen}, 0, 0},
        {"DB C0 between frames: the noise is dropped, the good frame after it is whole",
         concat({{0xC0, 'A', 0xC0, 0x37, 0xDB}, good}), {{'A'}, seen}, 0, 1},
        {"DB C0 alone after a FEND is a frame dropped", concat({{0xC0, 0xDB}, good}), {seen}, 0, 1},
        {"DB C0 inside a frame drops it; the next one is whole",
         concat({{0xC0, 'A', 'B', 0xDB, 0xC0, 'C', 'D', 0xC0}, good}), {{'C', 'D'}, seen}, 0, 1},
        {"DB C0 C0: repeated FENDs after it are skipped", {0xC0, 'A', 0xDB, 0xC0, 0xC0, 'B', 0xC0},
         {{'B'}}, 0, 1},
        {"a closing FEND opens the next frame: A, B and D",
         {0xC0, 'A', 0xC0, 'B', 0xC0, 0xC0, 'D', 0xC0}, {{'A'}, {'B'}, {'D'}}, 0, 0},
        {"single FENDs only", {0xC0, 'A', 0xC0, 'B', 0xC0, 'C', 0xC0}, {{'A'}, {'B'}, {'C'}}, 0, 0},
        {"after a short frame the next one is whole", {0xC0, 0x01, 0x02, 0xC0, 'G', 'H', 0xC0},
         {{0x01, 0x02}, {'G', 'H'}}, 0, 0},
        {"274 bytes are no long frame", concat({{0xC0}, run274, {0xC0}}), {run274}, 0, 0},
        {"274 bytes and DB C0: dropped, not cut", concat({{0xC0}, run274, {0xDB, 0xC0, 0x55, 0xC0}}),
         {{0x55}}, 0, 1},
        {"275 bytes reach the bound; repeated FENDs after it are skipped",
         concat({{0xC0}, run275, {0xC0, 0xC0, 0x55, 0xC0}}), {run275, {0x55}}, 1, 0},
        {"a longer frame is cut at 275; its rest is skipped",
         concat({{0xC0}, run300, {0xC0, 0x55, 0xC0}}), {run275, {0x55}}, 1, 0},
        {"a single FEND after 275 bytes closes the frame and opens the next",
         concat({{0xC0}, run275, {0xC0, 0x55, 0xC0, 0x66, 0xC0}}), {run275, {0x55}, {0x66}}, 1, 0},
    };
    for (const deframe_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A frame cut at the bound is told by its length, which the receive path counts
        // as too long.
        auto cut = [](const std::vector<bytes>& frames) {
            // The comparison includes equality because a frame cut from 300 bytes and one of
            // exactly 275 come out with the same length and cannot be told apart here.
            return std::count_if(frames.begin(), frames.end(),
                                 [](const bytes& f) { return f.size() >= KISS_MAX_FRAME; });
        };
        // A frame dropped for its escape is counted as a frame and as its reject.
        auto dropped = [&c] {
            // Both counters must equal the number of drops, so the de-framer may not count the
            // frames it returns: the row giving A, B and D expects kiss_frames to be 0. The reset
            // lets the next pass over the same input start from zero.
            EXPECT_EQ(stats.rejects[REJECT_ESCAPE], static_cast<uint64_t>(c.bad_escapes));
            EXPECT_EQ(stats.kiss_frames, static_cast<uint64_t>(c.bad_escapes));
            stats_reset();
        };
        // stats is shared by the whole program, so counts left by an earlier test would otherwise
        // spoil the first comparison.
        stats_reset();
        std::vector<bytes> whole = deframe_all(c.input);
        EXPECT_EQ(whole, c.frames);
        EXPECT_EQ(cut(whole), c.long_count);
        dropped();
        // Fed in spans, whole or cut anywhere (inside escapes and runs of FENDs too),
        // the de-framer gives the same frames.
        for (size_t piece : {0, 1, 2, 3, 7, 64}) {
            // Piece 1 separates every FESC from the byte after it and every FEND from its
            // neighbour, so all of the de-framer's state has to survive between calls. A piece
            // longer than the input leaves the input whole but still puts the marker in a separate
            // span.
            SCOPED_TRACE(piece);
            EXPECT_EQ(deframe_spans(c.input, piece), c.frames);
            dropped();
        }
    }
}

// Two de-framers fed by turns, each a span at a time, each with its own buffer: each
// keeps its own place inside a frame cut by the other's turn, an escape included.
TEST(KissDeframe, TwoSideBySide)
{
    // In steps of two bytes the cuts fall on the delicate places: a is split between DB and DC,
    // and b between DB and DD and again between its two adjacent FENDs. Changing the length of
    // either input ahead of these points moves the cuts away from them.
    const bytes a = {0xC0, 'A', '1', 0xDB, 0xDC, 'A', '2', 0xC0, 'A', '3', 0xC0};
    const bytes b = {0x55, 0xC0, 'B', 0xDB, 0xDD, 'B', '1', 0xC0, 0xC0, 'B', '2', 0xC0};
    kiss_deframer da, db;
    uint8_t buf_a[FRAME_BUF_SIZE], buf_b[FRAME_BUF_SIZE];
    std::vector<bytes> got_a, got_b;
    auto feed = [](kiss_deframer& df, uint8_t* buf, std::span<const uint8_t> left,
                   std::vector<bytes>& out) {
        // A span may complete a frame and begin another, so the loop runs until the span is used
        // up and collects whatever was completed on the way. The unfinished remainder stays in df
        // and buf for this side's next turn.
        while (!left.empty()) {
            int16_t len = -1;
            left = left.subspan(kiss_deframe_span(df, left, len, buf));
            if (len >= 0)
                out.emplace_back(buf, buf + len);
        }
    };
    // a has 11 bytes and b has 12, so a's last span is a single byte.
    for (size_t at = 0; at < std::max(a.size(), b.size()); at += 2) {
        if (at < a.size())
            feed(da, buf_a, std::span<const uint8_t>(a).subspan(at, std::min<size_t>(2, a.size() - at)), got_a);
        if (at < b.size())
            feed(db, buf_b, std::span<const uint8_t>(b).subspan(at, std::min<size_t>(2, b.size() - at)), got_b);
    }
    // The 0x55 that opens b is missing from the results because it stands ahead of b's first FEND.
    EXPECT_EQ(got_a, (std::vector<bytes>{{'A', '1', 0xC0, 'A', '2'}, {'A', '3'}}));
    EXPECT_EQ(got_b, (std::vector<bytes>{{'B', 0xDB, 'B', '1'}, {'B', '2'}}));
}

TEST(Ax25Addr, Text)
{
    struct {
        // Six characters, each shifted left by one bit, then a byte with the SSID in bits 4-1. In
        // the last row 0xE1 | 3 << 1 is 0xE7, whose bits 4-1 read 3 whatever the bits around them
        // hold.
        std::array<uint8_t, 7> field;
        const char* text;
    } cases[] = {
        {frame_addr("      ", 0), "BLANK"},
        {frame_addr("", 9), "BLANK"},  // the SSID of a blank call is not looked at
        {frame_addr("N0CALL", 0), "N0CALL"},
        {frame_addr("N0CALL", 7), "N0CALL-7"},
        {frame_addr("TLM", 0), "TLM"},
        {frame_addr("TLM", 1), "TLM-1"},
        {frame_addr("QUILL5", 11), "QUILL5-11"},
        {frame_addr("QUILL5", 15), "QUILL5-15"},
        {frame_addr("AB1C", 0), "AB1C"},      // four characters lose two trailing blanks
        {frame_addr("A B", 0), "AB"},         // blanks drop wherever they stand
        {{'T' << 1 | 1, 'L' << 1 | 1, 'M' << 1 | 1, 0x41, 0x41, 0x41, 0x01}, "TLM"},  // bit 0 ignored
        {{'T' << 1, 'L' << 1, 'M' << 1, 0x40, 0x40, 0x40, 0xE1 | 3 << 1}, "TLM-3"},  // bits 7-5, 0 of byte 6
    };
    for (const auto& c : cases) {
        char text[AX25_ADDR_TEXT];
        // With the buffer full of 'x', the comparison can succeed only if ax25_addr_text writes
        // its own terminator; a zero left over on the stack cannot stand in for it.
        std::memset(text, 'x', sizeof text);
        ax25_addr_text(c.field.data(), text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(Ax25Header, ChecksAndReasons)
{
    bytes pkt = frame_packet(675266476, std::vector<uint16_t>{0x2005, 0x0123, 0x0456});
    bytes good = frame_tlm(pkt);
    bytes repeater = good;
    auto digi = frame_addr("RELAY", 1);
    // Offset 14 is just behind the two 7-byte addresses. The inserted address pushes the control
    // and protocol bytes back by seven, so address characters stand where those two are expected.
    repeater.insert(repeater.begin() + 14, digi.begin(), digi.end());
    bytes lower = frame_ax25("tlm", 0, "QUILL5", 11, 0x03, 0xF0, pkt);
    // Addresses whose bytes are not the usual form but whose texts are TLM and QUILL5-11.
    bytes inner_blank = good;
    // The six characters replace the call and leave the SSID byte after them alone. The check
    // bytes need no renewal, since they cover the packet and not the header.
    const uint8_t t_lm[6] = {'T' << 1, ' ' << 1, 'L' << 1, 'M' << 1, ' ' << 1, ' ' << 1};
    std::copy(std::begin(t_lm), std::end(t_lm), inner_blank.begin());
    bytes spare_bits = good;
    // Bytes 6 and 13 are the SSID bytes. The mask 0xE1 keeps clear of bits 4-1, so the SSIDs 0 and
    // 11 stay as they were.
    for (int i = 0; i < 14; i++)
        spare_bits[static_cast<size_t>(i)] |= i == 6 || i == 13 ? 0xE1 : 0x01;
    bytes tlmn = good;
    // Byte 5 is the sixth character of the destination. With the blanks dropped the call reads
    // TLMN, which shows that the comparison does not stop after the three letters that match.
    tlmn[5] = 'N' << 1;
    // The rows mark the borders of what is accepted. Control 0x03 passes with or without the poll
    // bit 0x10, while 0x23 does not. The smallest good frame has 18 bytes, 16 of header and 2 of
    // check, and as the check over no packet bytes is 0, only 00 00 fits there.
    struct {
        const char* name;
        bytes frame;
        int ok;
        int reject;  // the reason ax25_header_check gives (AX25_HEADER_GOOD: none)
    } cases[] = {
        {"telemetry frame", good, 1, -1},
        {"UI with the poll bit", frame_ax25("TLM", 0, "QUILL5", 11, 0x13, 0xF0, pkt), 1, -1},
        {"destination TLM-1", frame_ax25("TLM", 1, "QUILL5", 11, 0x03, 0xF0, pkt), 0, REJECT_FOREIGN},
        {"destination tlm", lower, 0, REJECT_FOREIGN},
        {"destination T LM: a blank inside the call drops", inner_blank, 1, -1},
        {"bits the texts leave out set in both addresses", spare_bits, 1, -1},
        {"destination TLM  N", tlmn, 0, REJECT_FOREIGN},
        {"source QUILL5-10", frame_ax25("TLM", 0, "QUILL5", 10, 0x03, 0xF0, pkt), 0, REJECT_FOREIGN},
        {"source N0CALL", frame_ax25("TLM", 0, "N0CALL", 0, 0x03, 0xF0, pkt), 0, REJECT_FOREIGN},
        {"an I frame", frame_ax25("TLM", 0, "QUILL5", 11, 0x00, 0xF0, pkt), 0, REJECT_FOREIGN},
        {"control 0x23", frame_ax25("TLM", 0, "QUILL5", 11, 0x23, 0xF0, pkt), 0, REJECT_FOREIGN},
        {"a repeater address", repeater, 0, REJECT_FOREIGN},
        {"protocol id 0xCF", frame_ax25("TLM", 0, "QUILL5", 11, 0x03, 0xCF, pkt), 0, REJECT_FOREIGN},
        {"bad id and a wrong source", frame_ax25("TLM", 0, "X", 0, 0x03, 0xCF, pkt), 0, REJECT_FOREIGN},
        {"17 bytes", bytes(good.begin(), good.begin() + 17), 0, REJECT_SHORT},
        {"empty", {}, 0, REJECT_SHORT},
        {"18 bytes, check 00 00", concat({bytes(good.begin(), good.begin() + 16), {0x00, 0x00}}), 1, -1},
        {"18 bytes, check 00 01", concat({bytes(good.begin(), good.begin() + 16), {0x00, 0x01}}), 0, REJECT_CHECK},
    };
    const ax25_filter want = ax25_filter_of(test_sat());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ax25_header_check(want, c.frame.data(), static_cast<int16_t>(c.frame.size())), c.reject);
        // This compares two columns of the table with each other, so that a row cannot claim
        // success and name a reason at once.
        EXPECT_EQ(c.ok, c.reject == AX25_HEADER_GOOD ? 1 : 0);
    }
}

// Other addresses from the configuration: frames to and from them are taken, in the
// usual form and by their text, the satellite's default ones no longer; texts that are
// no address change nothing. Two filters side by side each keep their own pair.
TEST(Ax25Header, ConfiguredAddresses)
{
    bytes pkt = frame_packet(675266476, std::vector<uint16_t>{0x2005, 0x0123});
    bytes inner_blank = frame_ax25("BEACON", 15, "N0CAL", 5, 0x03, 0xF0, pkt);
    const uint8_t n0_cal[6] = {'N' << 1, '0' << 1, ' ' << 1, 'C' << 1, 'A' << 1, 'L' << 1};
    // The source call begins at byte 7. Byte 13, its SSID of 5, keeps its value, so the text is
    // still N0CAL-5.
    std::copy(std::begin(n0_cal), std::end(n0_cal), inner_blank.begin() + 7);
    struct {
        const char* name;
        bytes frame;
        int ok;
    } cases[] = {
        {"the configured pair", frame_ax25("BEACON", 15, "N0CAL", 5, 0x03, 0xF0, pkt), 1},
        {"the satellite's default pair", frame_tlm(pkt), 0},
        {"source and destination swapped", frame_ax25("N0CAL", 5, "BEACON", 15, 0x03, 0xF0, pkt), 0},
        {"another SSID", frame_ax25("BEACON", 14, "N0CAL", 5, 0x03, 0xF0, pkt), 0},
        {"source N0 CAL by its text", inner_blank, 1},
    };
    ax25_filter want;
    // The source is given in lower case and still has to match frames sent as N0CAL. Letters are
    // folded in the configured text only: a frame that itself carries tlm is refused in the test
    // above.
    ASSERT_EQ(ax25_filter_make(want, "BEACON-15", "n0cal-5"), 0);
    const ax25_filter defaults = ax25_filter_of(test_sat());
    auto ok = [](const ax25_filter& f, const bytes& frame) {
        return ax25_header_check(f, frame.data(), static_cast<int16_t>(frame.size())) == AX25_HEADER_GOOD ? 1 : 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ok(want, c.frame), c.ok);
    }
    // In the first pair only the source is bad (16 is above the highest SSID, 15), in the other
    // two only the destination. A filter that stored one address before looking at the other would
    // be left half changed, and the configured pair would no longer pass.
    for (auto [dest, src] : {std::pair{"TLM", "QUILL5-16"}, {"TL-M", "QUILL5-11"}, {"", "QUILL5"}}) {
        EXPECT_EQ(ax25_filter_make(want, dest, src), -1) << dest << " " << src;
        EXPECT_EQ(ok(want, cases[0].frame), 1);
    }
    // Making and remaking want must not reach the filter built earlier from the satellite's
    // profile, so the two cannot share storage.
    EXPECT_EQ(ok(defaults, frame_tlm(pkt)), 1);
    EXPECT_EQ(ok(defaults, cases[0].frame), 0);
}

TEST(Ax25Header, OneFlippedPacketBitFailsTheCheck)
{
    bytes good = frame_tlm(frame_packet(1797800700, std::vector<uint16_t>{0x2000, 1, 2, 3, 4095}));
    const ax25_filter want = ax25_filter_of(test_sat());
    ASSERT_EQ(ax25_header_check(want, good.data(), static_cast<int16_t>(good.size())), AX25_HEADER_GOOD);
    // The flips start at the packet and run through the two check bytes. A flip in the header
    // could be refused as foreign instead, which would say nothing about the check.
    for (size_t i = AX25_PACKET_OFFSET; i < good.size(); i++) {
        for (int bit = 0; bit < 8; bit++) {
            bytes f = good;
            f[i] ^= static_cast<uint8_t>(1 << bit);
            EXPECT_EQ(ax25_header_check(want, f.data(), static_cast<int16_t>(f.size())), REJECT_CHECK)
                << i << ":" << bit;
        }
    }
}

TEST(PacketCheck, Crc16Xmodem)
{
    const uint8_t* digits = reinterpret_cast<const uint8_t*>("123456789");
    // Calling with -1 clears the register, which pkt_crc_update keeps between calls, and returns
    // 0. Without it the sum would continue from whatever ran before.
    EXPECT_EQ(pkt_crc_update(-1), 0);
    uint16_t reg = 0;
    for (int i = 0; i < 9; i++)
        reg = pkt_crc_update(digits[i]);
    EXPECT_EQ(reg, 0x31C3);
    EXPECT_EQ(pkt_crc_update(-1), 0);

    const uint8_t with_check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x31, 0xC3};
    // Running the register over the data and then its own check, high byte first, brings it back
    // to 0, and that is the condition for good. One byte fewer leaves it nonzero.
    EXPECT_EQ(pkt_crc_ok(with_check, 11), 1);
    EXPECT_EQ(pkt_crc_ok(with_check, 10), 0);
    EXPECT_EQ(pkt_crc_ok(with_check, 0), 1);  // nothing: the register stays 0
    const uint8_t swapped[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xC3, 0x31};
    EXPECT_EQ(pkt_crc_ok(swapped, 11), 0);    // check bytes go high byte first
}

// The samples of channels 0-9 (define_sample_channels), so that a packet's can be read back.
int16_t sample_store[10];

TEST(KissTakeFrame, GoodPacketSetsTimeArchivesAndDecodes)
{
    temp_dir dir;
    define_sample_channels(sample_store);
    archive_reset();
    set_data_dir("", dir.path.c_str());
    // The text becomes the extension of the archive file's name, which the checks below look for.
    std::snprintf(test_sat().archive, sizeof test_sat().archive, "tp");

    // 0x2005 selects channel 5 and the samples after it go to successive channels: 0x0123 is 291
    // for channel 5 and 0x0456 is 1110 for channel 6.
    bytes pkt = frame_packet(675266476, std::vector<uint16_t>{0x2005, 0x0123, 0x0456});
    bytes kiss = concat({{0x00}, frame_tlm(pkt)});

    // With archiving off, the packet must still set the time and reach the channels; only the file
    // stays away.
    mon.archiving = false;
    EXPECT_EQ(
        kiss_take_frame(ax25_filter_of(test_sat()), kiss.data(), static_cast<int16_t>(kiss.size()), page_sink(test_sat())), 1);
    EXPECT_EQ(mon.last_packet_time, 675266476);
    EXPECT_EQ(sample_store[5], 291);
    EXPECT_EQ(sample_store[6], 1110);
    EXPECT_FALSE(file_exists(dir.file("91052614.tp")));

    mon.archiving = true;
    kiss[0] = 0x50;  // any command byte and TNC port
    EXPECT_EQ(
        kiss_take_frame(ax25_filter_of(test_sat()), kiss.data(), static_cast<int16_t>(kiss.size()), page_sink(test_sat())), 1);
    // Each archive record is a two-byte length, low byte first, and then the packet. Here the
    // packet has 4 bytes of time and three words, so the length is 0A 00.
    std::string expect(2, '\0');
    expect[0] = static_cast<char>(pkt.size());
    expect.append(pkt.begin(), pkt.end());
    // The name is the packet's time as year, month, day and hour in UTC: 675266476 is 14:01:16 on
    // 26 May 1991. The file is read while the archive still has it open, so the record must
    // already have been written out.
    EXPECT_EQ(read_file(dir.file("91052614.tp")), expect);

    // The archive keeps its file open from packet to packet. Closing it and clearing the pointer
    // keeps a later test from writing to this one's file.
    std::fclose(archive_station().file);
    archive_station().file = nullptr;
    mon.archiving = false;
}

TEST(KissTakeFrame, PacketsShorterThanTheTimeAreDropped)
{
    temp_dir dir;
    define_sample_channels(sample_store);
    archive_reset();
    set_data_dir("", dir.path.c_str());
    mon.archiving = true;
    // These frames carry a correct header and check, so it is the length of the packet alone, 0 to
    // 3 bytes, that makes kiss_take_frame return 0.
    for (int len = 0; len < 4; len++) {
        bytes pkt = {0x01, 0x02, 0x03};
        pkt.resize(static_cast<size_t>(len));
        bytes kiss = concat({{0x00}, frame_tlm(pkt)});
        // Set anew in each round, so that a time stored by one length cannot pass unnoticed in the
        // next.
        mon.last_packet_time = INITIAL_PACKET_TIME;
        EXPECT_EQ(
            kiss_take_frame(ax25_filter_of(test_sat()), kiss.data(), static_cast<int16_t>(kiss.size()), page_sink(test_sat())),
            0)
            << len;
        EXPECT_EQ(mon.last_packet_time, INITIAL_PACKET_TIME);
    }
    EXPECT_EQ(archive_station().file, nullptr);

    // Four bytes hold the time and no samples, the shortest packet taken. It sets the time and is
    // archived, while all ten channels keep their empty value of -1.
    bytes four = frame_packet(946684800, {});
    bytes kiss = concat({{0x00}, frame_tlm(four)});
    EXPECT_EQ(
        kiss_take_frame(ax25_filter_of(test_sat()), kiss.data(), static_cast<int16_t>(kiss.size()), page_sink(test_sat())), 1);
    EXPECT_EQ(mon.last_packet_time, 946684800);
    for (int16_t s : sample_store)
        EXPECT_EQ(s, -1);
    // An assertion that ends the test here, because the fclose below needs an open file.
    ASSERT_NE(archive_station().file, nullptr);
    std::fclose(archive_station().file);
    archive_station().file = nullptr;
    mon.archiving = false;
    // The year in the name counts from 1900, so 2000 gives 100 and the name has nine digits. The
    // record is the length 04 00 and then 946684800, which is 0x386D4380, low byte first.
    EXPECT_EQ(read_file(dir.file("100010100.tp")), std::string("\x04\x00\x80\x43\x6d\x38", 6));
}

}  // namespace
