// VLSI frames as the satellite sends them, for the tests and the stream simulator: the
// two sync bytes and 8 frame bytes whose 14-bit check comes out at 0.
#pragma once

#include <array>
#include <cstdint>

constexpr int VLSI_LINE_SIZE = 10;  // 0xFF, 0xFF and frame bytes 0-7

// Sets bits 0-6 of frame bytes 6 and 7 so that the check of the 8 frame bytes is 0;
// bytes 0-5 and bit 7 of bytes 6 and 7 stay as they are.
void vlsi_frame_seal(uint8_t* frame);
// The 10 line bytes of a good frame carrying channel chan (0-127) and value: three BCD
// digits of value (0-999) when bcd, else a 12-bit number (0-4095). Bytes 0-2 and the
// low nibble of byte 3 are 0.
std::array<uint8_t, VLSI_LINE_SIZE> vlsi_frame_make(int chan, int value, bool bcd);
