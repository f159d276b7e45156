// The KISS framing: its special bytes, the bounds of a frame, escaping and the undoing
// of escapes by the de-framer's rule. Header only and free of the rest of the tree: the
// link's de-framer, the KISS server, the frame tools and the simulator include it. It
// reads no stream and keeps no state; a de-framer over a stream is the link's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr uint8_t FEND = 0xC0;   // frame delimiter
constexpr uint8_t FESC = 0xDB;   // escape: the next byte stands for a special byte
constexpr uint8_t TFEND = 0xDC;  // after FESC: a data byte 0xC0
constexpr uint8_t TFESC = 0xDD;  // after FESC: a data byte 0xDB

constexpr int KISS_MAX_FRAME = 275;                // bytes a de-framer stores at most
constexpr int KISS_FRAME_BUF = KISS_MAX_FRAME + 1;  // the buffer a de-framer fills

// Room for n data bytes escaped, with the FENDs before and after: each byte two at worst.
constexpr size_t kiss_escaped_max(size_t n) { return 2 * n + 2; }

// Escapes the bytes into out (room for 2 * bytes.size()): FEND becomes FESC TFEND, FESC
// becomes FESC TFESC. Returns the bytes written; adds no FEND.
inline size_t kiss_escape(std::span<const uint8_t> bytes, uint8_t* out)
{
    size_t k = 0;
    for (uint8_t b : bytes) {
        if (b == FEND) {
            out[k++] = FESC;
            out[k++] = TFEND;
        } else if (b == FESC) {
            out[k++] = FESC;
            out[k++] = TFESC;
        } else {
            out[k++] = b;
        }
    }
    return k;
}

// A frame whose bytes end in FESC: the FEND after the escape ends it, and a de-framer
// drops it (kiss_unescape's answer for it).
constexpr size_t KISS_BAD_ESCAPE = static_cast<size_t>(-1);

// The bytes between two FENDs (a FEND is never data, so none among them) as a de-framer
// stores them, into out (room for bytes.size()): FESC TFEND gives FEND, FESC TFESC gives
// FESC, FESC before any other byte uses that byte up and stores nothing. Returns the
// bytes written, or KISS_BAD_ESCAPE when the bytes end in FESC (or a FEND follows one):
// the frame is then dropped, whatever out holds.
inline size_t kiss_unescape(std::span<const uint8_t> bytes, uint8_t* out)
{
    size_t k = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] != FESC) {
            out[k++] = bytes[i];
            continue;
        }
        if (++i == bytes.size() || bytes[i] == FEND)
            return KISS_BAD_ESCAPE;
        if (bytes[i] == TFEND)
            out[k++] = FEND;
        else if (bytes[i] == TFESC)
            out[k++] = FESC;
    }
    return k;
}
