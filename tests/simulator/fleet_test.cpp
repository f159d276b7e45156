// The satellites orbsim flies, judged by the monitor's own checks: each satellite's
// frames carry its configuration's addresses and channels and are taken by that
// configuration's header check alone; the log of a run holds exactly what the monitor
// takes from the stream, in order, with the satellite's name first when there are
// several; and with element sets a satellite sends from AOS to LOS of the passes the
// pass search finds, and at no other time.
#include "simulator/fleet.h"
#include "simulator/line.h"
#include "simulator/pass.h"

#include "monitor/core/config.h"
#include "monitor/links/kiss.h"
#include "monitor/packets/packets.h"
#include "orbit/orbit_pass.h"
#include "support/bytes.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

const std::string EXAMPLE = read_file(ORB_SOURCE_DIR "/examples/orb5mon.cfg");

// Satellites of their own: quill3 is the example with another address; quill7 and
// quill8 have a few channels of their own, another destination and status word.
const char* const SMALL =
    "o satnum = 7\n"
    "o status = 70\n"
    "o destination = BEACON\n"
    "a 0, Battery voltage, 0, 0.00488, 0, 1, 0, 0, V\n"
    "a 11, Transmitter temp, (X * 0.04) -40, 1, 0, 0, degC\n"
    "a 30, Spare, (X * 1) 0, 1, 0, 0, cnt\n"
    "d 70, RX status\n";

// A SATCFG folder with the configurations, set for the life of the object.
struct satcfg {
    temp_dir dir;
    satcfg()
    {
        write_file(dir.file("orb5mon.cfg"), EXAMPLE);
        write_file(dir.file("quill3.cfg"), "o source = QUILL3-11\no norad = 99503\n" + EXAMPLE);
        write_file(dir.file("quill7.cfg"), std::string("o source = QUILL7-2\no norad = 99507\n") + SMALL);
        write_file(dir.file("quill8.cfg"), std::string("o source = QUILL8\no norad = 99508\n") + SMALL);
        write_file(dir.file("twin.cfg"), EXAMPLE);  // the address of orb5mon
        setenv("SATCFG", dir.path.c_str(), 1);
    }
    ~satcfg() { unsetenv("SATCFG"); }
};

std::vector<sim_settings> fleet_of(const std::vector<std::string>& names, const sim_settings& base)
{
    std::vector<sim_sat> sats;
    orb_report err;
    for (const std::string& n : names) {
        sats.emplace_back();
        EXPECT_EQ(sim_sat_read(n, sats.back(), &err), SIM_FLEET_OK) << err.message;
    }
    std::vector<sim_settings> fleet;
    EXPECT_EQ(sim_fleet_make(base, sats, fleet, &err), SIM_FLEET_OK) << err.message;
    return fleet;
}

// The log the monitor's checks give for a KISS stream: every frame taken by the header
// check of one of the configurations (and by no other), its samples as the decoder
// walks the packet's words; the configuration's name first when there are several.
std::string taken_log(const bytes& stream, const std::vector<std::string>& names, int& foreign)
{
    std::vector<std::unique_ptr<sat_profile>> profs;
    for (const std::string& n : names) {
        profs.push_back(std::make_unique<sat_profile>());
        EXPECT_EQ(load_config(*profs.back(), n.c_str()).status, 0);
    }
    kiss_deframer df;
    vec_source src{&stream};
    uint8_t buf[FRAME_BUF_SIZE];
    std::string log;
    foreign = 0;
    for (;;) {
        int16_t len = -1;
        kiss_deframe(df, vec_next, &src, len, buf);
        if (len == 1 && buf[0] == 0xEE && src.pos >= stream.size())
            break;
        const uint8_t* frame = buf + 1;
        int16_t n = static_cast<int16_t>(len - 1);
        int owner = -1, owners = 0;
        for (size_t k = 0; k < profs.size(); k++)
            if (ax25_header_check(ax25_filter_of(*profs[k]), frame, n) == AX25_HEADER_GOOD) {
                owner = static_cast<int>(k);
                owners++;
            }
        EXPECT_LE(owners, 1);
        if (owner < 0) {
            foreign++;
            continue;
        }
        const uint8_t* p = frame + AX25_PACKET_OFFSET;
        int plen = n - 18;
        uint32_t time = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        int chan = 0;
        for (int k = 4; k + 1 < plen; k += 2) {
            int w = p[k] | p[k + 1] << 8;
            if (w >> 12 == 2) {
                chan = w & 0xFFF;
            } else if (w >> 12 == 0) {
                if (names.size() > 1)
                    log += names[static_cast<size_t>(owner)] + " ";
                log += std::to_string(time) + " " + std::to_string(chan++) + " " + std::to_string(w) + "\n";
            }
        }
    }
    return log;
}

