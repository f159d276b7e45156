// The SiDS uploader: the receive loop copies each frame and its time into a fixed ring
// and wakes the uploader thread, which writes each frame's form body to a numbered file
// (through a temporary name, so that no half file is ever posted) before it tries any
// post, and posts the files in number order with libcurl. Frames that arrive during a
// post or a wait between retries are written as soon as the thread sees them: at once
// while it waits, within about a second while a post is under way.
#include "share/share_sids.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/orb_queue.h"
#include "base/orb_signals.h"
#include "codec/kiss_codec.h"
#include "monitor/core/outputs.h"
#include "share/net_post.h"
#include "share/station.h"

namespace {

struct uploader {
    bool running = false;
    sids_station st;
    std::string queue_dir;  // with its final '/'
    std::string log_path;
    std::thread thread;
    // The frames handed over and not yet written: a full hand-off refuses (the frame is
    // lost, counted), so that those waiting keep their order on disk. The thread waits on
    // its lock; stop is set through it.
    orb_queue<rec_decoded_ptr> handed{SIDS_HANDOFF, oq_full::refuse};
    std::mutex lock;  // guards pending
    std::atomic<bool> stop{false};
    std::deque<uint64_t> pending;  // numbers of the queued files, oldest first
    uint64_t next = 1;             // the number of the next file (the thread's alone)
    std::atomic<uint64_t> queued{0}, delivered{0}, refused{0}, lost{0};
    net_poster poster;  // set up by the uploader thread
    int out = -1;       // the upload's row of the outputs' table
};

uploader up;

void append_escaped(std::string& out, std::string_view text)
{
    static const char HEX[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
}

void append_field(std::string& out, const char* name, std::string_view value)
{
    if (!out.empty())
        out += '&';
    out += name;
    out += '=';
    append_escaped(out, value);
}

std::string file_path(uint64_t number, const char* ext)
{
    char name[40];
    std::snprintf(name, sizeof name, "%012" PRIu64 "%s", number, ext);
    return up.queue_dir + name;
}

// The time as UTC ISO 8601 with milliseconds, for the form and the log.
std::string iso_ms(int64_t ms)
{
    time_t secs = static_cast<time_t>(ms / 1000);
    struct tm t;
    gmtime_r(&secs, &t);
    char text[96];  // wide enough for any field values
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool read_whole(const std::string& path, std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    char buf[4096];
    size_t n;
    text.clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return true;
}

void log_line(uint64_t number, long status)
{
    FILE* f = std::fopen(up.log_path.c_str(), "ab");
    if (f == nullptr)
        return;
    std::fprintf(f, "%s frame %012" PRIu64 " refused with HTTP %ld, dropped\n",
                 iso_ms(now_ms()).c_str(), number, status);
    std::fclose(f);
}

// Writes one frame's form body to the next numbered file and queues its number; a full
// queue or a failing disk loses the frame (counted). Runs on the uploader thread.
void write_queue_file(const rec_decoded& f)
{
    {
        std::lock_guard<std::mutex> g(up.lock);
        if (up.pending.size() >= SIDS_QUEUE_MAX) {
            up.lost++;
            return;
        }
    }
    const uint64_t number = up.next++;
    int32_t norad = 0;
    for (const sids_station::sat_number& n : up.st.norads)
        if (f.sat != nullptr && n.config == f.sat->config)
            norad = n.norad;
    std::string body = sids_form(up.st, f.frame, f.frame_len, f.received_ms, norad);
    std::string tmp = file_path(number, ".tmp");
    std::string path = file_path(number, ".post");
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        up.lost++;
        return;
    }
    up.queued++;
    std::lock_guard<std::mutex> g(up.lock);
    up.pending.push_back(number);
    out_queue(up.out, up.pending.size());
}

// Writes every frame handed over so far to the queue folder, in the order received.
// Runs on the uploader thread; the lock is held only to take the frames over.
void write_handed_frames()
{
    std::deque<rec_decoded_ptr> writing;
    up.handed.take_all(writing);
    for (const rec_decoded_ptr& f : writing)
        write_queue_file(*f);
}

// Sleeps up to seconds, writing the frames handed over meanwhile; false when told to stop.
bool pause_for(int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        bool empty = true;
        up.handed.wait_until(
            [&](bool none) {
                empty = none;
                return up.stop.load() || !none;
            },
            std::max(left, std::chrono::milliseconds(0)));
        if (up.stop.load())
            return false;
        if (empty && std::chrono::steady_clock::now() >= until)
            return true;
        write_handed_frames();
    }
}

void uploader_thread()
{
    if (net_poster_open(up.poster, up.st.url, "", &up.stop, nullptr) != 0) {
        // Without a handle nothing is posted, but every frame is still queued on disk.
        while (!up.stop.load()) {
            up.handed.wait([] { return up.stop.load(); });
            write_handed_frames();
        }
        return;
    }
    // Frames handed over during a post are written meanwhile.
    up.poster.during = write_handed_frames;
    net_backoff backoff;
    std::string body;
    while (!up.stop.load()) {
        uint64_t number;
        // pending is the thread's own but for its lock (the statistics read it).
        up.handed.wait([] {
            std::lock_guard<std::mutex> g(up.lock);
            return up.stop.load() || !up.pending.empty();
        });
        if (up.stop.load())
            break;
        // Every frame handed over is on disk before the next post is tried.
        write_handed_frames();
        {
            std::lock_guard<std::mutex> g(up.lock);
            if (up.pending.empty())
                continue;
            number = up.pending.front();
        }
        std::string path = file_path(number, ".post");
        long status = 0;
        net_post_result r = read_whole(path, body) ? net_post(up.poster, body, status) : NET_POST_REFUSED;
        // An answer, even a refusal, says the server is reached; no answer or 5xx does not.
        if (r == NET_POST_RETRY)
            out_down(up.out, status != 0 ? ("HTTP " + std::to_string(status)).c_str() : up.poster.error.c_str(),
                     false, now_ms() / 1000);
        else if (status != 0)
            out_up(up.out, now_ms() / 1000);
        net_post_step step = net_post_after(r, backoff, up.stop, pause_for);
        if (step == NET_STEP_STOP)
            break;
        if (step == NET_STEP_AGAIN)
            continue;
        if (r == NET_POST_DONE)
            up.delivered++;
        else if (status != 0) {
            up.refused++;
            log_line(number, status);
        }
        unlink(path.c_str());
        std::lock_guard<std::mutex> g(up.lock);
        up.pending.pop_front();
        out_queue(up.out, up.pending.size());
    }
    net_poster_close(up.poster);
}

// The thread: posts until told to stop, then writes what was handed over last, so that
// a frame received before the stop is queued for the next run.
void uploader_main()
{
    uploader_thread();
    write_handed_frames();
}

// The numbers of the files a former run left, in order; the next number after them.
void take_left_files()
{
    DIR* d = opendir(up.queue_dir.c_str());
    if (d == nullptr)
        return;
    std::vector<uint64_t> numbers;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name.size() != 17 || !name.ends_with(".post"))
            continue;
        uint64_t n = 0;
        bool digits = true;
        for (char c : name.substr(0, 12)) {
            digits = digits && c >= '0' && c <= '9';
            n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        if (digits)
            numbers.push_back(n);
    }
    closedir(d);
    std::sort(numbers.begin(), numbers.end());
    up.pending.assign(numbers.begin(), numbers.end());
    up.next = numbers.empty() ? 1 : numbers.back() + 1;
}

}  // namespace

