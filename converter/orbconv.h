// orbconv: turns one archive file of the monitor (records of a 16-bit length and a
// standard packet) into the ASCII listing for plotting: five header lines, a time line
// at every set-channel entry and one "channel, value" line per sample, CR LF line ends.
// Shares the archive format with the monitor and nothing else; links none of its code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// One row of the table of known archive extensions: NUL-terminated texts of fixed width.
struct sat_format_row {
    char in_ext[5];    // input extension with its leading dot; empty in the end row
    char out_ext[4];   // output extension, without a dot
    char cfg_name[9];  // configuration name, without ".cfg"
    char sat_name[9];  // satellite name for the "$I" header line
};

// The table: row 0 is the default (its "???" never matches), then six rows, then the
// end row with an empty input extension.
extern const sat_format_row sat_format[];

// Largest record length accepted, in bytes (time field included): orbconv's own bound,
// below the longest record the archive format allows.
constexpr unsigned CONV_MAX_RECORD = 256;

// Exit statuses of the program.
constexpr int CONV_OK = 0;           // converted to the end (or to a corrupted record)
constexpr int CONV_USAGE = 1;        // usage shown, or an illegal entry type stopped it
constexpr int CONV_OPEN_FAILED = 2;  // the input (or the output) could not be opened
constexpr int CONV_WRITE_ERROR = 32; // converted, but writing the output failed

// Version text from build date and time in the forms "May 26 1991" and "14:01:16":
// year - 1900, month and day as "%02d" each, then 'a' + hour ("910526o"). A date or
// time that cannot be read gives "?".
std::string conv_version(std::string_view date, std::string_view time);

// Parts of a DOS-style path; views into the path given to conv_split_path.
struct conv_path {
    std::string_view drive;  // "c:" when the second character is a colon, else empty
    std::string_view dir;    // up to and including the last '\' or '/', else empty
    std::string_view name;   // the file name without its extension
    std::string_view ext;    // from the last dot after the directory, dot included
};

// Splits path into drive, directory, name and extension; no side effects.
conv_path conv_split_path(std::string_view path);

// Index of the first row whose input extension equals ext exactly, else 0.
int conv_find_format(std::string_view ext);

// Writes "Www Mmm DD hh:mm:ss YYYY\n" (UTC, day always two digits) of t into out,
// which holds at least 26 bytes; returns the 25 characters written (NUL added).
std::string_view conv_date_text(std::uint32_t t, std::span<char, 26> out);

// Prints the usage text to standard output.
void conv_usage();

// The whole program: arguments as main gets them; prints its messages to standard
// output, creates the output file and returns the exit status (CONV_*). Each call starts
// afresh: nothing of an earlier call in the same process is carried over.
int conv_main(int argc, char** argv);
