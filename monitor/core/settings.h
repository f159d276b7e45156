// The monitor's global settings, with the values they have at program start. Options
// and the configuration file set them before the screen is set up; afterwards only
// the keys (page, colours), the KISS link and the playback (last_packet_time) and the
// archive writer change them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "codec/ax25_address.h"

constexpr int32_t INITIAL_PACKET_TIME = 630720000;  // 1989-12-27 00:00:00 UTC

struct monitor_settings {
    int16_t page = 0;
    bool raw_counts = false;      // /u: identity calibration for every analog channel
    bool grey = false;            // /g: monochrome screen
    bool archiving = false;       // /a
    bool quit_flag = false;       // set by quit_monitor just before the end
    int16_t screen_mode = 3;      // 3 colour, 7 monochrome
    char cfg_name[80] = "orb5mon";
    char archive_drive[3] = "";
    char archive_dir[256] = "";
    char archive_prefix[260] = "";  // drive, directory and '/': where data files are made
    char archive[256] = "tp";     // extension of archive file names
    FILE* archive_file = nullptr;
    int16_t satnum = 3;
    int32_t norad = 0;            // "o norad": the NORAD catalogue number, 0 when not given
    char source[AX25_ADDR_TEXT] = "QUILL5-11";  // "o source": the satellite's address
    char destination[AX25_ADDR_TEXT] = "TLM";   // "o destination": the address it sends to
    int16_t status = 64;          // channel number of the first status word
    int32_t last_packet_time = INITIAL_PACKET_TIME;
    int16_t bkcolor = 0;
    int16_t namecolor = 1;
    int16_t valcolor = 3;
    int16_t limcolor = 4;
    int16_t limbkcolor = 15;
    int16_t color1 = 4;           // status bit that is 1
    int16_t color0 = 2;           // status bit that is 0
    int16_t fadsyn0 = 0x45;
    int16_t fadsyn1 = 0x34;
};

extern monitor_settings mon;
