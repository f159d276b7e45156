// The archive record: a 16-bit little-endian length, then a standard packet of that many
// bytes (a 32-bit little-endian time, then 16-bit entry words). Its limits, a parser over
// the bytes in hand that says what it found, the encoder that writes one, and the
// entry-type rule. Header only and
// free of the rest of the tree: the monitor, orbconv and orbexport include it; each keeps
// its own reading loop and decides what a status means for its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr size_t ARC_LEN_SIZE = 2;      // the length word in front of a packet
constexpr size_t ARC_TIME_SIZE = 4;     // the time field, the shortest whole packet
constexpr size_t ARC_RECORD_MAX = 276;  // the longest packet the monitor holds or writes

// What arc_parse found at the start of the bytes.
enum arc_status {
    ARC_OK,         // a whole record of ARC_TIME_SIZE..max bytes: length, time, packet set
    ARC_NEED_MORE,  // the bytes end inside the record: size says how many it takes
    ARC_TOO_SHORT,  // the length word is below ARC_TIME_SIZE (length, size set)
    ARC_TOO_LONG,   // the length word is above the limit given (length, size set)
};

// One record as the parser saw it; packet points into the bytes given.
struct arc_record {
    size_t length = 0;  // the length word (0 while fewer than two bytes are in hand)
    size_t size = 0;    // bytes the record takes: ARC_LEN_SIZE + length
    uint32_t time = 0;  // the packet's time field (ARC_OK)
    std::span<const uint8_t> packet;  // the length bytes after the length word (ARC_OK)
};

// Parses the record at the start of bytes. The length word is judged as soon as it is
// in hand (too long above max, too short below the time field), before the rest of the
// record has to be there; otherwise ARC_NEED_MORE until all of it is. No side effects.
inline arc_status arc_parse(std::span<const uint8_t> bytes, arc_record& rec,
                            size_t max = ARC_RECORD_MAX)
{
    if (bytes.size() < ARC_LEN_SIZE) {
        rec.length = 0;
        rec.size = ARC_LEN_SIZE;
        return ARC_NEED_MORE;
    }
    rec.length = static_cast<size_t>(bytes[0] | bytes[1] << 8);
    rec.size = ARC_LEN_SIZE + rec.length;
    if (rec.length > max)
        return ARC_TOO_LONG;
    if (rec.length < ARC_TIME_SIZE)
        return ARC_TOO_SHORT;
    if (bytes.size() < rec.size)
        return ARC_NEED_MORE;
    rec.packet = bytes.subspan(ARC_LEN_SIZE, rec.length);
    rec.time = static_cast<uint32_t>(rec.packet[0]) | static_cast<uint32_t>(rec.packet[1]) << 8 |
               static_cast<uint32_t>(rec.packet[2]) << 16 |
               static_cast<uint32_t>(rec.packet[3]) << 24;
    return ARC_OK;
}

// Encodes the record of packet into out, the parser's inverse: the length word, then the
// packet. Returns the record's size (ARC_LEN_SIZE + packet.size()), or 0 with out
// untouched when out is too small or the packet longer than a length word can say.
inline size_t arc_encode(std::span<const uint8_t> packet, std::span<uint8_t> out)
{
    const size_t size = ARC_LEN_SIZE + packet.size();
    if (packet.size() > 0xFFFF || out.size() < size)
        return 0;
    out[0] = static_cast<uint8_t>(packet.size() & 0xFF);
    out[1] = static_cast<uint8_t>((packet.size() >> 8) & 0xFF);
    for (size_t i = 0; i < packet.size(); i++)
        out[ARC_LEN_SIZE + i] = packet[i];
    return size;
}

// Entry words: the type in the top four bits, a 12-bit value below. Types 0 (a sample,
// then the next channel), 1 (a sample) and 2 (set the channel) are the legal ones; 3-15
// are illegal entries, which a reader may skip or stop at.
constexpr unsigned ARC_ENTRY_SAMPLE_NEXT = 0;
constexpr unsigned ARC_ENTRY_SAMPLE = 1;
constexpr unsigned ARC_ENTRY_SET_CHANNEL = 2;
constexpr unsigned ARC_VALUE_MASK = 0x0FFF;

// The type of the entry word w.
constexpr unsigned arc_entry_type(unsigned w) { return w >> 12; }
// Whether an entry type is one of the three legal ones.
constexpr bool arc_entry_legal(unsigned type) { return type <= ARC_ENTRY_SET_CHANNEL; }

// Offset in packet of the first entry word of an illegal type, or packet.size() when
// there is none. Entry words start after the time field; an odd last byte is no word.
inline size_t arc_first_illegal(std::span<const uint8_t> packet)
{
    for (size_t i = ARC_TIME_SIZE; i + 1 < packet.size(); i += 2)
        if (!arc_entry_legal(arc_entry_type(static_cast<unsigned>(packet[i + 1]) << 8)))
            return i;
    return packet.size();
}
