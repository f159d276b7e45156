// The alerts: the receive loop hands each accepted packet, decoded (by the exporter's
// decoder: the monitor's calibration and limit test), to a bounded queue; the alert
// thread takes the oldest, follows each analog channel's state, and hands every alert raised (and
// every station alert queued) to the consumers, the poster's queue and the command. It
// writes the channels' states to their file when they changed, at most once a second.
// The poster thread posts the queued alerts in order with the SiDS upload's retry and
// back-off. Commands are started and reaped by the alert thread, never by the receive
// loop.
#include "share/share_alerts.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/orb_queue.h"
#include "base/orb_signals.h"
#include "monitor/core/dates.h"
#include "monitor/core/outputs.h"
#include "sat/sat_profile.h"
#include "monitor/packets/packets.h"
#include "record/packet_record.h"
#include "share/net_post.h"
#include "share/station.h"

// POSIX leaves it to the program to declare this; command_environment reads it.
extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

// The state file is written at most this often while states change.
constexpr auto STATE_SAVE_EVERY = std::chrono::seconds(1);

struct consumer {
    alert_consumer fn;
    void* ctx;
};

struct waiting_post {
    uint64_t seq = 0;  // its number, from 1: which one is first, when one was pushed out
    std::string json;
    std::string what;  // "alert of <time> on channel <n>", for the log
    clock_type::time_point raised;
    bool operator==(const waiting_post& o) const { return seq == o.seq; }
};

struct alerter {
    bool running = false;
    alert_settings s;
    std::thread thread;
    // The packets waiting, the oldest dropped when full; its lock also guards stop, which
    // the thread's wait looks at with the station alerts' queue.
    orb_queue<rec_decoded_ptr> packets{ALERT_QUEUE, oq_full::drop_oldest};
    orb_queue<alert_record> station{ALERT_STATION_QUEUE, oq_full::drop_oldest};
    bool stop = false;
    alert_tracker trackers[MAX_NCHANS];
    alert_rules rules;
    // The state file: changed since written, when it was last written, a failure told.
    bool dirty = false;
    clock_type::time_point saved{};
    bool save_failed = false;
    consumer consumers[ALERT_MAX_CONSUMERS];
    int consumer_count = 0;
    // The command: its words, and the environment it is given besides its alert's fields.
    std::vector<std::string> argv;
    std::vector<std::string> env;
    bool quiet_command = false;  // standard error is a terminal: the command's output is dropped
    std::vector<pid_t> children;  // commands started and not yet reaped (alert thread only)
    std::atomic<uint64_t> raised{0}, posted{0}, posts_dropped{0},
        commands_run{0}, commands_failed{0};
};

struct poster {
    bool running = false;
    int out = -1;  // the posts' row of the outputs' table
    std::string shown_url;  // masked
    net_poster http;
    std::thread thread;
    std::atomic<bool> stop{false};  // set through the queue's lock
    // The alerts waiting, the oldest pushed out when full (told and counted). The one
    // being posted stays first until done, and is removed then only if still first.
    orb_queue<waiting_post> pending{ALERT_POST_QUEUE, oq_full::drop_oldest};
    uint64_t seq = 0;  // the alert thread's count of alerts queued
};

// The module's two threads, the one of each a process has.
struct alert_outputs {
    alerter al;
    poster po;
    void (*log_hook)(const std::string& line) = nullptr;  // alert_set_log_hook
};
alert_outputs ao;

int64_t clock_now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

void say(const std::string& line)
{
    if (ao.log_hook != nullptr)
        ao.log_hook(line);
    else
        std::fprintf(stderr, "orb5mon: %s\n", line.c_str());
}

