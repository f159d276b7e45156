// The configuration file (channel tables and option lines) and the limits file. The
// readers fill the satellite profile handed to them (and the screen's settings) and return what
// they have to say as a list of diagnostics; they print nothing, wait for no key and never end the
// program: the program shows the diagnostics, waits and ends as it decides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sat/sat_profile.h"

constexpr int CFG_LINE_MAX = 99;  // characters of a configuration line, line end apart
constexpr int LIM_LINE_MAX = 78;  // characters of a limits line, line end apart

// What a diagnostic is.
enum cfg_kind : uint8_t {
    CFG_HEADING,   // a whole line naming a file being read
    CFG_PROGRESS,  // a channel's or a limit's progress text; it ends in '\r' so that the
                   // next text overwrites it
    CFG_FAULT,     // a faulty line, skipped (the monitor waits for a key after it), or,
                   // when fatal, the fault that stopped loading
    CFG_NOTE,      // a line that took no effect (an unknown option, a limits line not
                   // used): no text of its own on the streams, no key wait; its one line
                   // (what) is told like the faults'
};

// One message of loading, in the order loading met it.
struct cfg_diag {
    int line;        // line of its file (1 up); 0 when it concerns no line
    cfg_kind kind;
    bool fatal;      // loading stopped here; the monitor ends with status 1
    bool on_stderr;  // the stream the monitor shows it on: standard error, else output
    std::string text;  // the whole text, line ends included (empty for a note)
    std::string file = {};  // a fault's or note's file, its path as opened
    std::string what = {};  // a fault's or note's one line, without file and line number
                            // and without control characters; empty for the others
};

// The outcome of loading: the profile and settings are filled in place.
struct cfg_result {
    int status = 0;  // 0 loaded (faulty lines skipped); 1 a fatal fault stopped loading
    std::vector<cfg_diag> diags;
};

// The one line of a fault or note: "<file>:<line>: <what>" ("<file>: <what>" for line 0),
// without a line end; empty for a heading or a progress text.
std::string cfg_diag_line(const cfg_diag& d);

// Fills the profile sat from <SATCFG dir>/<base>.cfg, sets the option settings, then
// reads the limits file <same dir>/<base>.lim, by load_config_files.
cfg_result load_config(sat_profile& sat, const char* base);
// Loads the configuration file at cfg_path and then the limits file at lim_path exactly
// as load_config does (load_config builds the two paths from SATCFG and calls this).
// Status 1 when the file cannot be read or a fatal fault stopped loading; the limits
// file is then not read.
cfg_result load_config_files(sat_profile& sat, const char* cfg_path, const char* lim_path);
// Reads the limits file at path into the analog channels' limit fields, adding its
// heading and progress texts to result, and a note for each line that gives no channel
// its limits (a comment or a blank line apart); never fails.
void load_limits(sat_profile& sat, const char* path, cfg_result& result);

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
// most CFG_LINE_MAX characters before it) and its line number, and adds its progress
// text or its fault to result; a faulty line defines nothing. A fatal fault sets
// result.status to 1, and loading must stop.
// Line a: an analog channel at slot_counter, which advances by its sample count.
void read_analog_line(sat_profile& sat, const char* line, int line_no, int& slot_counter,
                      cfg_result& result);
// Line d: a status-word channel at slot_counter, which advances by 1.
void read_status_channel_line(sat_profile& sat, const char* line, int line_no, int& slot_counter,
                              cfg_result& result);
// Line s: a status bit at bit_slot_counter, which advances by 1.
void read_status_bit_line(sat_profile& sat, const char* line, int line_no, int& bit_slot_counter,
                          cfg_result& result);
// Line e: an engineering channel, checked and counted but not kept; eng_count (lines
// taken) advances by 1, and a line when MAX_ENG were taken is fatal.
void read_eng_line(const char* line, int line_no, int& eng_count, cfg_result& result);
// What an option line did.
enum cfg_option : uint8_t {
    CFG_OPTION_SET,      // a setting took its value
    CFG_OPTION_UNKNOWN,  // no option has the line's name (or it has none)
    CFG_OPTION_BAD,      // a known name, but its value does not convert or is refused
};
// Line o: sets the first setting whose format converts; anything else changes nothing.
cfg_option read_option_line(sat_profile& sat, const char* line);
// Line o as load_config reads it: read_option_line, and a note in result for a line that
// set nothing (unknown option, or a bad value of a known one).
void read_option_line(sat_profile& sat, const char* line, int line_no, cfg_result& result);
