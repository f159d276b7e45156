// The element cache's names and folder, and the choice of a set by time.
#include "orbit/orbit_cache.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

// The civil date of a day count from 1970-01-01 (proleptic Gregorian).
void civil_of(int64_t days, int& y, int& m, int& d)
{
    // The count is moved to start on 1 March of year 0, so that a leap day is the last day of its
    // year and the month lengths follow one formula. Day 0 gives z 719468, era 4, doe 135080, yoe
    // 369, doy 306 and mp 10, which comes out as 1 January 1970.
    int64_t z = days + 719468;
    // Division truncates towards zero, so a negative z is shifted first to reach the era below it;
    // doe then stays within 0 to 146096.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Days from 1970-01-01 of a civil date.
int64_t days_of(int y, int m, int d)
{
    // The inverse of civil_of, with the same shift: January and February count as the last months
    // of the year before.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void split(int64_t t, int& y, int& mo, int& d, int& h, int& mi, int& s)
{
    // Rounds down to the day, so that secs stays within 0 to 86399 before 1970 too: t = -1 gives
    // day -1 and 86399 seconds, 1969-12-31T23:59:59.
    int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    int64_t secs = t - days * 86400;
    civil_of(days, y, mo, d);
    h = static_cast<int>(secs / 3600);
    mi = static_cast<int>(secs / 60 % 60);
    s = static_cast<int>(secs % 60);
}

}  // namespace

std::string orbit_cache_dir(std::string_view data_prefix)
{
    return std::string(data_prefix) + ORBIT_CACHE_FOLDER;
}

std::string orbit_iso_text(int64_t t)
{
    int y, mo, d, h, mi, s;
    split(t, y, mo, d, h, mi, s);
    char b[40];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, mo, d, h, mi, s);
    return b;
}

// The fixed widths must match what orbit_cache_time takes apart, or the listing would pass over
// the file.
std::string orbit_cache_name(int64_t fetched)
{
    int y, mo, d, h, mi, s;
    split(fetched, y, mo, d, h, mi, s);
    char b[48];
    std::snprintf(b, sizeof b, "elements-%04d%02d%02dT%02d%02d%02dZ.txt", y, mo, d, h, mi, s);
    return b;
}

bool orbit_cache_time(std::string_view name, int64_t& fetched)
{
    // elements-YYYYMMDDTHHMMSSZ.txt, exactly
    constexpr std::string_view HEAD = "elements-", TAIL = "Z.txt";
    // The length (9 + 15 + 5) is tested first, as the index of the 'T' and the positions num reads
    // rely on it.
    if (name.size() != HEAD.size() + 15 + TAIL.size() || !name.starts_with(HEAD) ||
        !name.ends_with(TAIL) || name[HEAD.size() + 8] != 'T')
        return false;
    std::string_view f = name.substr(HEAD.size(), 15);
    // Takes digits alone, so a sign or a blank inside a field refuses the name.
    auto num = [&](size_t at, size_t len, int& v) {
        v = 0;
        for (size_t i = at; i < at + len; i++) {
            if (f[i] < '0' || f[i] > '9')
                return false;
            v = v * 10 + (f[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!num(0, 4, y) || !num(4, 2, mo) || !num(6, 2, d) || !num(9, 2, h) || !num(11, 2, mi) ||
        !num(13, 2, s) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        return false;
    fetched = days_of(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

bool orbit_cache_list(const std::string& dir, std::vector<orbit_cache_file>& out)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return errno == ENOENT;
    // Entries the caller already had in out keep their place; the sort below covers just the ones
    // added here.
    size_t first = out.size();
    while (const dirent* e = readdir(d)) {
        int64_t t;
        if (orbit_cache_time(e->d_name, t))
            out.push_back({dir + (dir.ends_with('/') ? "" : "/") + e->d_name, t});
    }
    closedir(d);
    std::sort(
        out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
        [](const orbit_cache_file& a, const orbit_cache_file& b) { return a.fetched < b.fetched; });
    return true;
}

orbit_cache_file orbit_cache_newest(const std::string& dir)
{
    std::vector<orbit_cache_file> all;
    orbit_cache_list(dir, all);
    // The list is in ascending order of time, so the last is the newest. A folder that cannot be
    // read gives the same empty answer as one without cache files.
    return all.empty() ? orbit_cache_file{"", 0} : all.back();
}

size_t orbit_sets_of(const std::vector<std::string>& paths, int32_t norad,
                     std::vector<orbit_element_set>& out, orb_report* report)
{
    for (const std::string& p : paths) {
        if (p.empty())
            continue;
        std::vector<orbit_element_set> sets;
        orb_report why;
        int rc = orbit_elements_read(p.c_str(), sets, &why);
        // With several faulty files the report ends up holding the fault of the last one.
        if (rc == ORBIT_ELEMENTS_BAD && report != nullptr)
            *report = why;
        // A file with a fault adds nothing, not even the sets read before the fault, since they
        // are in the local vector.
        if (rc != ORBIT_ELEMENTS_OK)
            continue;
        for (orbit_element_set& s : sets)
            if (s.el.norad == norad)
                out.push_back(std::move(s));
    }
    // One set per epoch: the same set fetched on several days counts once.
    auto epoch = [](const orbit_element_set& s) { return orbit_epoch_unix(s.el); };
    // Stable, so that of equal epochs the one from the earlier path comes first and is the one
    // std::unique keeps. Sets already in out take part as well.
    std::stable_sort(out.begin(), out.end(),
                     [&](const orbit_element_set& a, const orbit_element_set& b) {
                         return epoch(a) < epoch(b);
                     });
    out.erase(std::unique(out.begin(), out.end(),
                          [&](const orbit_element_set& a, const orbit_element_set& b) {
                              return epoch(a) == epoch(b);
                          }),
              out.end());
    return out.size();
}

size_t orbit_set_before(const std::vector<orbit_element_set>& sets, double t)
{
    // Finds the first epoch after t and steps back one. With epochs 10, 20 and 30, t = 20 finds
    // index 2 and returns 1; t = 5 finds the beginning and returns 0.
    auto after = std::upper_bound(
        sets.begin(), sets.end(), t,
        [](double v, const orbit_element_set& s) { return v < orbit_epoch_unix(s.el); });
    return after == sets.begin() ? 0 : static_cast<size_t>(after - sets.begin()) - 1;
}

std::string orbit_age_warning(const orbit_mean_elements& el, double now)
{
    double epoch = orbit_epoch_unix(el);
    // Negative when the epoch lies after now; the limit holds both ways, and the text then says
    // "ahead".
    double age = (now - epoch) / 86400.0;
    if (std::fabs(age) <= ORBIT_OLD_DAYS)
        return "";
    char b[160];
    std::snprintf(b, sizeof b, "elements of %d are %.1f days %s (epoch %s)", el.norad,
                  std::fabs(age), age > 0 ? "old" : "ahead",
                  orbit_iso_text(static_cast<int64_t>(std::floor(epoch))).c_str());
    return b;
}