// Takes off trailing blanks, leaving those inside; a text of blanks alone becomes empty.
std::string trimmed(const char* text)
{
    std::string s(text);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string value_text(double v)
{
    std::string out;
    rec_json_value(out, v);
    return out;
}

std::string describe(const alert_record& r)
{
    char when[24];
    date_iso_text(when, r.time);
    if (r.chan < 0)
        return std::string("alert of ") + when + " on the " + r.kind;
    return std::string("alert of ") + when + " on channel " + std::to_string(r.chan);
}

// ---- the poster ----

// Sleeps up to seconds; false when told to stop.
bool pause_for(int seconds)
{
    ao.po.pending.wait_until([](bool) { return ao.po.stop.load(); }, std::chrono::seconds(seconds));
    return !ao.po.stop.load();
}

void poster_thread()
{
    net_backoff backoff;
    while (!ao.po.stop.load()) {
        waiting_post w;
        ao.po.pending.wait([] { return ao.po.stop.load(); });
        if (ao.po.stop.load())
            break;
        if (!ao.po.pending.front(w))
            continue;
        long status = 0;
        net_post_result r = NET_POST_REFUSED;
        bool too_old = clock_type::now() - w.raised > std::chrono::seconds(ALERT_POST_MAX_AGE);
        if (!too_old) {
            r = net_post(ao.po.http, w.json, status);
            // An answer, even a refusal, says the URL is reached; no answer or 5xx does not.
            if (r == NET_POST_RETRY)
                out_down(ao.po.out, status != 0 ? ("HTTP " + std::to_string(status)).c_str() : ao.po.http.error.c_str(),
                         false, clock_now());
            else
                out_up(ao.po.out, clock_now());
        }
        net_post_step step = net_post_after(r, backoff, ao.po.stop, pause_for);
        if (step == NET_STEP_STOP)
            break;
        if (step == NET_STEP_AGAIN)
            continue;
        if (r == NET_POST_DONE) {
            ao.al.posted++;
        } else {
            ao.al.posts_dropped++;
            if (too_old)
                say(w.what + " not taken by " + ao.po.shown_url + " within a day, dropped");
            else
                say(w.what + " refused by " + ao.po.shown_url + " with HTTP " + std::to_string(status) +
                    ", dropped");
        }
        // A full queue may have pushed this one out while it was posted: then the first
        // one now was not posted yet and stays.
        size_t depth = 0;
        ao.po.pending.pop_front_if(w, &depth);
        out_queue(ao.po.out, depth);
    }
}

void post_alert(const alert_record& r)
{
    if (!ao.po.running)
        return;
    waiting_post old;
    size_t depth = 0;
    const bool pushed_out =
        ao.po.pending.put_pushing({++ao.po.seq, r.json, describe(r), clock_type::now()}, old, &depth);
    out_queue(ao.po.out, depth);
    if (pushed_out) {
        ao.al.posts_dropped++;
        say(old.what + " not posted to " + ao.po.shown_url + ": too many waiting, dropped");
    }
}

// ---- the command ----

std::vector<std::string> split_words(const std::string& text)
{
    // Runs of blanks and tabs count as one gap: "  notify  -v x" gives "notify", "-v" and "x".
    // Empty or blank text gives no words, which run_command takes as no command set.
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(" \t", pos);
        if (start == std::string::npos)
            break;
        size_t end = text.find_first_of(" \t", start);
        if (end == std::string::npos)
            end = text.size();
        words.push_back(text.substr(start, end - start));
        pos = end;
    }
    return words;
}

// The monitor's environment without what belongs to the monitor alone: the service
// manager's socket and watchdog, and any alert fields of its own.
std::vector<std::string> command_environment()
{
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view v = *e;
        // run_command appends its own ORB_ALERT_ fields at the end; an inherited one left in front
        // would be the one that getenv finds.
        if (v.starts_with("ORB_ALERT_") || v.starts_with("NOTIFY_SOCKET=") ||
            v.starts_with("WATCHDOG_USEC=") || v.starts_with("WATCHDOG_PID="))
            continue;
        env.emplace_back(v);
    }
    return env;
}

void reap_commands()
{
    for (size_t i = 0; i < ao.al.children.size();) {
        int status = 0;
        pid_t r = waitpid(ao.al.children[i], &status, WNOHANG);
        if (r == 0) {
            i++;
            continue;
        }
        if (r == ao.al.children[i]) {
            if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
                ao.al.commands_failed++;
                say("alert_command " + ao.al.argv[0] + " ended with status " +
                    std::to_string(WEXITSTATUS(status)));
            } else if (WIFSIGNALED(status)) {
                ao.al.commands_failed++;
                say("alert_command " + ao.al.argv[0] + " ended by signal " +
                    std::to_string(WTERMSIG(status)));
            }
        }
        ao.al.children.erase(ao.al.children.begin() + static_cast<long>(i));
    }
}

