// The element refresh: the station file's elements_url fetched by libcurl with a
// conditional request (If-None-Match / If-Modified-Since from the last answer), each good
// set kept in the element cache (orbit_cache.h) under its fetch time, a day between
// checks; a thread of its own in the monitor, one call in orbpass. A text that does not
// read as elements (or holds none of the satellites asked for) is never cached; a failed
// refresh keeps the last good set and tells its age.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/orb_queue.h"
#include "base/orb_report.h"

constexpr int64_t ELEM_PERIOD = 86400;       // seconds between two checks of the URL
constexpr int ELEM_KEEP = 100;               // cached sets kept, the newest (older ones removed)
constexpr size_t ELEM_BODY_MAX = 64u << 20;  // the longest answer taken (a whole catalogue)
constexpr const char* ELEM_STATE_FILE = "refresh.state";  // in the cache folder

struct elem_settings {
    std::string url;              // http:// or https://
    std::string dir;              // the cache folder (orbit_cache_dir), made when missing
    std::vector<int32_t> norads;  // a set must hold one of these (none: any set will do)
    std::string agent;            // the User-Agent sent
};

enum elem_result {
    ELEM_FETCHED,    // a new good set was cached
    ELEM_UNCHANGED,  // 304, or the same text as the newest cached
    ELEM_FAILED,     // no answer, an HTTP error, or a text that is no good set
};

// What one refresh did.
struct elem_outcome {
    elem_result result = ELEM_FAILED;
    long status = 0;     // the HTTP answer, 0 when none came
    std::string why;     // ELEM_FAILED: one line ("HTTP 404", "not elements: ...", libcurl's words)
    std::string newest;  // the newest good set's file after it; empty when there is none
    int64_t newest_fetched = 0;
    int sets = 0;  // ELEM_FETCHED: the sets the new file holds
};

// One conditional fetch of s.url at now (seconds since 1970): a good new text is
// written to the cache (fsync, then renamed into place), the answer's validators and the
// time of the check kept in the state file; the oldest cached sets past ELEM_KEEP go.
// Gives up a transfer under way once *stop is set (stop may be null). Fills out and
// returns its result. Must not run on the receive thread: it waits for the network.
elem_result elem_refresh(const elem_settings& s, int64_t now, const std::atomic<bool>* stop,
                         elem_outcome& out);
// Whether a check of url is due at now: none answered in the last ELEM_PERIOD (the state
// file's, for that URL).
bool elem_due(const std::string& dir, const std::string& url, int64_t now);
// The line that tells a failed refresh: "elements from URL not refreshed: WHY; the last
// good set is 3.2 days old (fetched 2027-01-03T21:04:05Z)" or "...; no good set yet".
// The URL is shown without its user-info part.
std::string elem_failure_text(const std::string& url, const elem_outcome& out, int64_t now);
// The element file the programs fly: the newest cached set when url is set and the cache
// holds one, else the station file's elements (empty when neither).
std::string elem_path(const std::string& station_elements, const std::string& url,
                      const std::string& dir);

// The monitor's refresh thread: checks s.url now when it is due, then once a day; a
// failure is tried again after 5 minutes, doubled up to 6 hours (never past the next
// daily check). Each outcome is told through log (from the thread) and in the outputs'
// state table ("elements"). 0, or -1 with report set (libcurl cannot be loaded).
int elem_start(const elem_settings& s, void (*log)(const std::string& line), orb_report* report);
// Stops the thread (a transfer under way is given up) and waits for it.
void elem_stop();
// The refresh's counts as the station's output table shows them: sets cached (taken),
// failed refreshes (dropped), 0.
oq_counts elem_counts();
// How many new sets the running thread has cached: a reader of elem_path looks again
// when it grew.
uint64_t elem_generation();
