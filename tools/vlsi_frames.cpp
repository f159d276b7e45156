// The check is a plain cyclic code with no final inversion, so the 14 bits that bring
// its register to 0 are the register itself after bytes 0-5, fed out top bit first.
#include "vlsi_frames.h"

namespace {

constexpr uint32_t CHECK_INIT = 0x324A;
constexpr uint32_t CHECK_POLY = 0x3001;
constexpr uint32_t CHECK_MASK = 0x3FFF;

}  // namespace

void vlsi_frame_seal(uint8_t* frame)
{
    uint32_t r = CHECK_INIT;
    for (int i = 0; i < 6; ++i) {
        for (int b = 0; b < 8; ++b) {
            const uint32_t f = ((frame[i] >> b) ^ (r >> 13)) & 1;
            r = (r << 1) & CHECK_MASK;
            if (f)
                r ^= CHECK_POLY;
        }
    }
    // Bits 0-6 of byte 6 take register bits 13-7, bits 0-6 of byte 7 bits 6-0.
    uint8_t b6 = frame[6] & 0x80;
    uint8_t b7 = frame[7] & 0x80;
    for (int j = 0; j < 7; ++j) {
        b6 |= static_cast<uint8_t>(((r >> (13 - j)) & 1) << j);
        b7 |= static_cast<uint8_t>(((r >> (6 - j)) & 1) << j);
    }
    frame[6] = b6;
    frame[7] = b7;
}

std::array<uint8_t, VLSI_LINE_SIZE> vlsi_frame_make(int chan, int value, bool bcd)
{
    std::array<uint8_t, VLSI_LINE_SIZE> line{};
    line[0] = 0xFF;
    line[1] = 0xFF;
    uint8_t* frame = line.data() + 2;
    int high = 0;
    int low = 0;
    if (bcd) {
        high = (value / 100) % 10;
        low = ((value / 10) % 10) << 4 | value % 10;
    } else {
        high = (value >> 8) & 0x0F;
        low = value & 0xFF;
    }
    frame[3] = static_cast<uint8_t>(((chan >> 3) & 0x0F) << 4);
    frame[4] = static_cast<uint8_t>(high << 4 | (chan & 0x07));
    frame[5] = static_cast<uint8_t>(low);
    vlsi_frame_seal(frame);
    return line;
}
