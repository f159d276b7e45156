// The pass generator judged by the monitor's own checks: every good frame is taken by
// the de-framer and the header and packet checks with exactly the samples it claims,
// every fault piece is dropped, the same seed gives the same bytes, and the TNC answers
// its start as in command mode.
#include "tests/support/test_sat.h"
#include "simulator/pass.h"
#include "sat/sat_profile.h"

#include "monitor/core/settings.h"
#include "monitor/links/kiss.h"
#include "monitor/links/vlsi.h"
#include "monitor/packets/packets.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// The samples of every packet the monitor takes from a KISS stream, as the decoder
// walks its words (set channel, type 0 samples). The de-framer starts as at the
// monitor's start: the end marker of the stream before left it inside a frame.
std::vector<sim_sample> kiss_taken(const bytes& stream, int& frames_seen)
{
    kiss_deframer df;
    vec_source src{&stream};
    std::vector<sim_sample> out;
    uint8_t buf[FRAME_BUF_SIZE];
    frames_seen = 0;
    for (;;) {
        int16_t len = -1;
        kiss_deframe(df, vec_next, &src, len, buf);
        if (len == 1 && buf[0] == 0xEE && src.pos >= stream.size())
            break;
        frames_seen++;
        const uint8_t* frame = buf + 1;
        int16_t n = static_cast<int16_t>(len - 1);
        if (ax25_header_check(ax25_filter_of(test_sat()), frame, n) != AX25_HEADER_GOOD)
            continue;
        const uint8_t* p = frame + AX25_PACKET_OFFSET;
        int plen = n - 18;
        uint32_t time = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        int chan = 0;
        for (int k = 4; k + 1 < plen; k += 2) {
            int w = p[k] | p[k + 1] << 8;
            if (w >> 12 == 2)
                chan = w & 0xFFF;
            else if (w >> 12 == 0)
                out.push_back({time, chan++, w});
        }
    }
    return out;
}

std::vector<sim_sample> claimed(const sim_settings& s, std::vector<int>* kinds = nullptr)
{
    std::vector<sim_sample> out;
    for (int64_t i = 0; i < sim_cycles(s); i++)
        for (const sim_chunk& c : sim_cycle(s, i)) {
            out.insert(out.end(), c.samples.begin(), c.samples.end());
            if (kinds)
                kinds->push_back(c.kind);
        }
    return out;
}

bool same(const std::vector<sim_sample>& a, const std::vector<sim_sample>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); k++)
        if (a[k].time != b[k].time || a[k].chan != b[k].chan || a[k].value != b[k].value)
            return false;
    return true;
}

TEST(Pass, SameSeedSameBytesOtherSeedOther)
{
    sim_settings a;
    a.seed = 42;
    a.duration = 30;
    a.faults = {0.2, 0.2, 0.2, 0.2, 0.2, 0.2};
    sim_settings b = a;
    EXPECT_EQ(sim_pass_bytes(a), sim_pass_bytes(b));
    b.seed = 43;
    EXPECT_NE(sim_pass_bytes(a), sim_pass_bytes(b));
    a.vlsi = b.vlsi = true;
    b.seed = 42;
    EXPECT_EQ(sim_pass_bytes(a), sim_pass_bytes(b));
}

TEST(Pass, CleanPassEveryFrameTakenWithItsSamples)
{
    sim_settings s;
    s.seed = 7;
    s.duration = 120;
    int seen = 0;
    std::vector<sim_sample> taken = kiss_taken(sim_pass_bytes(s), seen);
    std::vector<sim_sample> sent = claimed(s);
    EXPECT_EQ(seen, 120);
    EXPECT_EQ(sent.size(), 120u * 23u);
    EXPECT_TRUE(same(taken, sent));
    // The stream begins with the TNC's answer to the monitor's start.
    bytes stream = sim_pass_bytes(s);
    std::string head(stream.begin(), stream.begin() + 29);
    EXPECT_EQ(head, "\r\ncmd:kiss on\r\ncmd:restart\r\n\xC0");
}

// Each fault alone at rate 1: the pieces it makes, and whether the frame survives.
struct fault_case {
    const char* name;
    sim_faults faults;
    int extra_kind;      // the kind of piece each cycle gets, or -1
    int frames_taken;    // the satellite's frames reach the monitor: 1 all, 0 none, -1 some
};

class Faults : public testing::TestWithParam<fault_case> {};

