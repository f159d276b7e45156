// The recorded pass of the KISS benchmarks: kiss_bench runs it from the serial ring,
// kiss_capture writes it to a file for the plain C anchor, so both take the same bytes.
// Builds the bytes only; reads and writes nothing.
#pragma once

#include "tools/frames.h"

#include <cstdint>
#include <vector>

// A pass of whole-satellite packets: channels 0-79 from a set-channel word, changing
// values (some of them bytes that need KISS escapes), a few bad frames between them.
inline std::vector<uint8_t> recorded_pass(bool two = false)
{
    std::vector<uint8_t> s;
    for (uint32_t k = 0; k < 64; k++) {
        std::vector<uint16_t> words{0x2000};
        for (uint16_t c = 0; c < 80; c++)
            words.push_back(static_cast<uint16_t>((c * 37 + k * 101) % 4096 | (c % 16 == 0 ? 0x0C0 : 0)));
        const auto packet = frame_packet(1797800700 + k * 10, words);
        auto f = frame_kiss(two && k % 2 == 1 ? frame_ax25("TLM", 0, "QUILL3", 11, 0x03, 0xF0, packet)
                                              : frame_tlm(packet));
        s.insert(s.end(), f.begin(), f.end());
        if (k % 16 == 15) {
            auto bad = frame_ax25("N0CALL", 0, "QUILL5", 11, 0x03, 0xF0, frame_packet(0, words));
            auto kb = frame_kiss(bad);
            s.insert(s.end(), kb.begin(), kb.end());
        }
    }
    return s;
}


// The same pass from two satellites: every other packet from QUILL3-11.
inline std::vector<uint8_t> recorded_pass_two()
{
    return recorded_pass(true);
}
