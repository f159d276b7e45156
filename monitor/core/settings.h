// The monitor's global settings, with the values they have at program start: the
// screen's and the program's (the satellite's are in its profile, sat/sat_profile.h). Options
// and the configuration file set them before the screen is set up; afterwards only
// the keys (page, colours), the KISS link and the playback (last_packet_time) and the
// archive writer change them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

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