TEST_P(Faults, DoWhatTheySay)
{
    const fault_case& fc = GetParam();
    sim_settings s;
    s.seed = 11;
    s.duration = 200;
    s.faults = fc.faults;
    std::vector<int> kinds;
    std::vector<sim_sample> sent = claimed(s, &kinds);
    int seen = 0;
    std::vector<sim_sample> taken = kiss_taken(sim_pass_bytes(s), seen);
    EXPECT_TRUE(same(taken, sent)) << "taken " << taken.size() << ", claimed " << sent.size();
    if (fc.frames_taken >= 0) {
        EXPECT_EQ(sent.size(), fc.frames_taken ? 200u * 23u : 0u);
    }
    if (fc.extra_kind >= 0) {
        int n = 0;
        for (int k : kinds)
            n += k == fc.extra_kind;
        EXPECT_EQ(n, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(Pass, Faults, testing::Values(
    fault_case{"bad_check", {1, 0, 0, 0, 0, 0}, SIM_BAD_CHECK, 0},
    fault_case{"other", {0, 1, 0, 0, 0, 0}, SIM_OTHER, 1},
    fault_case{"noise", {0, 0, 1, 0, 0, 0}, SIM_NOISE, 1},
    fault_case{"escapes", {0, 0, 0, 1, 0, 0}, -1, 1},
    fault_case{"drop", {0, 0, 0, 0, 1, 0}, SIM_DROPPED, 0},
    fault_case{"breaks", {0, 0, 0, 0, 0, 1}, SIM_BREAK, 0},
    fault_case{"all_at_a_third", {0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, -1, -1}),
    [](const testing::TestParamInfo<fault_case>& p) { return std::string(p.param.name); });

TEST(Pass, LowRatesMixGoodAndDropped)
{
    sim_settings s;
    s.seed = 5;
    s.duration = 300;
    s.faults = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
    size_t good = claimed(s).size() / 23;
    EXPECT_GT(good, 150u);
    EXPECT_LT(good, 290u);
}

TEST(Pass, EscapedSamplesGoOutEscaped)
{
    sim_settings s;
    s.seed = 2;
    s.duration = 3;
    s.faults.escapes = 1;
    for (int64_t i = 0; i < 3; i++) {
        bytes b = sim_cycle(s, i).back().bytes;
        bool c0 = false, db = false;
        for (size_t k = 0; k + 1 < b.size(); k++) {
            c0 = c0 || (b[k] == 0xDB && b[k + 1] == 0xDC);
            db = db || (b[k] == 0xDB && b[k + 1] == 0xDD);
        }
        EXPECT_TRUE(c0 && db) << "cycle " << i;
    }
}

// The VLSI stream through the monitor's receiver: good frames decode to the samples
// claimed; a spoilt check or a lost sync byte loses that frame alone.
TEST(Pass, VlsiFramesTakenByTheReceiver)
{
    test_sat().satnum = 5;
    for (double bad : {0.0, 0.5}) {
        sim_settings s;
        s.seed = 9;
        s.duration = 60;
        s.vlsi = true;
        s.faults = {bad, 0, bad, 0, bad, 0};
        vlsi_receiver rx;
        std::vector<sim_sample> taken;
        const packet_sink none{nullptr, nullptr, nullptr, nullptr, nullptr};
        for (uint8_t b : sim_pass_bytes(s))
            if (vlsi_receive(rx, b, none) == VLSI_GOOD) {
                int chan = vlsi_channel(rx.frame);
                taken.push_back({0, chan, vlsi_value(&test_sat(), rx.frame, chan)});
            }
        std::vector<sim_sample> sent = claimed(s);
        for (sim_sample& x : sent)
            x.time = 0;
        EXPECT_TRUE(same(taken, sent)) << "rate " << bad << ": " << taken.size() << " of " << sent.size();
        if (bad == 0)
            EXPECT_EQ(sent.size(), 60u * 23u);
        else
            EXPECT_LT(sent.size(), 60u * 23u);
    }
}

// Channel values stay inside what a line carries and move: battery voltage charges in
// the sun, the transmitter crosses its 55 degC limit (count 2375) and comes back.
TEST(Pass, ChannelsChangeAndTheTransmitterCrossesItsLimit)
{
    sim_settings s;
    s.seed = 1;
    s.duration = 600;
    int above = 0, below = 0;
    uint16_t lo = 4095, hi = 0;
    for (int64_t i = 0; i < 600; i++) {
        std::vector<uint16_t> c = sim_counts(s, i);
        above += c[11] > 2375;
        below += c[11] < 2375;
        lo = std::min(lo, c[3]);
        hi = std::max(hi, c[3]);
    }
    EXPECT_GT(above, 10);
    EXPECT_GT(below, 10);
    EXPECT_LT(lo, hi);
}

struct tnc_case {
    const char* name;
    std::string input;
    std::string echo;
    bool kiss;
};

TEST(Tnc, AnswersInCommandMode)
{
    const tnc_case cases[] = {
        {"start", "\rkiss on\rrestart\r", "\r\ncmd:kiss on\r\ncmd:restart\r\n", true},
        {"restart alone", "restart\r", "restart\r\ncmd:", false},
        {"upper case", "KISS ON\rRESTART\r", "KISS ON\r\ncmd:RESTART\r\n", true},
        {"start then return frame", "\rkiss on\rrestart\r\xC0\xC0\xFF\xC0", "\r\ncmd:kiss on\r\ncmd:restart\r\n\r\ncmd:", false},
        {"frames in KISS mode", "\rkiss on\rrestart\r\xC0\x00\x41\xC0", "\r\ncmd:kiss on\r\ncmd:restart\r\n", true},
    };
    for (const tnc_case& c : cases) {
        tnc_state tnc;
        bytes in(c.input.begin(), c.input.end());
        bytes out = tnc_input(tnc, in);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.echo) << c.name;
        EXPECT_EQ(tnc.kiss, c.kiss) << c.name;
    }
}

}  // namespace
