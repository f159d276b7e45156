// The VLSI link: the check, the channel and value decoding, the receiver's sync, the
// dropped repeats, the packets handed to the archive and the receive loop on a
// pseudo-terminal; with the frame builder of the tools that the other tests use.
#include "tests/support/test_sat.h"
#include "monitor/app/loops.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "monitor/links/vlsi.h"
#include "serial/serial.h"
#include "support/bytes.h"
#include "support/run.h"
#include "tools/vlsi_frames.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// The good frame of the satellite's documentation, after its two sync bytes.
constexpr std::array<uint8_t, 8> GOOD = {0x12, 0x34, 0x56, 0x08, 0x3A, 0x57, 0x4C, 0x53};

int16_t sample_store[MAX_NCHANS][4];

void define_channel(int chan, int16_t type)
{
    tlm_channel& c = test_sat().chan[chan];
    c.type = type;
    c.nsamples = type == CHAN_STATUS ? 1 : 4;
    c.next_sample = 0;
    c.slot = static_cast<int16_t>(chan % 69);
    c.samples = sample_store[chan];
    for (int16_t& s : sample_store[chan])
        s = -1;
}

// The samples a channel holds, oldest first, up to the first slot still empty.
std::vector<int16_t> samples_of(int chan)
{
    std::vector<int16_t> out;
    for (int i = 0; i < test_sat().chan[chan].nsamples && sample_store[chan][i] != -1; ++i)
        out.push_back(sample_store[chan][i]);
    return out;
}

// Feeds bytes to a fresh receiver; gives the result of every completed frame.
std::vector<int> feed(const bytes& line)
{
    vlsi_receiver rx;
    std::vector<int> results;
    for (uint8_t b : line) {
        int r = vlsi_receive(rx, b, page_sink(test_sat()));
        if (r != VLSI_NO_FRAME)
            results.push_back(r);
    }
    return results;
}

bytes line_of(int chan, int value, bool bcd)
{
    auto f = vlsi_frame_make(chan, value, bcd);
    return bytes(f.begin(), f.end());
}

class VlsiLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        mon = monitor_settings{};
        test_sat_reset_settings();
        for (tlm_channel& c : test_sat().chan)
            c = tlm_channel{};
        vlsi_last_chan = 0;
    }
};

TEST_F(VlsiLink, GoodFrameChecksToZeroAndDecodesChannelTenByTheRule)
{
    EXPECT_EQ(vlsi_check(GOOD.data()), 0);
    EXPECT_EQ(vlsi_channel(GOOD.data()), 10);

    struct row {
        int16_t satnum;
        int16_t type;
        int16_t value;
    };
    const row rows[] = {
        {3, CHAN_ANALOG, 357}, {4, CHAN_ANALOG, 357}, {-1, CHAN_ANALOG, 357},
        {3, CHAN_STATUS, 855}, {3, CHAN_UNDEFINED, 855},
        {5, CHAN_ANALOG, 855}, {6, CHAN_STATUS, 855},
    };
    for (const row& r : rows) {
        SetUp();
        test_sat().satnum = r.satnum;
        define_channel(10, r.type);
        EXPECT_EQ(vlsi_value(&test_sat(), GOOD.data(), 10), r.value)
            << "satnum " << r.satnum << " type " << r.type;
        EXPECT_EQ(feed(concat({{0xFF, 0xFF}, bytes(GOOD.begin(), GOOD.end())})),
                  std::vector<int>{VLSI_GOOD});
        if (r.type != CHAN_UNDEFINED) {
            EXPECT_EQ(samples_of(10), std::vector<int16_t>{r.value}) << "satnum " << r.satnum;
        }
        EXPECT_EQ(vlsi_last_chan, 10);
    }
}

TEST_F(VlsiLink, ChannelIsTheOrOfTheNibblesAndBcdDigitsCountAsTheyAre)
{
    test_sat().satnum = 3;
    struct row {
        uint8_t b3, b4, b5;
        int chan;
        int16_t bcd;     // value of an analog channel below satellite 5
        int16_t twelve;  // value otherwise
    };
    const row rows[] = {
        {0x10, 0x08, 0x00, 8, 0, 0},           // 1 x 8 OR 8: 8, not 16
        {0x1F, 0x00, 0x00, 8, 0, 0},           // low nibble of byte 3 plays no part
        {0x90, 0xF7, 0xFF, 79, 1665, 4095},    // nibbles above 9 taken as they are
        {0x90, 0x99, 0x99, 73, 999, 2457},     // 72 OR 9
        {0xF0, 0xF7, 0xFF, 127, 4095, 4095},
        {0xA0, 0x12, 0x34, 82, 0x134, 0x134},  // no record above 79: always 12 bits
        {0x00, 0x00, 0x00, 0, 0, 0},
    };
    for (const row& r : rows) {
        const uint8_t frame[8] = {0, 0, 0, r.b3, r.b4, r.b5, 0, 0};
        EXPECT_EQ(vlsi_channel(frame), r.chan);
        if (r.chan < MAX_NCHANS)
            define_channel(r.chan, CHAN_ANALOG);
        EXPECT_EQ(vlsi_value(&test_sat(), frame, r.chan), r.bcd) << "channel " << r.chan;
        if (r.chan < MAX_NCHANS)
            define_channel(r.chan, CHAN_STATUS);
        EXPECT_EQ(vlsi_value(&test_sat(), frame, r.chan), r.twelve) << "channel " << r.chan;
    }
}

