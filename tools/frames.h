// Builds the byte streams the monitor receives, for tests, benchmarks and the demo
// simulator: AX.25 addresses and UI frames, standard packets, the packet check and KISS
// framing. Independent of the monitor; allocates freely.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "codec/ax25_address.h"
#include "codec/kiss_codec.h"

// A 7-byte AX.25 address field: callsign shifted left one bit, blank-padded to six
// characters, SSID 0-15 in bits 4-1 of byte 6 (bits 7-5 set, as on the air).
std::array<uint8_t, 7> frame_addr(std::string_view call, int ssid);
// A standard packet: 32-bit little-endian time, then the 16-bit little-endian words.
std::vector<uint8_t> frame_packet(uint32_t time, std::span<const uint16_t> words);
// CRC-16/XMODEM of the bytes, computed bit by bit (poly 0x1021, init 0, no reflection).
uint16_t frame_crc(std::span<const uint8_t> bytes);
// An AX.25 frame: destination, source, control, protocol id, the packet and its check
// (CRC of the packet, high byte first).
std::vector<uint8_t> frame_ax25(std::string_view dest, int dest_ssid, std::string_view src,
                                int src_ssid, uint8_t control, uint8_t pid,
                                std::span<const uint8_t> packet);
// The telemetry frame the monitor accepts by default: AX25_DESTINATION_DEFAULT (TLM) from
// AX25_SOURCE_DEFAULT (QUILL5-11), UI (0x03), PID 0xF0.
std::vector<uint8_t> frame_tlm(std::span<const uint8_t> packet);
// KISS escaping of data bytes: 0xC0 becomes DB DC, 0xDB becomes DB DD.
std::vector<uint8_t> frame_kiss_escape(std::span<const uint8_t> bytes);
// A whole KISS frame: FEND, command byte, escaped frame, FEND.
std::vector<uint8_t> frame_kiss(std::span<const uint8_t> ax25, uint8_t command = 0x00);
// One archive record: the 16-bit little-endian length, then the packet.
std::vector<uint8_t> frame_archive_record(std::span<const uint8_t> packet);