void run_command(const alert_record& r)
{
    if (ao.al.argv.empty())
        return;
    reap_commands();
    if (ao.al.children.size() >= static_cast<size_t>(ALERT_COMMANDS_MAX)) {
        ao.al.commands_failed++;
        say("alert_command " + ao.al.argv[0] + " not run for the " + describe(r) + ": " +
            std::to_string(ALERT_COMMANDS_MAX) + " still running");
        return;
    }
    char when[24];
    date_iso_text(when, r.time);
    std::vector<std::string> env = ao.al.env;
    env.push_back(std::string("ORB_ALERT_TIME=") + when);
    env.push_back("ORB_ALERT_SATELLITE=" + ao.al.s.satellite);
    env.push_back("ORB_ALERT_CONFIG=" + ao.al.s.config);
    env.push_back("ORB_ALERT_STATION=" + ao.al.s.station);
    env.push_back("ORB_ALERT_KIND=" + r.kind);
    if (r.chan >= 0) {
        env.push_back("ORB_ALERT_CHANNEL=" + std::to_string(r.chan));
        env.push_back("ORB_ALERT_NAME=" + r.name);
        env.push_back("ORB_ALERT_VALUE=" + value_text(r.value));
        env.push_back("ORB_ALERT_UNITS=" + r.units);
        env.push_back("ORB_ALERT_LOW_LIMIT=" + value_text(r.low));
        env.push_back("ORB_ALERT_HIGH_LIMIT=" + value_text(r.high));
    }
    env.push_back("ORB_ALERT_STATE=" + r.state_word);
    env.push_back("ORB_ALERT_PREVIOUS=" + r.previous_word);
    env.push_back("ORB_ALERT_TEXT=" + r.text);
    env.push_back("ORB_ALERT_JSON=" + r.json);
    std::vector<char*> envp, argv;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::string& a : ao.al.argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (ao.al.quiet_command) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&fa, 2, 1);
    }
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &all);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // A name without '/' is looked for on PATH, as a shell would; nothing else of a
    // shell applies (no quoting, no expansion).
    int rc = ao.al.argv[0].find('/') == std::string::npos
                 ? posix_spawnp(&pid, argv[0], &fa, &at, argv.data(), envp.data())
                 : posix_spawn(&pid, argv[0], &fa, &at, argv.data(), envp.data());
    posix_spawnattr_destroy(&at);
    posix_spawn_file_actions_destroy(&fa);
    ao.al.commands_run++;
    if (rc != 0) {
        ao.al.commands_failed++;
        say("alert_command " + ao.al.argv[0] + " cannot run: " + std::strerror(rc));
        return;
    }
    ao.al.children.push_back(pid);
}

// ---- the alert thread ----

// One alert to every consumer, the URL and the command.
void hand_on(const alert_record& r)
{
    ao.al.raised++;
    for (int k = 0; k < ao.al.consumer_count; k++)
        ao.al.consumers[k].fn(ao.al.consumers[k].ctx, r);
    post_alert(r);
    run_command(r);
}

// Writes the state file through a temporary file renamed over it, so that a crash or a
// power loss leaves the old file or the new one, never a part. A failure is told once
// until a write succeeds again.
void save_state()
{
    ao.al.dirty = false;
    ao.al.saved = clock_type::now();
    if (ao.al.s.state_path.empty())
        return;
    const std::string text = alert_state_text(ao.al.trackers, MAX_NCHANS);
    const std::string tmp = ao.al.s.state_path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fsync(fd) == 0;
    int err = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tmp.c_str(), ao.al.s.state_path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        if (!ao.al.save_failed)
            say("alert state not saved in " + ao.al.s.state_path + ": " + std::strerror(err));
        ao.al.save_failed = true;
        // Tried again with the next change, or at the end.
        ao.al.dirty = true;
        return;
    }
    ao.al.save_failed = false;
}

