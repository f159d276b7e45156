// passgen: writes the byte stream a TNC in KISS mode delivers during one simulated pass
// of Quill-5, as a raw capture for the monitor's raw playback (/r) and the demo.
//   passgen START_TIME PACKETS [STEP_SECONDS]
// Each packet carries the analog channels 0-19 and the status words 64-66 of the
// example configuration. The stream begins with the TNC's command-mode chatter and
// holds, like a real pass, a frame spoiled by noise and a frame of another station;
// the monitor drops both. Values follow smooth curves; the transmitter heats up past
// its limit near the end of the pass. The output is the same for the same arguments.
#include "tools/frames.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int ANALOG_CHANNELS = 20;
constexpr int FIRST_STATUS_WORD = 64;

// Raw count of analog channel c at fraction f (0..1) of the pass.
uint16_t analog_count(int c, double f)
{
    double wave = std::sin(6.2832 * (f * 1.5 + c * 0.13));
    double count;
    switch (c) {
    case 0: count = 2540 + 60 * wave; break;            // battery voltage ~12.4 V
    case 1: count = 2100 + 300 * wave; break;           // battery current
    case 2: count = 2030 + 40 * wave; break;            // bus voltage
    case 11: count = 1500 + 1000 * f * f; break;        // transmitter temp, rising
    case 18: count = 3400 + 20 * wave; break;           // 5 V rail
    case 16: count = 1800 + 1200 * std::sin(3.1416 * f); break;  // AGC over the pass
    default: count = 1200 + 800 * wave; break;
    }
    if (count < 0)
        count = 0;
    if (count > 4095)
        count = 4095;
    return static_cast<uint16_t>(count);
}

// The three status words at packet i.
void status_words(int i, int packets, uint16_t out[3])
{
    uint16_t rx = 0x800 | 0x080;                        // receiver on, command link locked
    if (i % 5 == 0)
        rx |= 0x400;                                    // squelch opens now and then
    uint16_t tx = 0x800 | 0x400 | 0x040;                // transmitter on, high, antenna out
    if (i > packets * 3 / 4)
        tx |= 0x020;                                    // PA temperature alarm late in the pass
    uint16_t power = 0x800 | 0x200;                     // charging, array connected
    out[0] = rx;
    out[1] = tx;
    out[2] = power;
}

void put(const std::vector<uint8_t>& bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: passgen START_TIME PACKETS [STEP_SECONDS]\n");
        return 1;
    }
    uint32_t start = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    int packets = std::atoi(argv[2]);
    int step = argc > 3 ? std::atoi(argv[3]) : 20;
    if (packets < 1 || step < 1) {
        std::fprintf(stderr, "passgen: PACKETS and STEP_SECONDS must be 1 or more\n");
        return 1;
    }
    std::fputs("\r\ncmd:kiss on\r\ncmd:restart\r\nKISS mode on\r\n", stdout);
    for (int i = 0; i < packets; i++) {
        double f = packets > 1 ? static_cast<double>(i) / (packets - 1) : 0.0;
        std::vector<uint16_t> words = {0x2000};
        for (int c = 0; c < ANALOG_CHANNELS; c++)
            words.push_back(analog_count(c, f));
        words.push_back(0x2000 | FIRST_STATUS_WORD);
        uint16_t status[3];
        status_words(i, packets, status);
        words.insert(words.end(), status, status + 3);
        std::vector<uint8_t> packet = frame_packet(start + static_cast<uint32_t>(i * step), words);
        std::vector<uint8_t> ax25 = frame_tlm(packet);
        if (i == packets / 3) {
            std::vector<uint8_t> noisy = ax25;        // a bit lost in the noise
            noisy[20] ^= 0x10;
            put(frame_kiss(noisy));
        }
        if (i == packets / 2) {
            std::vector<uint8_t> other = frame_ax25("CQ", 0, "N0CALL", 7, 0x03, 0xF0, packet);
            put(frame_kiss(other));
        }
        put(frame_kiss(ax25));
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
