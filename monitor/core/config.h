// The configuration file (channel tables and option lines) and the limits file.
// Messages go to the standard streams; a faulty line waits for a key; fatal faults end
// the program with status 1.
#pragma once

// Fills the three tables from <SATCFG dir>/<base>.cfg, sets the option settings, then
// reads the limits file <same dir>/<base>.lim. Returns only with the tables loaded.
void load_config(const char* base);
// Reads the limits file at path into the analog channels' limit fields; never fails.
void load_limits(const char* path);
// 1 when value lies outside the limits of chan (strictly), 0 otherwise or without limits.
int16_t limit_test(int chan, double value);