// A run of the fleet to a file, unpaced, in a child (the line installs its signal
// handlers); its stream and log.
void fly(const std::vector<sim_settings>& fleet, const temp_dir& dir, bytes& stream, std::string& log)
{
    line_settings l;
    l.output = dir.file("stream");
    l.log = dir.file("log");
    l.fast = true;
    run_result r = run_in_child([&] {
        line_signals();
        line_totals totals;
        std::exit(line_run(fleet, l, totals));
    });
    ASSERT_EQ(r.status, 0) << r.err;
    std::string s = read_file(l.output);
    stream.assign(s.begin(), s.end());
    log = read_file(l.log);
}

struct fleet_case {
    const char* name;
    std::vector<std::string> sats;
    sim_faults faults;
};

class Fleet : public testing::TestWithParam<fleet_case> {};

TEST_P(Fleet, LogHoldsWhatEachSatellitesConfigurationTakes)
{
    const fleet_case& fc = GetParam();
    satcfg cfg;
    sim_settings base;
    base.seed = 11;
    base.duration = 20;
    base.faults = fc.faults;
    std::vector<sim_settings> fleet = fleet_of(fc.sats, base);
    bytes stream;
    std::string log;
    fly(fleet, cfg.dir, stream, log);
    int foreign = 0;
    EXPECT_EQ(log, taken_log(stream, fc.sats, foreign));
    // Every cycle of every satellite, in turn, unless a fault spoilt it.
    size_t lines = 0, per_cycle = 0;
    for (char c : log)
        lines += c == '\n';
    for (const sim_settings& s : fleet)
        per_cycle += s.sat.analog.size() + s.sat.status.size();
    if (fc.faults.bad_check == 0)
        EXPECT_EQ(lines, 20 * per_cycle);
    else
        EXPECT_LT(lines, 20 * per_cycle);
    EXPECT_EQ(foreign > 0, fc.faults.other > 0);
}

INSTANTIATE_TEST_SUITE_P(Orbsim, Fleet, testing::Values(
    fleet_case{"one", {"quill7"}, {}},
    fleet_case{"two", {"orb5mon", "quill3"}, {}},
    fleet_case{"three", {"quill3", "quill7", "orb5mon"}, {}},
    fleet_case{"three_with_faults", {"quill8", "orb5mon", "quill7"}, {0.2, 0.2, 0.2, 0.2, 0.2, 0.2}}),
    [](const testing::TestParamInfo<fleet_case>& i) { return std::string(i.param.name); });

// The log's whole form: the satellite's name first with several, not with one; each
// satellite's channels in order; each with values of its own.
TEST(Orbsim, LogForms)
{
    satcfg cfg;
    sim_settings base;
    base.seed = 11;
    base.duration = 2;
    bytes stream;
    std::string log;
    fly(fleet_of({"quill7"}, base), cfg.dir, stream, log);
    EXPECT_EQ(log,
              "1797800700 0 2788\n1797800700 11 2300\n1797800700 30 2056\n1797800700 70 2688\n"
              "1797800701 0 2788\n1797800701 11 2421\n1797800701 30 2050\n1797800701 70 2176\n");
    fly(fleet_of({"quill7", "quill8"}, base), cfg.dir, stream, log);
    EXPECT_EQ(log,
              "quill7 1797800700 0 2788\nquill7 1797800700 11 2300\nquill7 1797800700 30 2056\n"
              "quill7 1797800700 70 2688\n"
              "quill8 1797800700 0 2480\nquill8 1797800700 11 2350\nquill8 1797800700 30 2033\n"
              "quill8 1797800700 70 2432\n"
              "quill7 1797800701 0 2788\nquill7 1797800701 11 2421\nquill7 1797800701 30 2050\n"
              "quill7 1797800701 70 2176\n"
              "quill8 1797800701 0 2480\nquill8 1797800701 11 2470\nquill8 1797800701 30 2054\n"
              "quill8 1797800701 70 2432\n");
}

// One satellite named flies the pass the built-in one does, with its own addresses.
TEST(Orbsim, OneSatelliteKeepsThePass)
{
    satcfg cfg;
    sim_settings base;
    base.seed = 5;
    base.duration = 30;
    base.faults = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
    std::vector<sim_settings> fleet = fleet_of({"orb5mon"}, base);
    EXPECT_EQ(sim_pass_bytes(fleet[0]), sim_pass_bytes(base));
    fleet = fleet_of({"quill3"}, base);
    bytes a = sim_pass_bytes(fleet[0]), b = sim_pass_bytes(base);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a, b);  // QUILL3-11 in the source address, and its check
}

TEST(Orbsim, FleetsRefused)
{
    satcfg cfg;
    struct refusal {
        std::vector<std::string> sats;
        const char* message;
    };
    const refusal cases[] = {
        {{"quill3", "quill3"}, "satellite quill3 is named twice"},
        {{"orb5mon", "quill3", "twin"}, "satellites orb5mon and twin have one source address, QUILL5-11"},
    };
    for (const refusal& c : cases) {
        std::vector<sim_sat> sats;
        orb_report err;
        for (const std::string& n : c.sats) {
            sats.emplace_back();
            ASSERT_EQ(sim_sat_read(n, sats.back(), &err), SIM_FLEET_OK);
        }
        std::vector<sim_settings> fleet;
        EXPECT_EQ(sim_fleet_make(sim_settings{}, sats, fleet, &err), SIM_FLEET_BAD);
        EXPECT_STREQ(err.message, c.message);
    }
    sim_sat sat;
    orb_report err;
    EXPECT_EQ(sim_sat_read("nothing", sat, &err), SIM_FLEET_BAD);
    EXPECT_EQ(std::string(err.message),
              "satellite nothing: " + cfg.dir.file("nothing.cfg") + ": cannot be read: No such file or directory");
}

