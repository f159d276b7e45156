// The element refresh: one conditional GET through libcurl, the answer checked as
// elements before it is cached, and the thread that does it once a day.
#include "share/share_elements.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "monitor/core/outputs.h"
#include "orbit/orbit_cache.h"
#include "orbit/orbit_elements.h"
#include "share/net_libs.h"
#include "share/net_post.h"
#include "share/station.h"

namespace {

// The state file: the URL its validators belong to, the answer's ETag and Last-Modified,
// and when the URL last answered (200 with a good set, or 304).
struct refresh_state {
    std::string url, etag, last_modified;
    // Zero means the URL has never answered; elem_due takes that as due.
    int64_t checked = 0;
};

std::string state_path(const std::string& dir)
{
    return dir + (dir.ends_with('/') ? "" : "/") + ELEM_STATE_FILE;
}

// A state file that is missing or cannot be opened gives the default state, so a first run needs
// no special case. Lines without a blank and unknown keys are passed over.
refresh_state read_state(const std::string& dir)
{
    refresh_state s;
    std::ifstream in(state_path(dir));
    std::string line;
    while (std::getline(in, line)) {
        // Split at the first blank only, because a Last-Modified value holds blanks of its own:
        // "last_modified Tue, 05 Jan 2027 ..." keeps the whole date as its value.
        size_t sp = line.find(' ');
        if (sp == std::string::npos)
            continue;
        std::string key = line.substr(0, sp), value = line.substr(sp + 1);
        if (key == "url")
            s.url = value;
        else if (key == "etag")
            s.etag = value;
        else if (key == "last_modified")
            s.last_modified = value;
        else if (key == "checked")
            s.checked = std::strtoll(value.c_str(), nullptr, 10);
    }
    return s;
}

// Writes text to path whole or not at all: a temporary file beside it, synced, renamed.
bool write_file(const std::string& path, const std::string& text, std::string& why)
{
    // The temporary file lies in the same folder so that the rename stays within one file system
    // and replaces the old file in a single step.
    std::string temp = path + ".part";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = temp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by
    // a signal is simply repeated.
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            why = temp + ": " + std::strerror(errno);
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(w);
    }
    // The text is synced before it gets its final name, so a reader finds either the old file or
    // the whole new one under path.
    if (fsync(fd) != 0 || close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        why = path + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// The format has one value per line, so a value must not hold a line end; header_value sees to
// that for the two validators.
bool write_state(const std::string& dir, const refresh_state& s, std::string& why)
{
    std::string text = "url " + s.url + "\netag " + s.etag + "\nlast_modified " + s.last_modified +
                       "\nchecked " + std::to_string(s.checked) + "\n";
    return write_file(state_path(dir), text, why);
}

// Read as binary so that elem_refresh can compare the text byte for byte with an answer's body.
std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A header value as a server sent it, fit to be sent back in a header of ours: blanks
// around it dropped, and nothing taken that holds a control character (a line end
// would start a header of the server's choosing) or is longer than a header should be.
std::string header_value(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    // libcurl hands over header lines with their CR LF. It has to go before the control character
    // test below, or that test would refuse the value.
    while (!v.empty() &&
           (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    if (v.size() > 512)
        return "";
    // The cast matters where char is signed: a byte above 0x7F would be negative there and be
    // taken for a control character. A tab inside the value is refused too.
    for (char c : v)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "";
    return std::string(v);
}

// One transfer's answer as it comes in.
struct transfer {
    std::string body;
    // Set by take_body so that elem_refresh can tell this end of a transfer from libcurl's other
    // failures.
    bool too_long = false;
    std::string etag, last_modified;
    // Borrowed from the caller of elem_refresh; null when nobody can stop the transfer.
    const std::atomic<bool>* stop = nullptr;
};

// The body comes in pieces, so the limit is tested against the sum before each piece is added. An
// answer of exactly ELEM_BODY_MAX bytes is still taken.
size_t take_body(char* data, size_t size, size_t n, void* ctx)
{
    auto& t = *static_cast<transfer*>(ctx);
    size_t len = size * n;
    if (t.body.size() + len > ELEM_BODY_MAX) {
        t.too_long = true;
        return 0;  // libcurl ends the transfer
    }
    t.body.append(data, len);
    return len;
}

// libcurl calls this once for each header line, the status line included. The data has no
// terminating zero, hence the view with its length.
size_t take_header(char* data, size_t size, size_t n, void* ctx)
{
    auto& t = *static_cast<transfer*>(ctx);
    std::string_view line(data, size * n);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        // Header names are case-insensitive: "ETag" and "etag" must both match.
        std::string name(line.substr(0, colon));
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A redirect's headers come first: the last answer's count.
        if (name == "etag")
            t.etag = header_value(line.substr(colon + 1));
        else if (name == "last-modified")
            t.last_modified = header_value(line.substr(colon + 1));
    } else if (line.starts_with("HTTP/")) {
        // A status line such as "HTTP/1.1 200 OK" has no colon and opens a new answer. Dropping
        // the values here keeps a redirect's validators from being stored for a final answer that
        // sent none.
        t.etag.clear();
        t.last_modified.clear();
    }
    // Any other number would make libcurl fail the transfer, so headers of no interest are
    // reported as taken too.
    return size * n;
}

// libcurl calls this again and again during a transfer, also while no data comes, so a stop need
// not wait for the timeout.
int while_fetching(void* ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& t = *static_cast<transfer*>(ctx);
    return t.stop != nullptr && t.stop->load() ? 1 : 0;  // non-zero: given up
}

// Whether text reads as elements holding a set of one of norads (any with none asked).
bool good_sets(const std::string& text, const std::vector<int32_t>& norads, int& count,
               std::string& why)
{
    std::vector<orbit_element_set> sets;
    orb_report r;
    if (orbit_elements_parse(text, "answer", sets, &r) != ORBIT_ELEMENTS_OK) {
        why = std::string("not elements: ") + r.message;
        return false;
    }
    if (sets.empty()) {
        why = "not elements: no set in the answer";
        return false;
    }
    // The count covers all sets in the answer, not just those of the satellites asked for; one
    // match is enough for the whole text to be kept.
    count = static_cast<int>(sets.size());
    if (norads.empty())
        return true;
    for (const orbit_element_set& s : sets)
        if (std::find(norads.begin(), norads.end(), s.el.norad) != norads.end())
            return true;
    why = "the answer holds no set of NORAD " + std::to_string(norads.front());
    return false;
}

bool make_dir(const std::string& dir, std::string& why)
{
    // The data folder exists (the archive is made there); its cache folder may not yet.
    std::string d = dir.ends_with('/') ? dir.substr(0, dir.size() - 1) : dir;
    if (mkdir(d.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    why = d + ": " + std::strerror(errno);
    return false;
}

// The oldest cached sets past ELEM_KEEP removed.
void prune(const std::string& dir)
{
    // Removal starts at the front, so it rests on the list being oldest first. Adding to i instead
    // of subtracting from size() avoids an unsigned wrap with few files: 103 files lose the first
    // three, 40 files lose none.
    std::vector<orbit_cache_file> files;
    orbit_cache_list(dir, files);
    for (size_t i = 0; i + ELEM_KEEP < files.size(); i++)
        unlink(files[i].path.c_str());
}

void newest_into(const std::string& dir, elem_outcome& out)
{
    orbit_cache_file f = orbit_cache_newest(dir);
    out.newest = f.path;
    out.newest_fetched = f.fetched;
}

}  // namespace

// A failed refresh leaves the stored check time alone, so the URL stays due. After an answer at
// second 1000000 it is not due at 1086399 and is due at 1086400.
bool elem_due(const std::string& dir, const std::string& url, int64_t now)
{
    refresh_state s = read_state(dir);
    // A check time in the future means the clock was set back; without the last test no check
    // would run until the clock had caught up.
    return s.url != url || s.checked == 0 || now - s.checked >= ELEM_PERIOD || now < s.checked;
}

elem_result elem_refresh(const elem_settings& s, int64_t now, const std::atomic<bool>* stop,
                         elem_outcome& out)
{
    out = elem_outcome{};
    // Filled in before anything can fail, so that elem_failure_text can tell the age of the last
    // good set on every failure.
    newest_into(s.dir, out);
    auto failed = [&](std::string why) {
        out.result = ELEM_FAILED;
        out.why = std::move(why);
        return ELEM_FAILED;
    };
    if (std::string why; !make_dir(s.dir, why))
        return failed(why);
    orb_report report;
    // This must succeed before net_curl's table of calls is used.
    if (net_post_init(&report) != 0)
        return failed(report.message);
    const curl_calls* curl = net_curl(&report);
    CURL* h = curl->easy_init();
    if (h == nullptr)
        return failed("cannot make a libcurl handle");
    refresh_state state = read_state(s.dir);
    // Validators mean something only for the URL that sent them, so another URL starts afresh.
    if (state.url != s.url)
        state = refresh_state{s.url, "", "", 0};
    // The validators are sent only while the set they belong to is still in the cache.
    bool have_set = !out.newest.empty();
    curl_slist* headers = nullptr;
    if (have_set && !state.etag.empty())
        headers = curl->slist_append(headers, ("If-None-Match: " + state.etag).c_str());
    if (have_set && !state.last_modified.empty())
        headers = curl->slist_append(headers,
                                     ("If-Modified-Since: " + state.last_modified).c_str());
    // libcurl keeps pointers to t and to the error buffer, so both must live until the handle is
    // cleaned up.
    transfer t;
    t.stop = stop;
    char error[CURL_ERROR_SIZE] = "";
    curl->easy_setopt(h, CURLOPT_URL, s.url.c_str());
    // Set for redirects as well, so a server cannot lead the transfer to another scheme such as
    // file.
    curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl->easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its timeouts, which a program with several threads must
    // avoid.
    curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
    curl->easy_setopt(h, CURLOPT_TIMEOUT, 300L);
    curl->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl->easy_setopt(h, CURLOPT_USERAGENT, s.agent.c_str());
    curl->easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, take_body);
    curl->easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl->easy_setopt(h, CURLOPT_HEADERFUNCTION, take_header);
    curl->easy_setopt(h, CURLOPT_HEADERDATA, &t);
    // Progress calls are off by default; without this line while_fetching would not run and stop
    // would go unnoticed.
    curl->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, while_fetching);
    curl->easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl->easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = curl->easy_perform(h);
    long status = 0;
    if (rc == CURLE_OK)
        curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The status is read before this, as it belongs to the handle, and the header list is freed
    // after it, as the handle refers to the list.
    curl->easy_cleanup(h);
    curl->slist_free_all(headers);
    out.status = status;
    // Tested before rc, because ending the transfer in take_body also makes rc an error, with a
    // less telling message.
    if (t.too_long)
        return failed("the answer is longer than " + std::to_string(ELEM_BODY_MAX >> 20) + " MB");
    if (rc != CURLE_OK)
        return failed(error[0] != '\0' ? error
                                       : "no answer (libcurl error " + std::to_string(rc) + ")");
    std::string why;
    // Only the check time moves on; the stored validators stay. A 304 with no cached set is
    // useless and falls through to the failure below.
    if (status == 304 && have_set) {
        state.checked = now;
        if (!write_state(s.dir, state, why))
            return failed(why);
        out.result = ELEM_UNCHANGED;
        return ELEM_UNCHANGED;
    }
    if (status != 200)
        return failed("HTTP " + std::to_string(status));
    int count = 0;
    // An error page sent with status 200 stops here, before the cache or the state file is
    // touched.
    if (!good_sets(t.body, s.norads, count, why))
        return failed(why);
    state.etag = t.etag;
    state.last_modified = t.last_modified;
    state.checked = now;
    // The same text as the newest cached (a server without validators) is no new set.
    bool same = have_set && read_whole(out.newest) == t.body;
    if (!same) {
        std::string path = s.dir + (s.dir.ends_with('/') ? "" : "/") + orbit_cache_name(now);
        if (!write_file(path, t.body, why))
            return failed(why);
        // Done after the new file is in place, so that it counts among the ELEM_KEEP files.
        prune(s.dir);
    }
    // The state goes last: validators stored for a set that was never written could bring a 304
    // for a text the cache lacks.
    if (!write_state(s.dir, state, why))
        return failed(why);
    newest_into(s.dir, out);
    out.sets = count;
    out.result = same ? ELEM_UNCHANGED : ELEM_FETCHED;
    return out.result;
}

std::string elem_failure_text(const std::string& url, const elem_outcome& out, int64_t now)
{
    // refresh_main searches this line for "not refreshed: ", so the wording must change in both
    // places together.
    std::string text = "elements from " + station_masked_url(url) + " not refreshed: " + out.why;
    if (out.newest.empty())
        return text + "; no good set yet";
    char age[64];
    // For example, 276480 seconds give "3.2".
    std::snprintf(age, sizeof age, "%.1f", static_cast<double>(now - out.newest_fetched) / 86400.0);
    return text + "; the last good set is " + age + " days old (fetched " +
           orbit_iso_text(out.newest_fetched) + ")";
}

// With no url set, cached sets are left out of account even when the folder holds some.
std::string elem_path(const std::string& station_elements, const std::string& url,
                      const std::string& dir)
{
    if (!url.empty()) {
        orbit_cache_file f = orbit_cache_newest(dir);
        if (!f.path.empty())
            return f.path;
    }
    return station_elements;
}

namespace {

// The refresh thread's state: made at its start, gone at its stop.
struct refresher {
    // A copy, so the thread does not depend on the caller's settings living on.
    elem_settings s;
    void (*log)(const std::string&) = nullptr;
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> stop{false};
    // Atomic because the thread raises them while elem_counts and elem_generation read them.
    std::atomic<uint64_t> cached{0}, failures{0};
    int out = -1;
};

// Set by elem_start and cleared by elem_stop. It is a plain pointer without a lock, so those two
// and the count readers must not run at the same time.
refresher* running = nullptr;

// Wall clock time, since the check time in the state file has to make sense after a restart.
int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Sleeps seconds, or less when told to stop. False when told to stop.
bool sleep_for(refresher& r, int64_t seconds)
{
    std::unique_lock<std::mutex> l(r.lock);
    // wait_for returns the predicate's value, so a spurious wake sleeps on and a stop set
    // beforehand returns at once.
    return !r.wake.wait_for(l, std::chrono::seconds(seconds), [&] { return r.stop.load(); });
}

void refresh_main(refresher* rp)
{
    refresher& r = *rp;
    // The waits between failures run 300, 600, 1200, 2400, 4800, 9600, 19200 and then 21600
    // seconds.
    constexpr int64_t RETRY_FIRST = 300, RETRY_MAX = 6 * 3600;
    int64_t retry = RETRY_FIRST;
    while (!r.stop.load()) {
        int64_t now = now_seconds();
        if (elem_due(r.s.dir, r.s.url, now)) {
            elem_outcome o;
            elem_result res = elem_refresh(r.s, now, &r.stop, o);
            // A transfer given up for the stop comes back as ELEM_FAILED; leaving here keeps it
            // from being counted and logged as a failure.
            if (r.stop.load())
                break;
            if (res == ELEM_FAILED) {
                r.failures++;
                std::string line = elem_failure_text(r.s.url, o, now);
                // 15 is the length of "not refreshed: ", so the table gets the reason and the age
                // without the URL, which it already has as the target.
                out_down(r.out, line.c_str() + line.find("not refreshed: ") + 15, false, now);
                r.log(line);
                if (!sleep_for(r, retry))
                    break;
                retry = std::min(retry * 2, RETRY_MAX);
                continue;
            }
            retry = RETRY_FIRST;
            out_up(r.out, now);
            if (res == ELEM_FETCHED) {
                r.cached++;
                r.log("elements refreshed from " + station_masked_url(r.s.url) + ": " +
                      std::to_string(o.sets) + (o.sets == 1 ? " set" : " sets"));
            }
        }
        // The next check: a day after the last answer.
        refresh_state st = read_state(r.s.dir);
        // The state is read again because elem_refresh may just have written it. With the last
        // answer ten hours ago the wait is 86400 - 36000 = 50400 seconds.
        int64_t wait = st.checked > 0 ? st.checked + ELEM_PERIOD - now_seconds() : RETRY_FIRST;
        // The lower bound keeps an overdue check from spinning, the upper one limits the wait if
        // the clock was set back.
        if (!sleep_for(r, std::clamp<int64_t>(wait, 1, ELEM_PERIOD)))
            break;
    }
}

}  // namespace

int elem_start(const elem_settings& s, void (*log)(const std::string& line), orb_report* report)
{
    if (net_post_init(report) != 0)
        return -1;
    auto* r = new refresher;
    r->s = s;
    r->log = log;
    r->out = out_add("elements", "elements", station_masked_url(s.url).c_str(), 0);
    // The age of the set at hand, until the first check tells more.
    if (orbit_cache_file f = orbit_cache_newest(s.dir); !f.path.empty())
        out_up(r->out, f.fetched);
    running = r;
    // Started last, as the thread reads the settings, log and out at once.
    r->thread = std::thread(refresh_main, r);
    return 0;
}

void elem_stop()
{
    refresher* r = running;
    if (r == nullptr)
        return;
    {
        // Set under the lock so that the change cannot fall between the sleeper's test of stop and
        // its wait; the wake would be lost and the join could last up to a day.
        std::lock_guard<std::mutex> l(r->lock);
        r->stop.store(true);
    }
    r->wake.notify_all();
    // The thread uses *r until it ends, so the join has to come before the delete.
    r->thread.join();
    running = nullptr;
    delete r;
}

oq_counts elem_counts()
{
    refresher* r = running;
    return r == nullptr ? oq_counts{0, 0, 0} : oq_counts{r->cached.load(), r->failures.load(), 0};
}

// Unchanged answers do not raise it, and it begins at 0 again with each elem_start.
uint64_t elem_generation()
{
    refresher* r = running;
    return r == nullptr ? 0 : r->cached.load();
}
