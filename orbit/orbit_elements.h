// Element sets: two-line and three-line sets (both checksums checked) and OMM in the JSON
// and CSV forms of the public catalogues, read into the mean elements of orbit_sgp4.h.
// The format of a text is told by its first character that is not blank: '[' or '{'
// JSON, a line starting with OBJECT_NAME (or CCSDS_OMM_VERS) CSV, else two- or
// three-line sets. Every fault names the file, its line, which line of the set and which
// field. No state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/orb_report.h"
#include "orbit/orbit_sgp4.h"

constexpr int ORBIT_ELEMENTS_OK = 0;
constexpr int ORBIT_ELEMENTS_BAD = 1;    // a fault in the text; the report says where
constexpr int ORBIT_ELEMENTS_NOFILE = 2; // the file cannot be read

struct orbit_element_set {
    std::string name;       // the satellite's name (line 0, OBJECT_NAME); may be empty
    std::string object_id;  // the international designator, e.g. "1998-067A"
    int line = 0;           // the line of the text where the set starts
    orbit_mean_elements el;
};

// Reads the two lines of one set. check_sums false skips the checksums (for sets that
// carry none). ORBIT_ELEMENTS_OK, or ORBIT_ELEMENTS_BAD with report set to "line N: the
// FIELD field ...: TEXT" (N is 1 or 2).
int orbit_tle_parse(std::string_view line1, std::string_view line2, bool check_sums,
                    orbit_mean_elements& el, orb_report* report);
// The checksum of a set's line: its first 68 characters, digits counted at their value,
// each '-' as 1, modulo 10.
int orbit_tle_checksum(std::string_view line);

// Reads every set of text (named name in messages) into out, in its order. The report
// gets "<name>:<line>: <what>".
int orbit_elements_parse(std::string_view text, const char* name,
                         std::vector<orbit_element_set>& out, orb_report* report);
// Reads the file at path by orbit_elements_parse.
int orbit_elements_read(const char* path, std::vector<orbit_element_set>& out,
                        orb_report* report);
// The set of catalogue number norad: the one with the latest epoch when several are
// given; null when there is none.
const orbit_element_set* orbit_elements_find(const std::vector<orbit_element_set>& sets,
                                             int32_t norad);
// The Julian date (whole part at 0h, ending in .5, and the fraction of the day) of a
// calendar date and time of UTC.
void orbit_julian(int year, int month, int day, int hour, int minute, double second,
                  double& jd, double& frac);
// Seconds since 1970-01-01 (UTC, POSIX) of the epoch of el.
double orbit_epoch_unix(const orbit_mean_elements& el);
