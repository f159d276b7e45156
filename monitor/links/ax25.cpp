// The AX.25 side of the KISS link: address texts, the header test of the telemetry
// frame and the packet check over its information field.
#include "monitor/links/kiss.h"

#include <array>
#include <bit>
#include <cstring>

#include "monitor/core/stats.h"

// The packet check register, set to 0 before each check.
static uint16_t crc_register = 0;

// One CRC-16/XMODEM step in the four-bit folding form: no table, no bit loop.
static constexpr uint16_t crc_step(uint16_t reg, uint8_t byte)
{
    uint16_t t = static_cast<uint16_t>((reg >> 8) ^ byte);
    uint16_t x = static_cast<uint16_t>(t ^ (t >> 4));
    return static_cast<uint16_t>((reg << 8) ^ (x << 12) ^ (x << 5) ^ x);
}

uint16_t pkt_crc_update(int byte)
{
    crc_register = byte < 0 ? 0 : crc_step(crc_register, static_cast<uint8_t>(byte));
    return crc_register;
}

// Eight steps at once, from tables built at compile time out of the folding step. The
// check is linear: a byte v followed by k zero bytes moves a zero register to
// CRC_SLICE[k][v], and the register r itself enters through the first two bytes, so eight
// bytes b0..b7 take r to
// CRC_SLICE[7][(r >> 8) ^ b0] ^ CRC_SLICE[6][(r & 0xFF) ^ b1] ^ CRC_SLICE[5][b2] ^ ... ^
// CRC_SLICE[0][b7]: eight lookups that do not wait on each other, where the folding step
// makes every byte wait on the one before (3.7 times as fast here as two bytes a step).
using crc_table = std::array<uint16_t, 256>;
static constexpr std::array<crc_table, 8> CRC_SLICE = [] {
    std::array<crc_table, 8> t{};
    for (int v = 0; v < 256; v++)
        t[0][static_cast<size_t>(v)] = crc_step(0, static_cast<uint8_t>(v));
    for (size_t k = 1; k < 8; k++)
        for (size_t v = 0; v < 256; v++) {
            // One zero byte more: crc_step(r, 0).
            const uint16_t r = t[k - 1][v];
            t[k][v] = static_cast<uint16_t>((r << 8) ^ t[0][r >> 8]);
        }
    return t;
}();

int16_t pkt_crc_ok(const uint8_t* bytes, int n)
{
    uint16_t reg = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* b = bytes + i;
        reg = static_cast<uint16_t>(
            CRC_SLICE[7][(reg >> 8) ^ b[0]] ^ CRC_SLICE[6][(reg & 0xFF) ^ b[1]] ^
            CRC_SLICE[5][b[2]] ^ CRC_SLICE[4][b[3]] ^ CRC_SLICE[3][b[4]] ^
            CRC_SLICE[2][b[5]] ^ CRC_SLICE[1][b[6]] ^ CRC_SLICE[0][b[7]]);
    }
    for (; i < n; i++)
        reg = crc_step(reg, bytes[i]);
    crc_register = reg;
    return crc_register == 0 ? 1 : 0;
}

void ax25_addr_text(const uint8_t* field, char* text)
{
    int len = 0;
    for (int i = 0; i < 6; i++) {
        char c = static_cast<char>(field[i] >> 1);
        if (c != ' ')
            text[len++] = c;
    }
    if (len == 0) {
        std::strcpy(text, "BLANK");
        return;
    }
    // "-%d" with the SSID (1-15), written by hand: every frame's source has one, and
    // this runs once per frame.
    int ssid = (field[6] & 0x1E) >> 1;
    if (ssid != 0) {
        text[len++] = '-';
        if (ssid >= 10)
            text[len++] = '1';
        text[len++] = static_cast<char>('0' + ssid % 10);
    }
    text[len] = '\0';
}

namespace {

// An address field in the usual form of a call: the call's characters shifted left by
// one and padded with shifted blanks, then the SSID byte. Its seven bytes and the byte
// after them are compared as one word, with bit 0 of each character byte, the bits of
// the SSID byte outside the SSID and the byte after the field (within every frame long
// enough to be tested) masked out.
constexpr std::array<uint8_t, 8> FIELD_MASK = {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0x1E, 0x00};

constexpr uint64_t usual_form(const ax25_call& a)
{
    std::array<uint8_t, 8> f{};
    size_t i = 0;
    for (; a.call[i] != '\0'; i++)
        f[i] = static_cast<uint8_t>(a.call[i] << 1);
    for (; i < 6; i++)
        f[i] = static_cast<uint8_t>(' ' << 1);
    f[6] = static_cast<uint8_t>(a.ssid << 1);
    return std::bit_cast<uint64_t>(f);
}

constexpr ax25_wanted wanted(const ax25_call& a)
{
    ax25_wanted w{usual_form(a), {}};
    ax25_call_text(a, w.text);
    return w;
}

// Whether field's text is text_wanted, whose usual form is form. A field in the usual
// form is told by its bytes alone; any other (blanks inside the call, say) by its text,
// as the text is the test. field has 8 bytes.
bool addr_is(const uint8_t* field, uint64_t form, const char* text_wanted)
{
    uint64_t word;
    std::memcpy(&word, field, sizeof word);
    if ((word & std::bit_cast<uint64_t>(FIELD_MASK)) == form)
        return true;
    char text[AX25_ADDR_TEXT];
    ax25_addr_text(field, text);
    return std::strcmp(text, text_wanted) == 0;
}

}  // namespace

int ax25_filter_make(ax25_filter& f, const char* destination, const char* source)
{
    ax25_call d, s;
    if (!ax25_parse_call(destination, d) || !ax25_parse_call(source, s))
        return -1;
    f = {wanted(d), wanted(s)};
    return 0;
}

ax25_filter ax25_filter_of(const sat_profile& sat)
{
    // The readers fill a profile's addresses only with texts that are addresses; one that
    // is not (a profile filled by hand) leaves the satellite's default pair.
    ax25_filter f;
    if (ax25_filter_make(f, sat.destination, sat.source) != 0)
        ax25_filter_make(f, AX25_DESTINATION_DEFAULT, AX25_SOURCE_DEFAULT);
    return f;
}

int ax25_header_check(const ax25_filter& want, const uint8_t* frame, int16_t n)
{
    if (n < AX25_MIN_FRAME)
        return REJECT_SHORT;
    if (!addr_is(frame, want.destination.form, want.destination.text) ||
        !addr_is(frame + 7, want.source.form, want.source.text))
        return REJECT_FOREIGN;
    if ((frame[14] & 0xEF) != 0x03)
        return REJECT_FOREIGN;
    if (frame[15] != 0xF0)
        return REJECT_FOREIGN;
    return pkt_crc_ok(frame + AX25_PACKET_OFFSET, n - AX25_PACKET_OFFSET) != 0 ? AX25_HEADER_GOOD
                                                                             : REJECT_CHECK;
}

bool ax25_source_is(const ax25_filter& f, const uint8_t* frame, int16_t n)
{
    // The field's test reads the byte after it too: the control byte, within 16 bytes.
    return n >= AX25_PACKET_OFFSET && addr_is(frame + 7, f.source.form, f.source.text);
}

bool ax25_same_source(const ax25_filter& a, const ax25_filter& b)
{
    return std::strcmp(a.source.text, b.source.text) == 0;
}
