// vlsiframe: writes VLSI frames to standard output as the satellite sends them, one per
// CHANNEL:VALUE argument (two sync bytes, eight frame bytes, check 0).
//   vlsiframe [-b] [-x] CHANNEL:VALUE ...   (channel 0-127; numbers in C notation)
// -b writes the values as three BCD digits (0-999), as analog channels of satellites
// below 5 carry them; -x spoils the check of every frame (bit 0 of byte 7), for tests.
#include "tools/vlsi_frames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static bool number(const char* text, char stop, unsigned long max, unsigned long& out,
                   const char*& end)
{
    char* e = nullptr;
    out = std::strtoul(text, &e, 0);
    end = e;
    return e != text && *e == stop && out <= max;
}

int main(int argc, char** argv)
{
    bool bcd = false;
    bool spoil = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (std::strcmp(argv[i], "-b") == 0)
            bcd = true;
        else if (std::strcmp(argv[i], "-x") == 0)
            spoil = true;
        else
            break;
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: vlsiframe [-b] [-x] CHANNEL:VALUE ...\n");
        return 1;
    }
    std::vector<uint8_t> out;
    for (; i < argc; i++) {
        unsigned long chan = 0;
        unsigned long value = 0;
        const char* end = nullptr;
        if (!number(argv[i], ':', 127, chan, end) ||
            !number(end + 1, '\0', bcd ? 999 : 4095, value, end)) {
            std::fprintf(stderr, "vlsiframe: bad sample '%s'\n", argv[i]);
            return 1;
        }
        auto line = vlsi_frame_make(static_cast<int>(chan), static_cast<int>(value), bcd);
        if (spoil)
            line[VLSI_LINE_SIZE - 1] ^= 0x01;
        out.insert(out.end(), line.begin(), line.end());
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