TEST_F(VlsiLink, EveryCoveredBitIsCheckedAndBitSevenOfBytesSixAndSevenIsNot)
{
    define_channel(10, CHAN_ANALOG);
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 8; ++b) {
            std::array<uint8_t, 8> f = GOOD;
            f[i] ^= static_cast<uint8_t>(1 << b);
            const bool covered = i < 6 || b < 7;
            if (covered)
                EXPECT_NE(vlsi_check(f.data()), 0) << "byte " << i << " bit " << b;
            else
                EXPECT_EQ(vlsi_check(f.data()), 0) << "byte " << i << " bit " << b;
        }
    }
    // Through the receiver: a bad frame stores nothing, the frame with bit 7 changed does.
    bytes bad = {0xFF, 0xFF, 0x12, 0x34, 0x56, 0x08, 0x3A, 0x57, 0x4D, 0x53};
    bytes top = {0xFF, 0xFF, 0x12, 0x34, 0x56, 0x08, 0x3A, 0x57, 0xCC, 0xD3};
    EXPECT_EQ(feed(bad), std::vector<int>{VLSI_BAD});
    EXPECT_TRUE(samples_of(10).empty());
    EXPECT_EQ(vlsi_last_chan, 0);
    EXPECT_EQ(feed(top), std::vector<int>{VLSI_GOOD});
    EXPECT_EQ(samples_of(10), std::vector<int16_t>{357});
}

TEST_F(VlsiLink, ExactlyOneSettingOfTheFourteenCheckBitsIsGood)
{
    const std::array<uint8_t, 6> heads[] = {
        {0x12, 0x34, 0x56, 0x08, 0x3A, 0x57},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xA5, 0x5A, 0x01, 0x80, 0x7E, 0xC3},
    };
    for (const auto& head : heads) {
        int good = 0;
        uint16_t found = 0;
        for (uint16_t bits = 0; bits < 0x4000; ++bits) {
            uint8_t f[8] = {head[0], head[1], head[2], head[3], head[4], head[5],
                            static_cast<uint8_t>(bits >> 7), static_cast<uint8_t>(bits & 0x7F)};
            if (vlsi_check(f) == 0) {
                ++good;
                found = bits;
            }
        }
        EXPECT_EQ(good, 1);
        // The builder finds that one setting, whatever bit 7 of bytes 6 and 7 holds.
        uint8_t f[8] = {head[0], head[1], head[2], head[3], head[4], head[5], 0x80, 0x80};
        vlsi_frame_seal(f);
        EXPECT_EQ(f[6], 0x80 | (found >> 7));
        EXPECT_EQ(f[7], 0x80 | (found & 0x7F));
    }
}

TEST_F(VlsiLink, BuilderSealsTheDocumentedFrameAndRoundTripsEveryChannel)
{
    uint8_t f[8] = {0x12, 0x34, 0x56, 0x08, 0x3A, 0x57, 0x00, 0x00};
    vlsi_frame_seal(f);
    EXPECT_EQ(f[6], 0x4C);
    EXPECT_EQ(f[7], 0x53);

    test_sat().satnum = 3;
    for (int chan = 0; chan < 128; ++chan) {
        if (chan < MAX_NCHANS)
            define_channel(chan, chan % 2 ? CHAN_ANALOG : CHAN_STATUS);
        const bool bcd = chan < MAX_NCHANS && chan % 2;
        for (int value : {0, 7, 90, 999, 1000, 4095}) {
            if (bcd && value > 999)
                continue;
            auto line = vlsi_frame_make(chan, value, bcd);
            EXPECT_EQ(line[0], 0xFF);
            EXPECT_EQ(line[1], 0xFF);
            EXPECT_EQ(vlsi_check(line.data() + 2), 0);
            EXPECT_EQ(vlsi_channel(line.data() + 2), chan);
            EXPECT_EQ(vlsi_value(&test_sat(), line.data() + 2, chan), value) << "channel " << chan;
        }
    }
}

