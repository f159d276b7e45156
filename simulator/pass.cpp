// Channels follow the sun and the spin of the satellite: the arrays charge the battery
// in sunlight, the panel currents pulse with the spin, the temperatures swing, and the
// transmitter heats across its upper limit now and then. Every random draw comes from a
// generator seeded by the pass seed and the cycle number, so any cycle can be made alone.
#include "simulator/pass.h"

#include "tools/frames.h"
#include "tools/vlsi_frames.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

namespace {

constexpr double PI = 3.14159265358979;
constexpr double ORBIT_SECONDS = 5760;  // 96 minutes
constexpr double SPIN_SECONDS = 60;

// splitmix64: small, fast and the same on every platform.
struct sim_rng {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

sim_rng cycle_rng(uint64_t seed, int64_t i, uint64_t stream)
{
    sim_rng r{seed * 0x2545F4914F6CDD1Dull ^ static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull ^ stream};
    r.next();
    return r;
}

uint16_t clamp_count(double x)
{
    return static_cast<uint16_t>(std::clamp(std::lround(x), 0L, 4095L));
}

// Count of a linear calibration (X * lin) + off giving value v.
double linear_count(double v, double lin, double off) { return (v - off) / lin; }

// Count of a quadratic calibration sq X^2 + lin X + off giving v: the root in 0-4095.
double quadratic_count(double v, double sq, double lin, double off)
{
    double disc = lin * lin - 4 * sq * (off - v);
    if (disc < 0)
        return 0;
    double root = (-lin + std::sqrt(disc)) / (2 * sq);
    if (root < 0 || root > 4095)
        root = (-lin - std::sqrt(disc)) / (2 * sq);
    return root;
}

double pass_seconds(const sim_settings& s)
{
    return s.duration > 0 ? s.duration : SIM_SHAPE_SECONDS;
}

// How far through its pass the satellite is at t seconds after the start, 0 to 1: through
// the window it is heard in when windowed (the signal follows the real pass).
double pass_fraction(const sim_settings& s, double t)
{
    if (s.windowed)
        for (const sim_window& w : s.heard)
            if (t >= w.from && t < w.to && w.to > w.from)
                return (t - w.from) / (w.to - w.from);
    return std::min(t / pass_seconds(s), 1.0);
}

// A channel and its count, in the order a packet carries them.
struct chan_count {
    int chan;
    uint16_t count;
};

// The channels of the satellite with their counts this cycle, by channel number: the
// model's counts for channels 0-19 and the first three status words, a steady mid-scale
// count for any other analog channel, 0 for any other status word.
std::vector<chan_count> sat_counts(const sim_settings& s, int64_t i, const std::vector<uint16_t>& counts)
{
    std::vector<chan_count> out;
    for (int chan : s.sat.analog) {
        if (chan >= 0 && chan < SIM_ANALOG_CHANNELS) {
            out.push_back({chan, counts[static_cast<size_t>(chan)]});
        } else {
            sim_rng r = cycle_rng(s.seed, i, 0xA11A0000u + static_cast<uint64_t>(chan));
            out.push_back({chan, clamp_count(2048 + (r.uniform() - 0.5) * 40)});
        }
    }
    for (size_t k = 0; k < s.sat.status.size(); k++)
        out.push_back({s.sat.status[k],
                       k < SIM_STATUS_WORDS ? counts[SIM_ANALOG_CHANNELS + k] : uint16_t{0}});
    std::stable_sort(out.begin(), out.end(),
                     [](const chan_count& a, const chan_count& b) { return a.chan < b.chan; });
    return out;
}

// Sunlight on the arrays, 0 (eclipse) to 1, at t seconds into the pass; the seed sets
// where in its orbit the satellite is when the pass begins.
double sun_at(const sim_settings& s, double t)
{
    double phase = static_cast<double>(s.seed % 997) / 997.0 * ORBIT_SECONDS;
    return std::clamp(0.5 + 2.5 * std::cos(2 * PI * (t + phase) / ORBIT_SECONDS), 0.0, 1.0);
}

// Whether a status bit that flips now and then is set: held for 4 cycles at a time.
bool flips(const sim_settings& s, int64_t i, uint64_t bit, double chance)
{
    return cycle_rng(s.seed, i / 4, 0x5157A7u + bit).uniform() < chance;
}

// A packet's words: a set-channel word (0x2000 | channel) before each run of
// consecutive channels, then their counts. Channels that would not fit the frame
// buffer of a receiver are left out (only a configuration of scattered channels gets
// there), and so are their samples.
constexpr size_t MAX_WORDS = 120;

std::vector<uint16_t> packet_words(std::vector<chan_count>& chans)
{
    std::vector<uint16_t> words;
    int next = -1;
    size_t kept = 0;
    for (const chan_count& c : chans) {
        size_t need = c.chan == next ? 1 : 2;
        if (words.size() + need > MAX_WORDS)
            break;
        if (c.chan != next)
            words.push_back(static_cast<uint16_t>(0x2000 | (c.chan & 0xFFF)));
        words.push_back(c.count);
        next = c.chan + 1;
        kept++;
    }
    chans.resize(kept);
    return words;
}

std::vector<sim_sample> samples_of(uint32_t time, const std::vector<chan_count>& chans)
{
    std::vector<sim_sample> out;
    for (const chan_count& c : chans)
        out.push_back({time, c.chan, c.count});
    return out;
}

ax25_call call_of(const std::string& text)
{
    ax25_call a;
    ax25_parse_call(text, a);  // checked when the satellite was read
    return a;
}

sim_chunk noise_chunk(sim_rng& r, double at, uint8_t never)
{
    sim_chunk c{at, SIM_NOISE, {}, {}, 0, 0};
    int n = 1 + r.below(16);
    while (static_cast<int>(c.bytes.size()) < n) {
        auto b = static_cast<uint8_t>(r.below(256));
        if (b != never && b != FEND)
            c.bytes.push_back(b);
    }
    return c;
}

// The bytes between the FENDs of a KISS frame as the de-framer stores them, escapes
// undone (an escape before anything but TFEND or TFESC stores nothing), into seen; false
// for a frame the de-framer drops as a bad escape (its bytes end in FESC, so the closing
// FEND follows an escape). The frame here starts with a FEND and the command byte and
// ends with a FEND.
bool kiss_seen(const std::vector<uint8_t>& kiss, std::vector<uint8_t>& seen)
{
    seen.clear();
    if (kiss.size() < 3)
        return true;
    seen.resize(kiss.size());
    const size_t n = kiss_unescape(std::span(kiss).subspan(2, kiss.size() - 3), seen.data());
    if (n == KISS_BAD_ESCAPE) {
        seen.clear();
        return false;
    }
    seen.resize(n);
    return true;
}

// A spoilt telemetry frame does what it should: the monitor drops it for what it was
// spoilt by (too short, or its packet check fails), not for an escape right before its
// closing FEND.
bool spoilt_as_meant(const std::vector<uint8_t>& kiss)
{
    std::vector<uint8_t> seen;
    if (kiss.size() < 3 || !kiss_seen(kiss, seen))
        return false;
    return seen.size() < 18 || frame_crc(std::span(seen).subspan(16)) != 0;
}

// The KISS frame with one byte of its packet or check left out.
std::vector<uint8_t> drop_one(sim_rng& r, const std::vector<uint8_t>& ax25)
{
    std::vector<uint8_t> kiss = frame_kiss(ax25);
    for (;;) {
        size_t at = 18 + static_cast<size_t>(r.below(static_cast<int>(kiss.size()) - 19));
        std::vector<uint8_t> cut = kiss;
        cut.erase(cut.begin() + static_cast<long>(at));
        if (spoilt_as_meant(cut))
            return cut;
    }
}

// The KISS frame cut short by a line break: the receiver reads the break as a NUL, and
// the TNC closes what it had with a FEND.
std::vector<uint8_t> break_in(sim_rng& r, const std::vector<uint8_t>& ax25)
{
    std::vector<uint8_t> kiss = frame_kiss(ax25);
    for (;;) {
        size_t keep = 2 + static_cast<size_t>(r.below(static_cast<int>(kiss.size()) - 3));
        std::vector<uint8_t> cut(kiss.begin(), kiss.begin() + static_cast<long>(keep));
        cut.push_back(0x00);
        cut.push_back(FEND);
        if (spoilt_as_meant(cut))
            return cut;
    }
}

}  // namespace

int64_t sim_cycles(const sim_settings& s)
{
    int64_t n = -1;
    if (s.duration > 0)
        n = static_cast<int64_t>(std::ceil(s.duration / s.interval - 1e-9));
    if (!s.windowed)
        return n;
    // Up to the last cycle of the last window.
    int64_t last = -1;
    for (const sim_window& w : s.heard) {
        if (w.to <= s.offset)
            continue;
        int64_t k = static_cast<int64_t>(std::ceil((w.to - s.offset) / s.interval - 1e-9)) - 1;
        if (k >= 0 && sim_cycle_at(s, k) >= w.from)
            last = std::max(last, k);
    }
    return n < 0 ? last + 1 : std::min(n, last + 1);
}

double sim_cycle_at(const sim_settings& s, int64_t i)
{
    return s.offset + static_cast<double>(i) * s.interval;
}

bool sim_heard(const sim_settings& s, int64_t i)
{
    if (!s.windowed)
        return true;
    const double at = sim_cycle_at(s, i);
    for (const sim_window& w : s.heard)
        if (at >= w.from && at < w.to)
            return true;
    return false;
}

std::vector<uint16_t> sim_counts(const sim_settings& s, int64_t i)
{
    double t = static_cast<double>(i) * s.interval;
    double f = pass_fraction(s, sim_cycle_at(s, i));
    double sun = sun_at(s, t);
    double spin = 2 * PI * t / SPIN_SECONDS;
    sim_rng r = cycle_rng(s.seed, i, 0xC0C0);
    auto jitter = [&r](double size) { return (r.uniform() - 0.5) * 2 * size; };

    std::vector<uint16_t> c(SIM_ANALOG_CHANNELS + SIM_STATUS_WORDS);
    double volts = 12.1 + 1.5 * sun + 0.05 * std::sin(2 * PI * t / 300) + jitter(0.01);
    double amps = -600 + 1500 * sun + jitter(15);  // mA, charging in the sun
    c[0] = clamp_count(linear_count(volts, 0.00488, 0));
    c[1] = clamp_count(linear_count(amps, 2.44, -5000));
    c[2] = clamp_count(linear_count(13.0 + 0.5 * sun + jitter(0.02), 0.0061, 0));
    double panel[6] = {std::cos(spin), -std::cos(spin), std::sin(spin), -std::sin(spin), 0.3, 0.0};
    for (int p = 0; p < 6; p++)
        c[3 + p] = clamp_count(linear_count(sun * 450 * std::max(panel[p], 0.0) + jitter(2), 0.5, 0));
    double swing = std::sin(2 * PI * t / 120);
    c[9] = clamp_count(quadratic_count(25 + 8 * sun + 2 * swing + jitter(0.2), -0.0000021, 0.052, -40.5));
    c[10] = clamp_count(quadratic_count(15 + 5 * sun + swing + jitter(0.2), -0.0000021, 0.052, -40.5));
    double tx_temp = 52 + 8 * f + 5 * std::sin(2 * PI * t / 40) + jitter(0.2);  // crosses 55
    c[11] = clamp_count(linear_count(tx_temp, 0.04, -40));
    c[12] = clamp_count(linear_count(20 + 3 * swing + jitter(0.2), 0.04, -40));
    c[13] = clamp_count(quadratic_count(18 + 4 * sun + jitter(0.2), -0.0000019, 0.05, -39.8));
    c[14] = clamp_count(linear_count(-20 + 70 * sun * std::max(std::cos(spin), 0.0) + jitter(0.5), 0.06, -60));
    c[15] = clamp_count(linear_count(-20 + 70 * sun * std::max(-std::cos(spin), 0.0) + jitter(0.5), 0.06, -60));
    c[16] = clamp_count(linear_count(-110 + 40 * std::sin(PI * f) + jitter(1), 0.0244, -120));
    c[17] = clamp_count(2000 + jitter(20));
    c[18] = clamp_count(linear_count(5.0 + jitter(0.02), 0.00147, 0));
    c[19] = clamp_count(linear_count(120 + (flips(s, i, 3, 0.1) ? 60 : 0) + jitter(2), 0.25, 0));

    bool squelch = flips(s, i, 1, 0.3);
    uint16_t rx = 0x800;                          // receiver on
    if (squelch)
        rx |= 0x400 | 0x040;                      // squelch open, uplink carrier present
    if (c[16] < 1000)
        rx |= 0x200;                              // gain high on a weak signal
    if (flips(s, i, 3, 0.1))
        rx |= 0x100;                              // command decoder busy
    if (!flips(s, i, 4, 0.1))
        rx |= 0x080;                              // command link locked
    uint16_t tx = 0x800 | 0x400 | 0x040;          // transmitter on, high, antenna deployed
    if (tx_temp > 55)
        tx |= 0x020;                              // PA temperature alarm
    uint16_t power = 0x200;                       // array connected
    if (sun > 0.2)
        power |= 0x800;                           // charging
    if (15 + 5 * sun < 16)
        power |= 0x400;                           // heater on in the cold
    if (volts < 11.5)
        power |= 0x100;                           // undervoltage
    c[20] = rx;
    c[21] = tx;
    c[22] = power;
    return c;
}

std::vector<sim_chunk> sim_cycle(const sim_settings& s, int64_t i)
{
    std::vector<sim_chunk> out;
    if (!sim_heard(s, i))
        return out;
    double at = sim_cycle_at(s, i);
    auto time = static_cast<uint32_t>(s.start + static_cast<uint32_t>(std::floor(at)));
    sim_rng r = cycle_rng(s.own_fault_seed ? s.fault_seed : s.seed, i, 0xFA17);
    const sim_faults& f = s.faults;
    // Draws in a fixed order, all made whatever the rates, so that a rate changes only
    // its own fault.
    bool noise = r.uniform() < f.noise;
    bool other = r.uniform() < f.other;
    bool escapes = r.uniform() < f.escapes;
    double spoil = r.uniform();
    bool bad = spoil < f.bad_check;
    bool dropped = !bad && spoil < f.bad_check + f.drop;
    bool broken = !bad && !dropped && spoil < f.bad_check + f.drop + f.breaks;
    std::vector<uint16_t> counts = sim_counts(s, i);

    if (s.vlsi) {
        if (noise)
            out.push_back(noise_chunk(r, at, 0xFF));
        sim_chunk c{at, SIM_GOOD, {}, {}, 0, 0};
        std::vector<chan_count> chans = sat_counts(s, i, counts);
        int n = static_cast<int>(chans.size());
        int spoilt = (bad || dropped) && n > 0 ? r.below(n) : -1;
        for (int k = 0; k < n; k++) {
            const int chan = chans[static_cast<size_t>(k)].chan;
            const uint16_t count = chans[static_cast<size_t>(k)].count;
            auto line = vlsi_frame_make(chan, count, false);
            if (k == spoilt && bad) {
                line[VLSI_LINE_SIZE - 1] ^= 0x01;  // a covered check bit
                c.bytes.insert(c.bytes.end(), line.begin(), line.end());
            } else if (k == spoilt) {
                c.bytes.insert(c.bytes.end(), line.begin() + 1, line.end());  // one sync lost
            } else {
                c.bytes.insert(c.bytes.end(), line.begin(), line.end());
                c.samples.push_back({time, chan, count});
                c.good_frames++;
            }
        }
        out.push_back(c);
        return out;
    }

    if (escapes) {
        counts[17] = static_cast<uint16_t>((counts[17] & 0xF00) | 0xC0);
        counts[19] = static_cast<uint16_t>((counts[19] & 0xF00) | 0xDB);
    }
    std::vector<chan_count> chans = sat_counts(s, i, counts);
    std::vector<uint8_t> packet = frame_packet(time, packet_words(chans));
    const ax25_call dest = call_of(s.sat.destination);
    const ax25_call src = call_of(s.sat.source);
    std::vector<uint8_t> ax25 = frame_ax25(dest.call, dest.ssid, src.call, src.ssid, 0x03, 0xF0, packet);
    if (noise)
        out.push_back(noise_chunk(r, at, FEND));
    if (other)
        out.push_back({at, SIM_OTHER, frame_kiss(frame_ax25("CQ", 0, "N0CALL", 7, 0x03, 0xF0, packet)), {}, 0, 0});
    if (bad) {
        ax25.back() ^= 0x01;
        out.push_back({at, SIM_BAD_CHECK, frame_kiss(ax25), {}, 0, 0});
    } else if (dropped) {
        out.push_back({at, SIM_DROPPED, drop_one(r, ax25), {}, 0, 0});
    } else if (broken) {
        out.push_back({at, SIM_BREAK, break_in(r, ax25), {}, 0, 0});
    } else {
        out.push_back({at, SIM_GOOD, frame_kiss(ax25), samples_of(time, chans), 1, 0});
    }
    return out;
}

std::vector<uint8_t> sim_pass_bytes(const sim_settings& s)
{
    std::vector<uint8_t> out;
    if (!s.vlsi)
        out = tnc_start_echo();
    int64_t n = sim_cycles(s);
    if (n < 0)
        n = static_cast<int64_t>(std::ceil(SIM_SHAPE_SECONDS / s.interval));
    for (int64_t i = 0; i < n; i++)
        for (const sim_chunk& c : sim_cycle(s, i))
            out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    return out;
}

std::vector<uint8_t> tnc_input(tnc_state& tnc, std::span<const uint8_t> in)
{
    std::vector<uint8_t> out;
    for (uint8_t b : in) {
        if (tnc.kiss) {
            if (tnc.after_fend && b == 0xFF) {
                tnc.kiss = false;  // the KISS return frame
                tnc.kiss_on = false;
                tnc.line.clear();
                for (char ch : std::string_view("\r\ncmd:"))
                    out.push_back(static_cast<uint8_t>(ch));
            }
            tnc.after_fend = b == FEND;
            continue;
        }
        if (b == '\r') {
            std::string cmd;
            for (char ch : tnc.line)
                cmd.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
            tnc.line.clear();
            out.push_back('\r');
            out.push_back('\n');
            if (cmd == "kiss on")
                tnc.kiss_on = true;
            if (cmd == "restart" && tnc.kiss_on) {
                tnc.kiss = true;
                tnc.after_fend = false;
                continue;
            }
            for (char ch : std::string_view("cmd:"))
                out.push_back(static_cast<uint8_t>(ch));
        } else if (b >= 0x20 && b < 0x7F && tnc.line.size() < 80) {
            tnc.line.push_back(static_cast<char>(b));
            out.push_back(b);
        }
    }
    return out;
}

std::vector<uint8_t> tnc_start_echo()
{
    tnc_state tnc;
    const std::string_view start = "\rkiss on\rrestart\r";
    return tnc_input(tnc, std::span(reinterpret_cast<const uint8_t*>(start.data()), start.size()));
}