// Reads the state file a former run wrote; a file that is not there is no fault, one
// that cannot be read is told and the channels start as new.
void load_state()
{
    for (alert_tracker& t : ao.al.trackers)
        t = alert_tracker_new();
    if (ao.al.s.state_path.empty())
        return;
    std::FILE* f = std::fopen(ao.al.s.state_path.c_str(), "rb");
    if (f == nullptr) {
        if (errno != ENOENT)
            say("alert state " + ao.al.s.state_path + " not read: " + std::strerror(errno) +
                "; every channel starts in its limits");
        return;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 1000000)
        text.append(buf, n);
    std::fclose(f);
    if (!alert_state_parse(text, ao.al.trackers, MAX_NCHANS))
        say("alert state " + ao.al.s.state_path + " not read: not a state file; every channel starts in its limits");
    // A channel that has no limits now has no state to keep.
    for (int c = 0; c < MAX_NCHANS; c++)
        if ((*ao.al.s.sat).chan[c].type != CHAN_ANALOG || (*ao.al.s.sat).chan[c].has_limits == 0)
            ao.al.trackers[c] = alert_tracker_new();
}

void test_packet(const rec_packet& decoded)
{
    for (int i = 0; i < decoded.count; i++) {
        const rec_sample& s = decoded.samples[i];
        if (s.limit == LIM_NONE)
            continue;
        int8_t previous = LIM_OK;
        const tlm_channel& ch = (*ao.al.s.sat).chan[s.chan];
        alert_tracker& t = ao.al.trackers[s.chan];
        const alert_tracker before = t;
        const bool due = alert_track(t, s.limit, s.value, ch.lo_limit, ch.hi_limit, decoded.time, ao.al.rules,
                                     previous);
        if (t.state != before.state || t.told != before.told ||
            std::memcmp(t.last, before.last, sizeof t.last) != 0)
            ao.al.dirty = true;
        if (!due)
            continue;
        alert_record r;
        r.time = decoded.time;
        r.chan = s.chan;
        r.name = trimmed(ch.name);
        r.units = trimmed(ch.units);
        r.value = s.value;
        r.low = ch.lo_limit;
        r.high = ch.hi_limit;
        r.previous = previous;
        r.state = t.told;
        alert_make_json(r, ao.al.s);
        hand_on(r);
    }
}

void alert_thread()
{
    for (;;) {
        bool stop = false;
        auto work = [&](bool empty) {
            stop = ao.al.stop;
            return ao.al.stop || !empty || ao.al.station.depth() > 0;
        };
        // Commands that run are looked at a few times a second, to be reaped and their
        // failure told; a state file to write, within its second.
        if (ao.al.children.empty() && !ao.al.dirty)
            ao.al.packets.wait_until(work);
        else
            ao.al.packets.wait_until(work, std::chrono::milliseconds(200));
        if (stop)
            return;
        rec_decoded_ptr d;
        bool have = ao.al.packets.take(d);
        std::deque<alert_record> station;
        ao.al.station.take_all(station);
        for (const alert_record& r : station)
            hand_on(r);
        if (have)
            test_packet(d->record);
        if (ao.al.dirty && clock_type::now() - ao.al.saved >= STATE_SAVE_EVERY)
            save_state();
        reap_commands();
    }
}

}  // namespace

alert_tracker alert_tracker_new()
{
    return {LIM_OK, LIM_OK, LIM_OK, 0, 0, {0, 0, 0}};
}

bool alert_track(alert_tracker& t, int8_t state, double value, double low, double high, uint32_t time,
                 const alert_rules& rules, int8_t& previous)
{
    // Out of limits, a value is back in only inside the dead band; between it and a limit
    // it counts as the state confirmed.
    if (state == LIM_OK && t.state != LIM_OK && rules.deadband > 0 && high > low) {
        const double margin = (high - low) * rules.deadband / 100.0;
        if (value < low + margin || value > high - margin)
            state = t.state;
    }
    if (state == t.state) {
        t.candidate = t.state;
        t.held = 0;
    } else {
        if (state != t.candidate || t.held == 0 || time < t.run_start) {
            t.candidate = state;
            t.held = 0;
            t.run_start = time;
        }
        t.held++;
        if (t.held >= rules.after && time - t.run_start >= static_cast<uint32_t>(rules.hold)) {
            t.state = state;
            t.held = 0;
            t.candidate = state;
        }
    }
    if (t.state == t.told)
        return false;
    uint32_t& last = t.last[t.state];
    if (last != 0 && time < last)
        last = time;  // the satellite's clock went back: the repeat time counts from now
    if (last != 0 && time - last < static_cast<uint32_t>(rules.repeat))
        return false;
    previous = t.told;
    t.told = t.state;
    last = time;
    return true;
}

const char* alert_state_name(int8_t state)
{
    return state == LIM_LOW ? "low" : state == LIM_HIGH ? "high" : "in";
}