TEST_F(VlsiLink, ReceiverFindsTheSyncAsTheTableSays)
{
    define_channel(10, CHAN_STATUS);
    const bytes good(GOOD.begin(), GOOD.end());
    // A good frame whose byte 0 is 0xFF, and one whose bytes 0-2 all are.
    uint8_t ff0[8] = {0xFF, 0x34, 0x56, 0x08, 0x3A, 0x57, 0, 0};
    vlsi_frame_seal(ff0);
    uint8_t ff3[8] = {0xFF, 0xFF, 0xFF, 0x08, 0x3A, 0x57, 0, 0};
    vlsi_frame_seal(ff3);
    const bytes bad = {0x12, 0x34, 0x56, 0x08, 0x3A, 0x57, 0x4C, 0x52};
    struct row {
        const char* what;
        bytes line;
        std::vector<int> results;
    };
    const row rows[] = {
        {"FF FF FF: the third FF is frame byte 0",
         concat({{0xFF, 0xFF, 0xFF}, bytes(ff0 + 1, ff0 + 8)}), {VLSI_GOOD}},
        {"FF 00 FF FF: the 00 sends it back to hunting",
         concat({{0xFF, 0x00, 0xFF, 0xFF}, good}), {VLSI_GOOD}},
        {"every byte in the frame is data, 0xFF included",
         concat({{0xFF, 0xFF}, bytes(ff3, ff3 + 8)}), {VLSI_GOOD}},
        {"noise before the sync", concat({{0x00, 0x12, 0xFE, 0xFF, 0xFF}, good}), {VLSI_GOOD}},
        {"no frame without two sync bytes", concat({{0xFF}, good}), {}},
        {"hunting again right after a bad frame",
         concat({{0xFF, 0xFF}, bad, {0xFF, 0xFF}, good}), {VLSI_BAD, VLSI_GOOD}},
        {"a sync inside a frame is data: the next frame is lost",
         concat({{0xFF, 0xFF, 0x12, 0x34}, {0xFF, 0xFF}, good}), {VLSI_BAD}},
        {"seven bytes are no frame", concat({{0xFF, 0xFF}, bytes(good.begin(), good.end() - 1)}), {}},
    };
    for (const row& r : rows) {
        SetUp();
        define_channel(10, CHAN_STATUS);
        EXPECT_EQ(feed(r.line), r.results) << r.what;
        const bool stored = !r.results.empty() && r.results.back() == VLSI_GOOD;
        EXPECT_EQ(samples_of(10).size(), stored ? 1u : 0u) << r.what;
    }
}

TEST_F(VlsiLink, ConsecutiveRepeatsAndAFirstFrameOfChannelZeroAreDropped)
{
    test_sat().satnum = 5;  // analog channels hold 12-bit values from satellite 5 on
    for (int chan : {0, 5, 6})
        define_channel(chan, CHAN_ANALOG);
    const bytes line = concat({
        line_of(0, 100, false),  // first frame: channel 0 equals the initial last channel
        line_of(5, 1, false), line_of(5, 2, false), line_of(6, 3, false),
        line_of(5, 4, false), line_of(0, 200, false), line_of(0, 300, false),
    });
    EXPECT_EQ(feed(line), std::vector<int>(7, VLSI_GOOD));
    EXPECT_EQ(samples_of(5), (std::vector<int16_t>{1, 4}));
    EXPECT_EQ(samples_of(6), (std::vector<int16_t>{3}));
    EXPECT_EQ(samples_of(0), (std::vector<int16_t>{200}));
    EXPECT_EQ(vlsi_last_chan, 0);
}

// The archive file the run in the child wrote into dir: its only file, or "".
std::string only_archive(const temp_dir& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        names.push_back(e.path().string());
    return names.size() == 1 ? names[0] : std::string();
}

void put16(std::string& s, int v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

TEST_F(VlsiLink, ArchivedPacketsHoldTheNewSamplesInChannelOrder)
{
    temp_dir dir;
    const bytes line = concat({
        line_of(0, 1, false),    // dropped: a first frame of channel 0
        line_of(3, 123, true), line_of(3, 456, true),  // the repeat never reaches the packet
        line_of(4, 5, true), line_of(5, 999, true),
        line_of(9, 4095, false), line_of(10, 70, true),
        line_of(100, 0xABC, false),  // no record: stored nowhere, still packed
        line_of(2, 42, true),        // closes the packet
    });
    const int32_t before = static_cast<int32_t>(time(nullptr));
    run_result r = run_in_child([&] {
        mon.archiving = true;
        test_sat().satnum = 3;
        set_data_dir("", (dir.path + "/").c_str());
        for (int chan : {2, 3, 4, 5, 10})
            define_channel(chan, CHAN_ANALOG);
        define_channel(9, CHAN_STATUS);
        feed(line);
    });
    const int32_t after = static_cast<int32_t>(time(nullptr));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string path = only_archive(dir);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.substr(path.size() - 3), ".tp");
    const std::string got = read_file(path);
    ASSERT_EQ(got.size(), 2u + 22u);
    // The packet's time field is the clock when its first sample came.
    const uint32_t t = static_cast<uint8_t>(got[2]) | static_cast<uint8_t>(got[3]) << 8 |
                       static_cast<uint8_t>(got[4]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(got[5])) << 24;
    EXPECT_GE(static_cast<int32_t>(t), before);
    EXPECT_LE(static_cast<int32_t>(t), after);
    std::string want;
    put16(want, 22);
    want += got.substr(2, 4);
    for (int w : {0x2003, 123, 5, 999, 0x2009, 4095, 70, 0x2064, 0xABC})
        put16(want, w);
    EXPECT_EQ(got, want);
}

