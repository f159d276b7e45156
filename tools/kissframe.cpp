// kissframe: writes one telemetry packet to standard output, as the KISS frame a TNC
// delivers (TLM from QUILL5-11) or, with -a, as the archive record the monitor writes.
//   kissframe [-a] [-x] [-c command] TIME [WORD ...]   (numbers in C notation: 0x2005, 291)
// -x spoils the packet check of the frame (its last check byte flipped), for tests.
#include "tools/frames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static bool number(const char* text, unsigned long max, unsigned long& out)
{
    char* end = nullptr;
    out = std::strtoul(text, &end, 0);
    return end != text && *end == '\0' && out <= max;
}

int main(int argc, char** argv)
{
    bool archive = false;
    bool spoil = false;
    unsigned long command = 0;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (std::strcmp(argv[i], "-a") == 0) {
            archive = true;
        } else if (std::strcmp(argv[i], "-x") == 0) {
            spoil = true;
        } else if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc && number(argv[i + 1], 0xFF, command)) {
            i++;
        } else {
            break;
        }
    }
    unsigned long time = 0;
    if (i >= argc || !number(argv[i], 0xFFFFFFFF, time)) {
        std::fprintf(stderr, "usage: kissframe [-a] [-x] [-c command] TIME [WORD ...]\n");
        return 1;
    }
    std::vector<uint16_t> words;
    for (i++; i < argc; i++) {
        unsigned long w = 0;
        if (!number(argv[i], 0xFFFF, w)) {
            std::fprintf(stderr, "kissframe: bad word '%s'\n", argv[i]);
            return 1;
        }
        words.push_back(static_cast<uint16_t>(w));
    }
    std::vector<uint8_t> packet = frame_packet(static_cast<uint32_t>(time), words);
    std::vector<uint8_t> ax25 = frame_tlm(packet);
    if (spoil)
        ax25.back() ^= 0x01;
    std::vector<uint8_t> out = archive ? frame_archive_record(packet)
                                       : frame_kiss(ax25, static_cast<uint8_t>(command));
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