// The example's set, and a second satellite's: the same orbit half a turn on.
std::vector<orbit_element_set> two_sets()
{
    std::string l1 = "1 99503U 26355A   27002.50000000  .00001234  00000-0  61234-4 0  123";
    std::string l2 = "2 99503  97.5012 248.3321 0011534 112.4455  67.7962 15.15322385  123";
    l1 += static_cast<char>('0' + orbit_tle_checksum(l1));
    l2 += static_cast<char>('0' + orbit_tle_checksum(l2));
    std::string text = read_file(ORB_SOURCE_DIR "/examples/quill5.tle") + "QUILL-3\n" + l1 + "\n" + l2 + "\n";
    std::vector<orbit_element_set> sets;
    orb_report err;
    EXPECT_EQ(orbit_elements_parse(text, "sets", sets, &err), ORBIT_ELEMENTS_OK) << err.message;
    return sets;
}

// Over six hours each satellite sends exactly the cycles whose times fall from AOS to LOS
// of its own passes, stamped with their time on the clock, and the run ends with the
// last of them.
TEST(Orbsim, ElementsKeepFramesToPasses)
{
    satcfg cfg;
    sim_settings base;
    base.seed = 3;
    base.start = 1798920000;  // 2027-01-02 20:00:00 UTC, eight hours after the sets' epoch
    base.duration = 6 * 3600;
    std::vector<sim_settings> fleet = fleet_of({"orb5mon", "quill3"}, base);
    const std::vector<orbit_element_set> sets = two_sets();
    const orbit_station station{52.1234, -4.3211, 120};
    std::vector<sim_flown> flown;
    orb_report err;
    ASSERT_EQ(sim_fleet_fly(fleet, sets, station, 0, flown, &err), SIM_FLEET_OK) << err.message;

    int64_t last_heard = -1;
    for (size_t k = 0; k < fleet.size(); k++) {
        const sim_settings& s = fleet[k];
        orbit_model m;
        ASSERT_EQ(orbit_sgp4_init(orbit_elements_find(sets, s.sat.norad)->el, m), ORBIT_OK);
        std::vector<orbit_pass> passes;
        ASSERT_EQ(orbit_passes(m, station, base.start, base.start + base.duration, 0, passes), ORBIT_OK);
        ASSERT_GE(passes.size(), 2u);
        size_t told = 0;
        for (const sim_flown& f : flown)
            if (f.sat == k) {
                ASSERT_LT(told, passes.size());
                EXPECT_EQ(f.pass.aos, passes[told].aos);
                EXPECT_EQ(f.pass.los, passes[told++].los);
            }
        EXPECT_EQ(told, passes.size());
        int frames = 0;
        for (int64_t i = 0; i < base.duration; i++) {
            const double t = base.start + s.offset + static_cast<double>(i);
            bool up = false;
            for (const orbit_pass& p : passes)
                up = up || (t >= p.aos && t < p.los);
            std::vector<sim_chunk> chunks = sim_cycle(s, i);
            ASSERT_EQ(!chunks.empty(), up) << s.sat.config << " at " << t;
            if (!up)
                continue;
            frames++;
            last_heard = std::max(last_heard, i);
            EXPECT_EQ(chunks.back().kind, SIM_GOOD);
            EXPECT_EQ(chunks.back().samples.front().time, static_cast<uint32_t>(std::floor(t)));
        }
        double up_seconds = 0;
        for (const orbit_pass& p : passes)
            up_seconds += p.los - p.aos;
        EXPECT_NEAR(frames, up_seconds, passes.size());
    }
    int64_t cycles = 0;
    for (const sim_settings& s : fleet)
        cycles = std::max(cycles, sim_cycles(s));
    EXPECT_EQ(cycles, last_heard + 1);

    // Without an end the passes of two weeks are flown; a satellite without a set is named.
    fleet = fleet_of({"orb5mon"}, base);
    fleet[0].duration = 0;
    ASSERT_EQ(sim_fleet_fly(fleet, sets, station, 0, flown, &err), SIM_FLEET_OK);
    EXPECT_EQ(fleet[0].duration, SIM_SKY_SECONDS);
    EXPECT_GT(flown.size(), 40u);
    fleet = fleet_of({"quill7"}, base);
    EXPECT_EQ(sim_fleet_fly(fleet, sets, station, 0, flown, &err), SIM_FLEET_BAD);
    EXPECT_STREQ(err.message, "satellite quill7: no element set of 99507");
}

}  // namespace