TEST_F(VlsiLink, NothingIsPackedWithoutArchiving)
{
    temp_dir dir;
    run_result r = run_in_child([&] {
        set_data_dir("", (dir.path + "/").c_str());
        define_channel(3, CHAN_STATUS);
        define_channel(2, CHAN_STATUS);
        feed(concat({line_of(3, 1, false), line_of(2, 2, false), line_of(3, 3, false)}));
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// The loop itself, on a pseudo-terminal: a frame waiting in the ring when the link
// starts is thrown away, one that arrives later is shown, and a key is served between
// bytes (q ends the program). Standard input is a pipe, so the keys come when we say.
TEST_F(VlsiLink, LinkDiscardsWhatWaitedAtTheStartAndServesKeysBetweenBytes)
{
    run_result r = run_in_child([] {
        int master = -1;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            _exit(20);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        setenv("COM1", ttyname(slave), 1);
        int keys[2];
        if (pipe(keys) != 0 || dup2(keys[0], 0) < 0)
            _exit(21);
        if (com_configure(0, 19200, 7) != 0)
            _exit(22);
        define_channel(3, CHAN_STATUS);
        define_channel(6, CHAN_STATUS);

        const auto before = vlsi_frame_make(6, 1234, false);
        if (write(master, before.data(), before.size()) != VLSI_LINE_SIZE)
            _exit(23);
        // Bounded wait until the receive thread has put the frame into the ring.
        for (int i = 0; i < 200 && com_getc(0, COM_PEEK) == COM_NONE; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

        std::thread([master, key = keys[1]] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto after = vlsi_frame_make(3, 100, false);
            if (write(master, after.data(), after.size()) != VLSI_LINE_SIZE)
                _exit(24);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (write(key, "q", 1) != 1)
                _exit(25);
        }).detach();
        // quit_monitor ends the program with exit(0); this reports what was stored.
        std::atexit([] {
            std::printf("\nchannel 6: %d, channel 3: %d\n", sample_store[6][0], sample_store[3][0]);
            std::fflush(stdout);
        });
        vlsi_link_run(test_sat(), 0);
        _exit(26);  // the loop returns only when quit_flag is set, which quit_monitor does
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string tail = "\nchannel 6: -1, channel 3: 100\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

}  // namespace

namespace {

// The stream has no time of its own: a good frame, a repeat included, makes the clock
// the time of the last frame (as the heading shows it in mode p), and the sink hears of
// it once a second; a frame that fails its check changes nothing.
TEST_F(VlsiLink, GoodFramesGiveTheHeadingTheClockTime)
{
    define_channel(10, CHAN_ANALOG);
    static std::vector<int32_t> times;
    times.clear();
    const packet_sink sink = {nullptr, [](void*, int32_t t) { times.push_back(t); }, nullptr,
                              nullptr, nullptr};
    vlsi_receiver rx;
    bytes bad(GOOD.begin(), GOOD.end());
    bad[5] ^= 0x01;
    for (uint8_t b : concat({{0xFF, 0xFF}, bad}))
        vlsi_receive(rx, b, sink);
    EXPECT_EQ(mon.last_packet_time, INITIAL_PACKET_TIME);
    EXPECT_TRUE(times.empty());

    const int32_t before = static_cast<int32_t>(std::time(nullptr));
    const bytes good = concat({{0xFF, 0xFF}, bytes(GOOD.begin(), GOOD.end())});
    for (int i = 0; i < 3; i++)
        for (uint8_t b : good)
            vlsi_receive(rx, b, sink);
    const int32_t after = static_cast<int32_t>(std::time(nullptr));
    EXPECT_GE(mon.last_packet_time, before);
    EXPECT_LE(mon.last_packet_time, after);
    ASSERT_FALSE(times.empty());
    EXPECT_LE(times.size(), static_cast<size_t>(after - before + 1));  // once a second
    EXPECT_EQ(times.back(), mon.last_packet_time);
}

}  // namespace