std::string sids_degrees(double v, char pos, char neg)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f%c", std::fabs(v), v < 0 ? neg : pos);
    return text;
}

std::string sids_form(const sids_station& st, const uint8_t* frame, int n, int64_t ms, int32_t norad)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        hex += HEX[frame[i] >> 4];
        hex += HEX[frame[i] & 15];
    }
    std::string out;
    append_field(out, "noradID", std::to_string(norad != 0 ? norad : st.norad));
    append_field(out, "source", st.callsign);
    append_field(out, "timestamp", iso_ms(ms));
    append_field(out, "frame", hex);
    append_field(out, "locator", "longLat");
    append_field(out, "longitude", sids_degrees(st.longitude, 'E', 'W'));
    append_field(out, "latitude", sids_degrees(st.latitude, 'N', 'S'));
    append_field(out, "version", ORB_VERSION);
    return out;
}

int sids_start(const sids_station& st, const std::string& dir, orb_report* report)
{
    if (up.running)
        return orb_fail(report, -1, "already running");
    // libcurl is loaded and set up now, on the main thread, so that a monitor without it
    // says so at start.
    if (net_post_init(report) != 0)
        return -1;
    up.st = st;
    up.queue_dir = dir + "sids-queue/";
    up.log_path = dir + "sids.log";
    std::string folder = dir + "sids-queue";
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return orb_fail(report, -1, "%s: %s", folder.c_str(), std::strerror(errno));
    take_left_files();
    up.out = out_add("SiDS upload", "sids", station_masked_url(st.url).c_str(), 0);
    out_queue(up.out, up.pending.size());
    up.handed.clear();
    up.stop.store(false);
    orb_signals_blocked quiet;
    up.thread = std::thread(uploader_main);
    up.running = true;
    return 0;
}

void sids_packet(const rec_decoded_ptr& d)
{
    if (!up.running || d == nullptr)
        return;
    // The thread holds the queue's lock only to take frames over, never while it writes
    // or posts: the receive loop does not wait here.
    if (!up.handed.put(d))
        up.lost++;
}

void sids_frame(const uint8_t* frame, int16_t n)
{
    if (!up.running || n <= 0 || n > FRAME_BUF_SIZE)
        return;
    // A frame alone, without a packet decoded from it: only its bytes are uploaded.
    std::shared_ptr<rec_decoded> d = std::make_shared<rec_decoded>();
    d->record.time = 0;
    d->record.count = 0;
    d->frame_len = n;
    d->packet_at = 0;
    d->packet_len = 0;
    d->received_ms = now_ms();
    d->sat = nullptr;
    std::memcpy(d->frame, frame, static_cast<size_t>(n));
    sids_packet(d);
}

void sids_stop()
{
    if (!up.running)
        return;
    up.handed.with_lock([] { up.stop.store(true); });
    up.thread.join();
    up.pending.clear();
    up.running = false;
}

oq_counts sids_queue()
{
    return up.handed.counts();
}

sids_counts sids_figures()
{
    return {up.queued.load(), up.delivered.load(), up.refused.load(), up.lost.load()};
}