void alert_make_json(alert_record& r, const alert_settings& s)
{
    char when[24];
    date_iso_text(when, r.time);
    r.kind = "limit";
    r.state_word = alert_state_name(r.state);
    r.previous_word = alert_state_name(r.previous);
    r.topic = std::to_string(r.chan);
    r.text = alert_limit_text(r);
    std::string& j = r.json;
    j.clear();
    j += "{\"time\":";
    rec_json_string(j, when);
    j += ",\"satellite\":";
    rec_json_string(j, s.satellite);
    j += ",\"config\":";
    rec_json_string(j, s.config);
    j += ",\"station\":";
    if (s.station.empty())
        j += "null";
    else
        rec_json_string(j, s.station);
    j += ",\"channel\":" + std::to_string(r.chan) + ",\"name\":";
    rec_json_string(j, r.name);
    j += ",\"value\":";
    rec_json_value(j, r.value);
    j += ",\"units\":";
    rec_json_string(j, r.units);
    j += ",\"low_limit\":";
    rec_json_value(j, r.low);
    j += ",\"high_limit\":";
    rec_json_value(j, r.high);
    j += ",\"state\":";
    rec_json_string(j, alert_state_name(r.state));
    j += ",\"previous\":";
    rec_json_string(j, alert_state_name(r.previous));
    j += ",\"kind\":\"limit\",\"text\":";
    rec_json_string(j, r.text);
    j += '}';
}

std::string alert_limit_text(const alert_record& r)
{
    // Two decimals, as the pages show values.
    auto fixed = [](double v) {
        char t[64];
        std::snprintf(t, sizeof t, "%.2f", v);
        return std::string(t);
    };
    std::string text = r.name + " " + fixed(r.value);
    if (!r.units.empty())
        text += " " + r.units;
    if (r.state == LIM_HIGH)
        return text + " above its high limit " + fixed(r.high);
    if (r.state == LIM_LOW)
        return text + " below its low limit " + fixed(r.low);
    return text + " back within its limits " + fixed(r.low) + " to " + fixed(r.high);
}

std::string alert_state_text(const alert_tracker* trackers, int count)
{
    std::string o = "orb5mon alert state 1: channel state told last-in last-low last-high\n";
    const alert_tracker fresh = alert_tracker_new();
    for (int c = 0; c < count; c++) {
        const alert_tracker& t = trackers[c];
        if (t.state == fresh.state && t.told == fresh.told && t.last[0] == 0 && t.last[1] == 0 && t.last[2] == 0)
            continue;
        o += std::to_string(c) + ' ' + alert_state_name(t.state) + ' ' + alert_state_name(t.told);
        for (uint32_t l : t.last)
            o += ' ' + std::to_string(l);
        o += '\n';
    }
    return o;
}

bool alert_state_parse(const std::string& text, alert_tracker* trackers, int count)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || !line.starts_with("orb5mon alert state 1:"))
        return false;
    std::vector<alert_tracker> read(static_cast<size_t>(count), alert_tracker_new());
    auto state_of = [](const std::string& w, int8_t& s) {
        s = w == "in" ? LIM_OK : w == "low" ? LIM_LOW : w == "high" ? LIM_HIGH : int8_t{-1};
        return s >= 0;
    };
    while (std::getline(in, line)) {
        std::istringstream f(line);
        long chan = -1;
        std::string state, told;
        long long last[3] = {-1, -1, -1};
        std::string rest;
        if (!(f >> chan >> state >> told >> last[0] >> last[1] >> last[2]) || (f >> rest) || chan < 0 ||
            chan >= count)
            return false;
        alert_tracker& t = read[static_cast<size_t>(chan)];
        if (!state_of(state, t.state) || !state_of(told, t.told))
            return false;
        t.candidate = t.state;
        for (int k = 0; k < 3; k++) {
            if (last[k] < 0 || last[k] > UINT32_MAX)
                return false;
            t.last[k] = static_cast<uint32_t>(last[k]);
        }
    }
    std::copy(read.begin(), read.end(), trackers);
    return true;
}

