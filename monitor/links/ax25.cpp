// The AX.25 side of the KISS link: address texts, the header test of the telemetry
// frame and the packet check over its information field.
#include "monitor/links/kiss.h"

#include <cstring>

#include "monitor/core/stats.h"

uint16_t short_frames = 0;
uint16_t long_frames = 0;
uint16_t bad_pid_frames = 0;
int ax25_reject = REJECT_CHECK;

// The packet check register, set to 0 before each check.
static uint16_t crc_register = 0;

// One CRC-16/XMODEM step in the four-bit folding form: no table, no bit loop.
static inline uint16_t crc_step(uint16_t reg, uint8_t byte)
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

int16_t pkt_crc_ok(const uint8_t* bytes, int n)
{
    // The same steps as pkt_crc_update on a register kept in a local of 32 bits: bits
    // above 15 collect garbage but never reach bits 0-15 (only shifts left and the
    // masked byte 1 feed them), so one cut at the end is enough.
    uint32_t reg = 0;
    for (int i = 0; i < n; i++) {
        uint32_t t = ((reg >> 8) ^ bytes[i]) & 0xFF;
        uint32_t x = t ^ (t >> 4);
        reg = (reg << 8) ^ (x << 12) ^ (x << 5) ^ x;
    }
    crc_register = static_cast<uint16_t>(reg);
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

int16_t ax25_header_ok(const uint8_t* frame, int16_t n)
{
    if (n < AX25_MIN_FRAME) {
        short_frames++;
        ax25_reject = REJECT_SHORT;
        return 0;
    }
    ax25_reject = REJECT_FOREIGN;
    char text[AX25_ADDR_TEXT];
    ax25_addr_text(frame, text);
    if (std::strcmp(text, "TLM") != 0)
        return 0;
    ax25_addr_text(frame + 7, text);
    if (std::strcmp(text, "QUILL5-11") != 0)
        return 0;
    if ((frame[14] & 0xEF) != 0x03)
        return 0;
    if (frame[15] != 0xF0) {
        bad_pid_frames++;
        return 0;
    }
    ax25_reject = REJECT_CHECK;
    return pkt_crc_ok(frame + AX25_PACKET_OFFSET, n - AX25_PACKET_OFFSET);
}
