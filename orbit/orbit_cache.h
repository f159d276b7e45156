// The element cache: the sets fetched from elements_url, each good one kept in the data
// folder's elements/ under a name with its fetch time (elements-YYYYMMDDTHHMMSSZ.txt),
// the newest the one the programs fly; and the choice, among every set of a satellite
// that the cache and the station's element file hold, of the one nearest before a time.
// Reads folders and element files; writes nothing (the refresh writes, share_elements.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/orb_report.h"
#include "orbit/orbit_elements.h"

constexpr double ORBIT_OLD_DAYS = 14.0;                  // elements older than this are warned of
constexpr const char* ORBIT_CACHE_FOLDER = "elements/";  // under the data folder

// One set kept in the cache: its file and when it was fetched (seconds since 1970).
struct orbit_cache_file {
    std::string path;
    int64_t fetched;
};

// The cache folder of a data folder prefix (mon.archive_prefix: "" or ending in '/').
std::string orbit_cache_dir(std::string_view data_prefix);
// The file name of a set fetched at fetched: "elements-20270103T210405Z.txt".
std::string orbit_cache_name(int64_t fetched);
// The fetch time a cache file's name tells; false for any other name.
bool orbit_cache_time(std::string_view name, int64_t& fetched);
// The cache files of dir, oldest first (a folder that is missing holds none). False when
// the folder exists and cannot be read.
bool orbit_cache_list(const std::string& dir, std::vector<orbit_cache_file>& out);
// The newest cache file of dir; path empty when there is none.
orbit_cache_file orbit_cache_newest(const std::string& dir);

// Every set of catalogue number norad in the files of paths (a path that is empty or
// cannot be read is passed over; a file that does not parse is passed over with its
// fault in report), one per epoch, in the order of their epochs. Their count.
size_t orbit_sets_of(const std::vector<std::string>& paths, int32_t norad,
                     std::vector<orbit_element_set>& out, orb_report* report);
// The index in sets (ordered by epoch, not empty) of the set nearest before t (seconds
// since 1970): the last whose epoch is at t or before, else the first.
size_t orbit_set_before(const std::vector<orbit_element_set>& sets, double t);

// The warning of elements too old at now (seconds since 1970), one line without a line
// end: "elements of 99505 are 15.2 days old (epoch 2027-01-02T12:00:00Z)"; empty when
// the epoch is within ORBIT_OLD_DAYS of now. The one text every output that shows
// passes gives.
std::string orbit_age_warning(const orbit_mean_elements& el, double now);
// An ISO 8601 UTC text with seconds, "2027-01-03T21:04:05Z", of seconds since 1970.
std::string orbit_iso_text(int64_t t);
