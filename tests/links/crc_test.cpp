// The packet check against the plain bit-by-bit CRC-16/XMODEM (polynomial 0x1021, MSB
// first): every byte value from every register value, and whole runs through pkt_crc_ok.
#include "monitor/links/kiss.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The check shifted in one bit at a time, most significant bit first.
uint16_t bitwise_step(uint16_t reg, uint8_t byte)
{
    reg = static_cast<uint16_t>(reg ^ (byte << 8));
    for (int bit = 0; bit < 8; bit++)
        reg = static_cast<uint16_t>(reg & 0x8000 ? (reg << 1) ^ 0x1021 : reg << 1);
    return reg;
}

// Every register value is reached from 0 by exactly one pair of bytes (two steps of a
// degree-16 check form a one-to-one map), so the pairs a, b walk all 65,536 registers and
// each is stepped with every byte value c.
TEST(PacketCheckForms, EveryByteFromEveryRegister)
{
    int wrong = 0;
    for (int a = 0; a < 256; a++)
        for (int b = 0; b < 256; b++) {
            uint16_t reg = bitwise_step(bitwise_step(0, static_cast<uint8_t>(a)), static_cast<uint8_t>(b));
            for (int c = 0; c < 256; c++) {
                pkt_crc_update(-1);
                pkt_crc_update(a);
                pkt_crc_update(b);
                uint16_t got = pkt_crc_update(c);
                uint16_t want = bitwise_step(reg, static_cast<uint8_t>(c));
                if (got != want && ++wrong <= 5)
                    ADD_FAILURE() << "register " << reg << " byte " << c << ": " << got << " != " << want;
            }
        }
    EXPECT_EQ(wrong, 0);
}

// pkt_crc_ok has its own loop: runs of every length up to a long frame's, each with its
// check bytes appended (good), with the low check byte changed, and with one bit of the
// data flipped (both bad); and the register it leaves after the run alone.
TEST(PacketCheckForms, RunsWithTheirCheckBytes)
{
    for (int n = 0; n <= 275; n++) {
        std::vector<uint8_t> run(static_cast<size_t>(n) + 2);
        uint16_t reg = 0;
        for (int i = 0; i < n; i++) {
            run[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 151 + n * 7 + 0xC0);
            reg = bitwise_step(reg, run[static_cast<size_t>(i)]);
        }
        run[static_cast<size_t>(n)] = static_cast<uint8_t>(reg >> 8);
        run[static_cast<size_t>(n) + 1] = static_cast<uint8_t>(reg);
        EXPECT_EQ(pkt_crc_ok(run.data(), n + 2), 1) << n;
        run[static_cast<size_t>(n) + 1] ^= 0x01;
        EXPECT_EQ(pkt_crc_ok(run.data(), n + 2), 0) << n;
        run[static_cast<size_t>(n) + 1] ^= 0x01;
        if (n > 0) {
            run[static_cast<size_t>(n / 2)] ^= 0x80;
            EXPECT_EQ(pkt_crc_ok(run.data(), n + 2), 0) << n;
            run[static_cast<size_t>(n / 2)] ^= 0x80;
        }
        // The register itself after the run alone, at every length modulo 8 (pkt_crc_ok
        // takes eight bytes at a time, then the rest one by one): one more step shows it.
        pkt_crc_ok(run.data(), n);
        EXPECT_EQ(pkt_crc_update(0x5A), bitwise_step(reg, 0x5A)) << n;
    }
}

}  // namespace
