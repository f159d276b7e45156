// The KISS and AX.25 half of the frame builder.
#include "tools/frames.h"

// The shift leaves bit 0 of each character clear: 'T' (0x54) becomes 0xA8. Characters after the
// sixth are ignored, and only the low four bits of ssid count, so 11 gives 0xE0 | 0x16 = 0xF6.
std::array<uint8_t, 7> frame_addr(std::string_view call, int ssid)
{
    std::array<uint8_t, 7> field{};
    for (size_t i = 0; i < 6; i++) {
        char c = i < call.size() ? call[i] : ' ';
        field[i] = static_cast<uint8_t>(static_cast<uint8_t>(c) << 1);
    }
    field[6] = static_cast<uint8_t>(0xE0 | (ssid & 0x0F) << 1);
    return field;
}

std::vector<uint8_t> frame_packet(uint32_t time, std::span<const uint16_t> words)
{
    std::vector<uint8_t> p;
    // Low byte first: time 0x12345678 goes out as 78 56 34 12.
    for (int i = 0; i < 4; i++)
        p.push_back(static_cast<uint8_t>(time >> (8 * i)));
    for (uint16_t w : words) {
        p.push_back(static_cast<uint8_t>(w & 0xFF));
        p.push_back(static_cast<uint8_t>(w >> 8));
    }
    return p;
}

uint16_t frame_crc(std::span<const uint8_t> bytes)
{
    uint16_t crc = 0;
    for (uint8_t b : bytes) {
        for (int bit = 7; bit >= 0; bit--) {
            // The bit about to leave the register is combined with the next message bit, highest
            // first. For the single byte 0x01 the first seven steps leave 0, and the last one
            // gives 0x1021.
            bool top = ((crc >> 15) ^ (b >> bit)) & 1;
            crc = static_cast<uint16_t>(crc << 1);
            if (top)
                crc ^= 0x1021;
        }
    }
    return crc;
}

std::vector<uint8_t> frame_ax25(std::string_view dest, int dest_ssid, std::string_view src,
                                int src_ssid, uint8_t control, uint8_t pid,
                                std::span<const uint8_t> packet)
{
    std::vector<uint8_t> f;
    // The 18 bytes are two addresses of 7, control, protocol id and a check of 2.
    f.reserve(packet.size() + 18);  // see frame_kiss
    auto d = frame_addr(dest, dest_ssid);
    auto s = frame_addr(src, src_ssid);
    f.insert(f.end(), d.begin(), d.end());
    f.insert(f.end(), s.begin(), s.end());
    f.push_back(control);
    f.push_back(pid);
    f.insert(f.end(), packet.begin(), packet.end());
    // The check covers the packet alone, so changing an address or the control byte leaves it
    // unchanged.
    uint16_t crc = frame_crc(packet);
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc & 0xFF));
    return f;
}

std::vector<uint8_t> frame_tlm(std::span<const uint8_t> packet)
{
    // Being static constexpr, both calls are parsed at compile time and no work is repeated for
    // each frame.
    static constexpr ax25_call destination = [] {
        ax25_call a;
        ax25_parse_call(AX25_DESTINATION_DEFAULT, a);
        return a;
    }();
    static constexpr ax25_call source = [] {
        ax25_call a;
        ax25_parse_call(AX25_SOURCE_DEFAULT, a);
        return a;
    }();
    return frame_ax25(destination.call, destination.ssid, source.call, source.ssid, 0x03, 0xF0, packet);
}

std::vector<uint8_t> frame_kiss_escape(std::span<const uint8_t> bytes)
{
    // The worst case is that every byte needs escaping, which doubles the length; the count
    // kiss_escape returns then trims the vector to what was written.
    std::vector<uint8_t> out(2 * bytes.size());
    out.resize(kiss_escape(bytes, out.data()));
    return out;
}

std::vector<uint8_t> frame_kiss(std::span<const uint8_t> ax25, uint8_t command)
{
    // Built up from empty, with room reserved: an initialised vector grown by insert()
    // trips a false out-of-bounds warning of the optimiser at -O3.
    std::vector<uint8_t> out;
    // Room for the worst case: two FENDs, a command escaped to two bytes, and a body doubled in
    // length.
    out.reserve(2 * ax25.size() + 4);
    out.push_back(FEND);
    uint8_t cmd[1] = {command};
    // The command is escaped like data, so a command of 0xC0 cannot be mistaken for a frame
    // boundary.
    auto c = frame_kiss_escape(cmd);
    out.insert(out.end(), c.begin(), c.end());
    auto body = frame_kiss_escape(ax25);
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(FEND);
    return out;
}

std::vector<uint8_t> frame_archive_record(std::span<const uint8_t> packet)
{
    std::vector<uint8_t> r;
    r.reserve(packet.size() + 2);
    // A packet of 300 bytes (0x012C) gets the prefix 2C 01. Two bytes hold lengths up to 65535, so
    // a packet must not be longer.
    r.push_back(static_cast<uint8_t>(packet.size() & 0xFF));
    r.push_back(static_cast<uint8_t>(packet.size() >> 8));
    r.insert(r.end(), packet.begin(), packet.end());
    return r;
}