std::string alert_log_text(const alert_record& r)
{
    char when[24];
    date_iso_text(when, r.time);
    if (r.chan < 0)
        return std::string("alert ") + when + " " + r.kind + " " + r.state_word + ": " + r.text;
    // The value as the pages show it, with two decimals; the limits as the limits file
    // gave them.
    char value[64];
    std::snprintf(value, sizeof value, "%.2f", r.value);
    std::string text = std::string("alert ") + when + " channel " + std::to_string(r.chan) + " " +
                       r.name + " " + alert_state_name(r.state) + ": " + value;
    if (!r.units.empty())
        text += " " + r.units;
    text += " (limits " + value_text(r.low) + " to " + value_text(r.high) + ", was " +
            alert_state_name(r.previous) + ")";
    return text;
}

int alert_add_consumer(alert_consumer fn, void* ctx)
{
    if (ao.al.consumer_count >= ALERT_MAX_CONSUMERS || fn == nullptr)
        return -1;
    ao.al.consumers[ao.al.consumer_count++] = {fn, ctx};
    return 0;
}

int alert_start(const alert_settings& s, orb_report* report)
{
    if (ao.al.running)
        return orb_fail(report, -1, "already running");
    if (s.sat == nullptr)
        return orb_fail(report, -1, "no satellite to test");
    if (s.after < 1 || s.after > ALERT_AFTER_MAX)
        return orb_fail(report, -1, "alert_after out of range");
    if (s.hold < 0 || s.hold > ALERT_TIME_MAX || s.repeat < 0 || s.repeat > ALERT_TIME_MAX)
        return orb_fail(report, -1, "alert_hold or alert_repeat out of range");
    if (!(s.deadband >= 0 && s.deadband < 50))
        return orb_fail(report, -1, "alert_deadband out of range");
    ao.al.s = s;
    ao.al.rules = {s.after, s.hold, s.deadband, s.repeat};
    ao.al.station.reset();
    ao.al.packets.reset();
    ao.al.dirty = false;
    ao.al.save_failed = false;
    ao.al.argv = split_words(s.command);
    ao.al.env = command_environment();
    ao.al.quiet_command = isatty(STDERR_FILENO) != 0;
    ao.al.children.clear();
    for (std::atomic<uint64_t>* n :
         {&ao.al.raised, &ao.al.posted, &ao.al.posts_dropped, &ao.al.commands_run, &ao.al.commands_failed})
        n->store(0);
    load_state();
    if (!s.url.empty()) {
        ao.po.shown_url = station_masked_url(s.url);
        ao.po.out = out_add("alert posts", "alert_url", ao.po.shown_url.c_str(), 0);
        ao.po.stop.store(false);
        ao.po.pending.reset();
        if (net_poster_open(ao.po.http, s.url, "application/json", &ao.po.stop, report) != 0)
            return -1;
        orb_signals_blocked quiet;
        ao.po.thread = std::thread(poster_thread);
        ao.po.running = true;
    }
    ao.al.stop = false;
    orb_signals_blocked quiet;
    ao.al.thread = std::thread(alert_thread);
    ao.al.running = true;
    return 0;
}

void alert_packet(const rec_decoded_ptr& d)
{
    if (!ao.al.running || d == nullptr)
        return;
    ao.al.packets.put(d);
}

void alert_stop()
{
    if (ao.al.running) {
        ao.al.packets.with_lock([] { ao.al.stop = true; });
        ao.al.thread.join();
        reap_commands();
        if (ao.al.dirty)
            save_state();
        ao.al.running = false;
    }
    if (ao.po.running) {
        ao.po.pending.with_lock([] { ao.po.stop.store(true); });
        ao.po.thread.join();
        net_poster_close(ao.po.http);
        ao.po.pending.clear();
        ao.po.running = false;
    }
    ao.al.consumer_count = 0;
}

void alert_station(const alert_record& r)
{
    if (!ao.al.running)
        return;
    ao.al.station.put(r);
    // The thread waits on the packets' queue: woken through its lock, so that the wake
    // cannot fall between its look at the station alerts and its sleep.
    ao.al.packets.with_lock([] {});
}

oq_counts alert_queue()
{
    return ao.al.packets.counts();
}

alert_counts alert_figures()
{
    return {ao.al.raised.load(),        ao.al.packets.counts().dropped, ao.al.posted.load(),
            ao.al.posts_dropped.load(), ao.al.commands_run.load(),      ao.al.commands_failed.load()};
}

void alert_set_log_hook(void (*hook)(const std::string& line))
{
    ao.log_hook = hook;
}
