// The configuration file (channel tables and option lines) and the limits file.
// Messages go to the standard streams; a faulty line waits for a key (unless
// cfg_fault_waits is off); fatal faults end the program with status 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int CFG_LINE_MAX = 99;  // characters of a configuration line, line end apart
constexpr int LIM_LINE_MAX = 78;  // characters of a limits line, line end apart

// When false, a faulty configuration line is reported without the key wait (programs
// without a screen); true by default.
extern bool cfg_fault_waits;

// Fills the three tables from <SATCFG dir>/<base>.cfg, sets the option settings, then
// reads the limits file <same dir>/<base>.lim, by load_config_files. Returns only with
// the tables loaded.
void load_config(const char* base);
// Loads the configuration file at cfg_path and then the limits file at lim_path exactly
// as load_config does (load_config builds the two paths from SATCFG and calls this).
void load_config_files(const char* cfg_path, const char* lim_path);
// Reads the limits file at path into the analog channels' limit fields; never fails.
void load_limits(const char* path);

// Path of <base><ext> in the directory that satcfg names by split_dir_value (null or
// empty: the current directory); built with '/'.
std::string config_path(const char* satcfg, const char* base, const char* ext);

// Reads the whole file at path into text. False when it cannot be opened or read.
bool cfg_read_file(const char* path, std::string& text);
// The next line of text from pos: at most max characters, then its line end ("\n" or
// "\r\n") when one follows; a longer line comes in pieces. pos moves past it; an empty
// result means the end of the text.
std::string_view cfg_next_line(std::string_view text, size_t& pos, int max);

// False when text (after blanks, as sscanf's %d reads it) starts with a decimal number
// that does not fit an int; true when it fits or when no number starts there.
bool cfg_int_fits(const char* text);

// The line readers of load_config. Each takes one line as read (with its line end, at
// most CFG_LINE_MAX characters before it) and its line number; a faulty line gets its
// error report on standard error and a key wait (with cfg_fault_waits), and defines nothing. Fatal faults exit 1.
// Line a: an analog channel at slot_counter, which advances by its sample count.
void read_analog_line(const char* line, int line_no, int& slot_counter);
// Line d: a status-word channel at slot_counter, which advances by 1.
void read_status_channel_line(const char* line, int line_no, int& slot_counter);
// Line s: a status bit at bit_slot_counter, which advances by 1.
void read_status_bit_line(const char* line, int line_no, int& bit_slot_counter);
// Line e: the next engineering record; eng_count (records stored) advances by 1.
void read_eng_line(const char* line, int line_no, int& eng_count);
// Line o: sets the first setting whose format converts; anything else changes nothing.
void read_option_line(const char* line);

// Prints "Any key to continue..." on standard error and reads and discards one key.
void wait_for_key();
