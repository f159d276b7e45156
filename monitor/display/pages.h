// The telemetry pages (0-4: 69 slots of 26 columns) and status pages (5 on: 46 bits),
// drawn into the console's cell buffer with the text screen operations only.
// Nothing here reads keys or files.
#pragma once

#include <cstdint>
#include <span>

#include "sat/sat_profile.h"

constexpr int SLOTS_PER_PAGE = 69;
constexpr int BITS_PER_PAGE = 46;
constexpr int FIRST_STATUS_PAGE = 5;
constexpr int BITS_PER_WORD = 12;

// Keeps one raw sample of channel chan of the satellite sat and, when sat is the one
// shown (views.sat), draws it if its slot is on the page shown.
// Channels outside 0-79 or undefined are ignored. An analog channel's sample goes into
// its history too, with hist_sample_time (the clock when 0); while the statistics page
// or the graph or the help screen is shown nothing is drawn. The drawing is kept back until the
// console's buffer is next used or shown (con_draw_owed): a burst draws each slot once.
void store_sample(sat_profile& sat, int chan, int16_t raw);
// Stores each sample of samples by store_sample, in order, with what every sample of
// one packet shares (the page shown, the view, the samples' time) read once.
void store_samples(sat_profile& sat, std::span<const chan_sample> samples);
// Draws the heading's time field for t as draw_time does, kept back as store_sample's
// drawing is (0, the clock, is read now); nothing while the help screen is up.
void store_time(int32_t t);
// Clears the page window and draws the heading, the time and everything on mon.page,
// or the statistics page or the graph when views.view says so; drawing kept back by
// store_sample and store_time is dropped, as the window is drawn whole. A page with
// nothing on it says "No channels on this page" in its middle (row 13, columns 29-52).
void redraw();
// Draws the heading's time field for t (seconds since 1970 UTC; 0 means the clock now).
void draw_time(int32_t t);
// Text bkcolor on background namecolor.
void reverse_colours();
// Text namecolor on background bkcolor.
void normal_colours();
