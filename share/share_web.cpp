// The web view's threads. The receive loop copies a snapshot (the packet, the pages'
// samples, the statistics, the link and archive state) into a slot of a one-producer
// queue (lock-free, filled in place) and wakes the hub thread only when it sleeps for
// good; when the hub is a whole ring behind, the snapshot goes to a slot of three that
// always holds the newest (the loop writes one while the hub reads another) at the loop's
// next turn, so the state the view serves is the receive path's as soon as the hub has
// caught up, however long the burst. The hub applies each snapshot to the web's own copy of the state (under a lock
// that only the web's threads take), makes each event's text once and queues it for every
// /events client; a client whose queue passes its bound is dropped. libmicrohttpd serves
// every connection from a few threads, each with its epoll set: a connection costs its
// buffers, never a thread, and an event stream with nothing to send is suspended until
// the hub queues it something.
#include "share/share_web.h"

#include <crypt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "monitor/app/sats.h"
#include "base/orb_queue.h"
#include "base/orb_signals.h"
#include "monitor/core/history.h"
#include "monitor/core/settings.h"
#include "monitor/core/stats.h"
#include "sat/sat_profile.h"
#include "monitor/packets/packets.h"
#include "net/net.h"
#include "record/packet_record.h"
#include "share/net_libs.h"
#include "share/share_web_page.h"
#include "share/share_web_passes.h"
#include "share/station.h"

namespace {

constexpr int TAPS_MAX = 5 * 69 + MAX_NCHANS;
// The server's threads: each serves its share of the connections from its own epoll set,
// so a request that takes a while (a password's hash, the page) holds up only its share.
constexpr unsigned WORKERS = 4;
// Connections served at once, and from one address. The whole bounds the memory (each
// connection has CONNECTION_MEMORY for its request and the head of its answer) and the
// descriptors; the part of one address leaves room for the 64 event streams and the
// browsers of a station's own machine.
constexpr unsigned CONNECTIONS_MAX = 2048;
constexpr unsigned PER_ADDRESS_MAX = 128;
constexpr size_t CONNECTION_MEMORY = 32 * 1024;
// A connection on which nothing is read or written for this long is closed: a request
// that does not come whole, an idle kept-alive connection, a client that stopped reading
// its stream. A suspended event stream (nothing to send) is not timed.
constexpr unsigned TIMEOUT_S = 2;
// What a request may carry: no request here has a body; a path or a header line longer
// than these is refused (414, 400) as before.
constexpr size_t REQUEST_BODY_MAX = 1024;
constexpr size_t URI_MAX = 8192;
constexpr size_t HEADER_MAX = 8192;
constexpr int LISTEN_BACKLOG = 1024;
constexpr int SNDBUF = 64 * 1024;  // the kernel's part of what waits for a slow client
// An idle event stream gets a comment this often; a client gone away is found by the
// write after it, so its place is free again within two of these.
constexpr auto KEEP_ALIVE_COMMENT = std::chrono::seconds(5);
// A "state" event goes out when the state changed in more than its byte counters, at
// most once in this long (the last change always within it).
constexpr auto STATE_EVERY = std::chrono::seconds(1);
constexpr int BATCH_MS = 1;       // while snapshots keep coming, the hub looks this often
constexpr auto STOP_WAIT = std::chrono::seconds(5);
constexpr int AUTH_CACHE = 32;    // credentials found good, kept as keyed hashes
constexpr const char* REALM = "orb5mon";
// A "passes" event goes to the streams this often while a pass is under way (the
// satellite's place), else this often (the times until AOS), and at once on a change.
constexpr auto PASSES_IN_PASS = std::chrono::seconds(1);
constexpr auto PASSES_EVERY = std::chrono::seconds(5);

// One snapshot of the receive loop.
struct snapshot {
    bool packet;           // false: statistics and link state alone
    uint64_t seq;          // the loop's count of hand-overs, this one's
    uint64_t packet_seq;   // the loop's count of packets, this one's (or the newest's)
    int32_t time;
    int16_t len;
    int64_t clock;            // when it was handed over
    int64_t packet_clock;     // when its packet was accepted
    rec_decoded_ptr decoded;  // the packet, decoded once for every output (when packet)
    int dash;                 // the dashboard of its satellite (when packet)
    uint64_t dash_packets;    // the loop's count of that satellite's packets, this one's
    mon_stats stats;
    com_link_info link;
    bool archiving, archive_failing;
    int16_t taps[TAPS_MAX];
};

using event_text = std::shared_ptr<const std::string>;
using clock_type = std::chrono::steady_clock;

// One /events client.
struct client {
    std::mutex lock;
    bool used = false;
    int dash = 0;            // the dashboard whose stream it reads
    bool dropped = false;    // its queue overflowed: the stream ends with an error
    bool ending = false;     // the view stops: what is queued goes, then the stream ends
    bool suspended = false;  // its connection waits for events
    MHD_Connection* conn = nullptr;
    std::deque<event_text> queue;
    size_t queued_bytes = 0;
    size_t sent_of_front = 0;  // bytes of queue.front() handed to the connection
    clock_type::time_point last_queued;
};

// One satellite's dashboard: its layout (its path under base), the web's copy of its
// state and its channels' history. The link-wide part of the state (the statistics, the
// link, the archive) is the same in every one.
struct dash {
    web_layout layout;
    web_live live;
    std::vector<std::vector<web_hist_entry>> hist;  // by channel number; empty: none
    std::vector<uint64_t> hist_written;
    uint64_t applied_packet_seq = 0;  // the hub's: the newest packet applied
    uint64_t packets = 0;             // the loop's: the satellite's packets handed over
    // The hub's: the state last told (without what changes at every byte or second), a
    // "state" event due, when the last went.
    std::string told_key;
    bool state_due = false;
    std::chrono::steady_clock::time_point state_sent{};
};

struct web {
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    int port_index = 0;
    int port = 0;
    const microhttpd_calls* mhd = nullptr;
    MHD_Daemon* daemon = nullptr;
    std::thread hub_thread;
    std::string dygraph_js, dygraph_css;
    web_access access;
    uint8_t auth_key[32];
    std::mutex auth_lock;
    uint8_t auth_cache[AUTH_CACHE][32];
    int auth_cached = 0;

    // The ring (producer: the receive loop; consumer: the hub), made at the first start
    // and kept for the process's life, so that a thread of web_send_event that saw the
    // view running just before a stop wakes a live descriptor, never a closed or reused
    // one; its wake descriptor is the hub's. Its refusals are the packets it had no room
    // for (an idle hand-over goes elsewhere uncounted), as the view counts them from the
    // first start on.
    std::unique_ptr<orb_queue<snapshot>> ring;
    // The newest slot: three snapshots, one the loop writes, one the hub reads and one
    // between them (its index, with NEWEST_FRESH when the loop put a new one there).
    std::vector<snapshot> newest;
    alignas(64) std::atomic<unsigned> newest_middle{1};
    // The loop's own: the change mark of its last idle hand-over, its counts, its newest
    // slot, and its copy of the newest packet that went there.
    alignas(64) uint64_t idle_mark = 0;
    uint64_t seq = 0, packet_seq = 0;
    unsigned newest_back = 0;
    // The newest packet of each satellite when the ring had no room for it, kept until a
    // turn of the loop hands it over (pending) through the newest slot (or, of several
    // satellites, a slot of the ring that has room again), with the taps as the decoder
    // left them, which are still that packet's.
    struct lost_packet {
        uint64_t packet_seq = 0;
        int32_t time = 0;
        int16_t len = 0;
        int64_t clock = 0;
        rec_decoded_ptr decoded;
        uint64_t dash_packets = 0;
        bool pending = false;
    };
    std::vector<lost_packet> lost;  // by dashboard
    bool lost_pending = false;      // any of them pending
    std::atomic<uint64_t> snapshots{0};
    // The hub's own: the newest slot it reads, what it has applied.
    unsigned newest_front = 2;
    uint64_t applied_seq = 0, applied_packet_seq = 0;

    // Events from web_send_event (any thread); a full queue refuses them, counted.
    struct event {
        std::string name, json;
        int dash = -1;  // the dashboard it is for; -1: every one
    };
    orb_queue<event> events{WEB_EVENT_QUEUE, oq_full::refuse};

    // The state, for the hub (writer) and the request threads (readers): one dashboard
    // for a single satellite (at today's paths), else one for each (under /sat/CONFIG).
    std::mutex state_lock;
    std::vector<dash> dashes;
    bool several = false;
    bool dygraphs = false;  // the chart library is there to serve
    com_link_info link_told{};

    client clients[WEB_MAX_CLIENTS];
    std::atomic<uint64_t> clients_dropped{0}, clients_refused{0};

    // The passes (with elements and the station's place): their own lock, taken by the
    // hub and the requests, never by the receive loop.
    bool passes_on = false;
    std::mutex passes_lock;
    wpass_state passes;
    clock_type::time_point passes_sent;  // the hub's last "passes" event

    // Marks of what a request's calls leave for the next (an event stream's: its
    // client): its head was checked, or its answer queued. Only their places count.
    char request_head_checked = 0, request_answered = 0;
};

constexpr unsigned NEWEST_FRESH = 4;

web w;

// The dashboard a path is under and the path inside it: with one satellite every path
// is its own; with several, /sat/CONFIG/REST is REST of CONFIG's ("/sat/CONFIG" alone is
// its page, as "/sat/CONFIG/" is). -1 for a path of no dashboard.
int dash_of(std::string_view url, std::string_view& rest)
{
    rest = url;
    if (!w.several)
        return 0;
    constexpr std::string_view SAT = "/sat/";
    if (!url.starts_with(SAT))
        return -1;
    const std::string_view tail = url.substr(SAT.size());
    const size_t slash = tail.find('/');
    const std::string_view config = tail.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view("/") : tail.substr(slash);
    for (size_t i = 0; i < w.dashes.size(); i++)
        if (w.dashes[i].layout.id.config == config)
            return static_cast<int>(i);
    return -1;
}

// The change mark of what an idle hand-over carries.
uint64_t idle_mark_now(const com_link_info& link)
{
    uint64_t m = stats.bytes + stats.kiss_frames + stats.packets + stats.archive_written +
                 stats.archive_failed;
    for (uint64_t r : stats.rejects)
        m += r;
    m += link.returns + (link.down ? 1u : 0u) + link.overruns + link.parity_errors +
         link.framing_errors + link.ring_overflows;
    return m;
}

void wake_hub()
{
    w.ring->wake();
}

void publish()
{
    w.ring->publish();
    w.snapshots.store(w.snapshots.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The loop's side of the newest slot: the snapshot to fill, then its hand-over.
snapshot& newest_back()
{
    return w.newest[w.newest_back];
}

void publish_newest()
{
    w.newest_back = w.newest_middle.exchange(w.newest_back | NEWEST_FRESH) & 3u;
    w.snapshots.store(w.snapshots.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    w.ring->wake_if_sleeping();
}

bool newest_fresh()
{
    return (w.newest_middle.load() & NEWEST_FRESH) != 0;
}

void fill_common(snapshot& s, const com_link_info& link)
{
    s.seq = ++w.seq;
    s.stats = stats;
    s.link = link;
    s.archiving = mon.archiving;
    s.archive_failing = mon.archiving && msat_archive_failing();
    s.clock = static_cast<int64_t>(std::time(nullptr));
}

// The samples of the dashboard's slots as the satellite's tables hold them now.
void fill_taps(snapshot& s, const web_layout& l)
{
    const std::vector<web_tap>& taps = l.taps;
    for (size_t i = 0; i < taps.size(); i++)
        s.taps[i] = (*l.id.sat).chan[taps[i].chan].samples[taps[i].sample];
}

// The newest packet kept while the ring was full, into s with the taps as they are now.
void fill_lost(snapshot& s, int dash)
{
    const web::lost_packet& l = w.lost[static_cast<size_t>(dash)];
    s.packet = true;
    s.packet_seq = l.packet_seq;
    s.time = l.time;
    s.len = l.len;
    s.packet_clock = l.clock;
    s.decoded = l.decoded;
    s.dash = dash;
    s.dash_packets = l.dash_packets;
    fill_taps(s, w.dashes[static_cast<size_t>(dash)].layout);
}

bool any_lost()
{
    for (const web::lost_packet& l : w.lost)
        if (l.pending)
            return true;
    return false;
}

// "event: NAME\ndata: JSON\n\n".
event_text event_of(std::string_view name, std::string_view json)
{
    std::string t;
    t.reserve(name.size() + json.size() + 16);
    t += "event: ";
    t += name;
    t += "\ndata: ";
    t += json;
    t += "\n\n";
    return std::make_shared<const std::string>(std::move(t));
}

// Takes c's connection out of its wait (c's lock held): the connection to resume, once
// the lock is let go, or nullptr. A connection marked suspended was suspended while its
// lock was held, and only the hub (or the stop, after the hub) resumes it: nothing can
// end it between the lock and the resume, and the resume, outside the lock, never waits
// on the server's own locks while the server waits on this one.
MHD_Connection* wake(client& c)
{
    if (!c.suspended)
        return nullptr;
    c.suspended = false;
    return c.conn;
}

void resume(MHD_Connection* conn)
{
    if (conn != nullptr)
        w.mhd->resume_connection(conn);
}

// Queues e for c (its lock held); its connection to resume, or nullptr.
MHD_Connection* enqueue(client& c, const event_text& e)
{
    c.queue.push_back(e);
    c.queued_bytes += e->size();
    c.last_queued = clock_type::now();
    return wake(c);
}

// Queues e for every client of dashboard dash (-1: of every one); one whose queue would
// pass its bound is dropped.
void broadcast(const event_text& e, int dash)
{
    for (client& c : w.clients) {
        MHD_Connection* conn = nullptr;
        {
            std::lock_guard<std::mutex> g(c.lock);
            if (!c.used || c.dropped || c.ending || (dash >= 0 && c.dash != dash))
                continue;
            if (c.queued_bytes + e->size() > WEB_CLIENT_QUEUE) {
                c.dropped = true;
                c.queue.clear();
                c.queued_bytes = 0;
                c.sent_of_front = 0;
                w.clients_dropped++;
                // Resumed, its stream ends at once.
                conn = wake(c);
            } else {
                conn = enqueue(c, e);
            }
        }
        resume(conn);
    }
}

// Applies one snapshot to the state (state_lock held): its statistics and link state
// when newer than those applied, its packet when newer than the one applied. The
// packet's record when it was applied, else empty; link set to a link event's JSON when
// the link changed.
std::string apply(const snapshot& s, std::string& link)
{
    if (s.seq > w.applied_seq) {
        w.applied_seq = s.seq;
        for (dash& d : w.dashes) {
            web_live& v = d.live;
            v.stats = s.stats;
            v.link = s.link;
            v.archiving = s.archiving;
            v.archive_failing = s.archive_failing;
        }
        if (s.link.down != w.link_told.down || s.link.returns != w.link_told.returns) {
            w.link_told = s.link;
            link = web_link_json(s.link, s.clock);
        }
    }
    if (!s.packet)
        return {};
    dash& d = w.dashes[static_cast<size_t>(s.dash)];
    if (s.packet_seq <= d.applied_packet_seq)
        return {};
    web_live& v = d.live;
    d.applied_packet_seq = s.packet_seq;
    std::copy(s.taps, s.taps + v.taps.size(), v.taps.begin());
    const rec_packet& decoded = s.decoded->record;
    std::string station = "\"station\":";
    if (d.layout.id.callsign.empty())
        station += "null";
    else
        rec_json_string(station, d.layout.id.callsign);
    std::string text;
    rec_packet_json(text, decoded, {d.layout.id.satellite, d.layout.id.config}, station);
    // Every packet of the satellite the loop handed over, also those that a burst left
    // out of the ring.
    v.packets = s.dash_packets;
    v.last_time = s.time;
    v.last_clock = s.packet_clock;
    v.latest = text;
    for (int i = 0; i < decoded.count; i++) {
        const rec_sample& x = decoded.samples[i];
        if ((*d.layout.id.sat).chan[x.chan].type != CHAN_ANALOG)
            continue;
        const size_t c = static_cast<size_t>(x.chan);
        v.values[c] = x.value;
        v.has_value[c] = true;
        // The history as the monitor's ring keeps it: every analog sample but -1.
        if (!d.hist[c].empty() && x.raw != -1) {
            d.hist[c][d.hist_written[c] % HIST_SIZE] = {s.time, x.raw, x.value};
            d.hist_written[c]++;
        }
    }
    return text;
}

// Applies s and sends its events: a "link" when the link changed, then its "packet".
void apply_and_send(const snapshot& s)
{
    std::string record, link;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        record = apply(s, link);
    }
    if (!link.empty())
        broadcast(event_of("link", link), -1);
    if (!record.empty())
        broadcast(event_of("packet", record), s.dash);
}

// Applies every snapshot of the ring, then the newest slot's when the loop put one there.
// True when anything was applied.
bool drain_ring()
{
    // Those waiting now, not those that come meanwhile: the state is looked at between
    // the batches, and the loop hands over no more snapshots than the hub can take.
    bool any = false;
    for (size_t n = w.ring->depth(); n > 0; n--) {
        const snapshot* s = w.ring->peek();
        if (s == nullptr)
            break;
        apply_and_send(*s);
        w.ring->pop();
        any = true;
    }
    if (newest_fresh()) {
        w.newest_front = w.newest_middle.exchange(w.newest_front) & 3u;
        apply_and_send(w.newest[w.newest_front]);
        any = true;
    }
    return any;
}

// The state's text without what changes at every byte or every second (the byte
// counters, the ages): a new one is a change worth a "state" event.
std::string state_key(const dash& d)
{
    web_live v = d.live;
    v.stats.bytes = 0;
    return web_state_json(d.layout, v, v.last_clock);
}

void drain_events()
{
    std::deque<web::event> e;
    w.events.take_all(e);
    for (const web::event& x : e) {
        if (x.name == "alert") {
            std::lock_guard<std::mutex> g(w.state_lock);
            for (size_t i = 0; i < w.dashes.size(); i++) {
                if (x.dash >= 0 && static_cast<size_t>(x.dash) != i)
                    continue;
                std::vector<std::string>& alerts = w.dashes[i].live.alerts;
                alerts.push_back(x.json);
                if (alerts.size() > static_cast<size_t>(WEB_ALERTS_KEPT))
                    alerts.erase(alerts.begin());
            }
        }
        broadcast(event_of(x.name, x.json), x.dash);
    }
}

// An idle stream gets a comment, so that a client gone away is found.
void keep_alive_idle(clock_type::time_point now)
{
    static const event_text idle = std::make_shared<const std::string>(": idle\n\n");
    for (client& c : w.clients) {
        MHD_Connection* conn = nullptr;
        {
            std::lock_guard<std::mutex> g(c.lock);
            if (c.used && !c.dropped && !c.ending && c.queue.empty() && now - c.last_queued >= KEEP_ALIVE_COMMENT)
                conn = enqueue(c, idle);
        }
        resume(conn);
    }
}

double passes_clock()
{
    // Whole seconds: the time the texts give is the time of the place they give.
    return static_cast<double>(std::time(nullptr));
}

// A "passes" event when one is due (see PASSES_EVERY) and a stream is open.
void send_passes(clock_type::time_point now)
{
    if (!w.passes_on || web_figures().clients == 0)
        return;
    std::string json;
    {
        std::lock_guard<std::mutex> g(w.passes_lock);
        const double t = passes_clock();
        const bool changed = wpass_refresh(w.passes, t);
        const auto every = wpass_in_pass(w.passes, t) ? PASSES_IN_PASS : PASSES_EVERY;
        if (!changed && now - w.passes_sent < every)
            return;
        json = wpass_json(w.passes, t);
    }
    w.passes_sent = now;
    broadcast(event_of("passes", json), 0);  // the first satellite's dashboard
}

void hub_thread()
{
    // The state the view starts with is the one its clients are given first: only a
    // change from it is worth a "state" event.
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        for (dash& d : w.dashes) {
            d.told_key = state_key(d);
            d.state_due = false;
            d.state_sent = clock_type::now() - STATE_EVERY;
        }
    }
    while (!w.stop.load()) {
        const bool busy = w.ring->depth() != 0 || newest_fresh();
        if (drain_ring()) {
            std::lock_guard<std::mutex> g(w.state_lock);
            for (dash& d : w.dashes) {
                std::string key = state_key(d);
                if (key != d.told_key) {
                    d.told_key = std::move(key);
                    d.state_due = true;
                }
            }
        }
        drain_events();
        auto now = clock_type::now();
        bool any_due = false;
        auto next_due = now;
        for (size_t i = 0; i < w.dashes.size(); i++) {
            dash& d = w.dashes[i];
            if (d.state_due && now - d.state_sent >= STATE_EVERY) {
                std::string state;
                {
                    std::lock_guard<std::mutex> g(w.state_lock);
                    state = web_state_json(d.layout, d.live, static_cast<int64_t>(std::time(nullptr)));
                }
                broadcast(event_of("state", state), static_cast<int>(i));
                d.state_due = false;
                d.state_sent = now;
            }
            if (d.state_due && (!any_due || d.state_sent + STATE_EVERY < next_due))
                next_due = d.state_sent + STATE_EVERY;
            any_due = any_due || d.state_due;
        }
        send_passes(now);
        keep_alive_idle(now);
        pollfd fd{w.ring->wake_fd(), POLLIN, 0};
        // Asleep until woken, but for a state event due and the idle streams' comments
        // (a new stream wakes the hub).
        int timeout = web_figures().clients > 0 ? 1000 : -1;
        if (any_due)
            timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           next_due - now).count()) + 1;
        if (busy) {
            timeout = BATCH_MS;
        } else {
            // About to sleep: announce it, then look once more.
            if (!w.ring->sleep_begin())
                continue;
            if (newest_fresh()) {
                w.ring->sleep_end();
                continue;
            }
        }
        const int ready = poll(&fd, 1, timeout < 0 ? -1 : std::max(timeout, 1));
        if (!busy)
            w.ring->sleep_end();
        if (ready > 0 && (fd.revents & POLLIN))
            w.ring->woken();
    }
    // What the loop handed over before the end is still sent, and the state as it ends.
    drain_ring();
    drain_events();
    for (size_t i = 0; i < w.dashes.size(); i++) {
        dash& d = w.dashes[i];
        std::string state;
        {
            std::lock_guard<std::mutex> g(w.state_lock);
            state = web_state_json(d.layout, d.live, static_cast<int64_t>(std::time(nullptr)));
        }
        if (d.state_due)
            broadcast(event_of("state", state), static_cast<int>(i));
    }
}

// ---- access ----

// Equal in a time that depends on the lengths alone.
bool same(std::string_view a, std::string_view b)
{
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; i++)
        diff |= static_cast<unsigned>(static_cast<uint8_t>(i < a.size() ? a[i] : 0) ^
                                      static_cast<uint8_t>(i < b.size() ? b[i] : 0));
    return diff == 0;
}

// Whether user and password are one of the password file's. The hash is made for every
// try, also of a user not in the file (against the first user's hash, never a match), and
// the texts are compared in constant time, so that the time of an answer tells nothing.
// Credentials found good are kept as keyed hashes (a key of the process's own), so that
// a browser's every request does not pay the hash again.
bool credentials_ok(const char* user, const char* password)
{
    std::string both = std::string(user) + '\0' + password;
    uint8_t mac[32];
    const int hashed = w.mhd->hmac_fast(GNUTLS_MAC_SHA256, w.auth_key, sizeof w.auth_key, both.data(), both.size(), mac);
    std::fill(both.begin(), both.end(), '\0');  // the password is kept nowhere
    if (hashed != 0)
        return false;
    {
        std::lock_guard<std::mutex> g(w.auth_lock);
        bool hit = false;
        const int kept = std::min(w.auth_cached, AUTH_CACHE);
        for (int i = 0; i < kept; i++)
            hit |= same({reinterpret_cast<const char*>(mac), 32}, {reinterpret_cast<const char*>(w.auth_cache[i]), 32});
        if (hit)
            return true;
    }
    const web_user* found = nullptr;
    for (const web_user& u : w.access.users)
        if (same(u.name, user) && found == nullptr)
            found = &u;
    const std::string& hash = found != nullptr ? found->hash : w.access.users.front().hash;
    // crypt_data is large: one for each of the server's threads, off their stacks.
    thread_local std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    const char* made = crypt_rn(password, hash.c_str(), data.get(), sizeof *data);
    const bool ok = made != nullptr && same(made, hash) && found != nullptr;
    if (ok) {
        std::lock_guard<std::mutex> g(w.auth_lock);
        std::memcpy(w.auth_cache[w.auth_cached % AUTH_CACHE], mac, sizeof mac);
        w.auth_cached++;
    }
    return ok;
}

// True when the request may be answered: no password asked, /metrics left open, or good
// credentials.
bool authorised(MHD_Connection* c, std::string_view url)
{
    std::string_view rest;
    if (w.access.users.empty() || (w.access.metrics_open && dash_of(url, rest) >= 0 && rest == "/metrics"))
        return true;
    char* password = nullptr;
    char* user = w.mhd->basic_auth_get_username_password(c, &password);
    const bool ok = user != nullptr && password != nullptr && credentials_ok(user, password);
    if (password != nullptr) {
        std::memset(password, 0, std::strlen(password));
        w.mhd->free(password);
    }
    if (user != nullptr)
        w.mhd->free(user);
    return ok;
}

// ---- requests ----

// One answer: status, body, its type (nullptr: none) and the headers before it.
struct answer {
    unsigned status = MHD_HTTP_OK;
    std::string body;
    const char* type = nullptr;
    const char* cache = nullptr;  // Cache-Control
    bool close = false;           // the connection ends after it
    bool ask_password = false;    // 401 with the realm
};

MHD_Result send_answer(MHD_Connection* c, answer& a)
{
    MHD_Response* r = w.mhd->create_response_from_buffer(a.body.size(), a.body.data(), MHD_RESPMEM_MUST_COPY);
    if (r == nullptr)
        return MHD_NO;
    if (a.cache != nullptr)
        w.mhd->add_response_header(r, "Cache-Control", a.cache);
    if (a.type != nullptr)
        w.mhd->add_response_header(r, "Content-Type", a.type);
    if (a.close)
        w.mhd->add_response_header(r, "Connection", "close");
    const MHD_Result q = a.ask_password ? w.mhd->queue_basic_auth_fail_response(c, REALM, r)
                                        : w.mhd->queue_response(c, a.status, r);
    w.mhd->destroy_response(r);
    return q;
}

answer text_answer(unsigned status, const char* text)
{
    answer a;
    a.status = status;
    a.body = text;
    a.type = "text/plain";
    return a;
}

answer json_answer(std::string body)
{
    answer a;
    a.body = std::move(body);
    a.type = "application/json";
    a.cache = "no-store";
    return a;
}

int64_t clock_now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

answer get_page(const dash& d)
{
    answer a;
    std::string passes;
    // The passes are the first satellite's, whose elements the view was given: its
    // dashboard shows them.
    if (w.passes_on && &d == &w.dashes[0]) {
        std::lock_guard<std::mutex> g(w.passes_lock);
        const double t = passes_clock();
        wpass_refresh(w.passes, t);
        passes = wpass_html(w.passes, t);
    }
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        a.body = web_page_html(d.layout, d.live, clock_now(), passes);
    }
    a.type = "text/html; charset=utf-8";
    a.cache = "no-store";
    return a;
}

answer get_passes()
{
    std::lock_guard<std::mutex> g(w.passes_lock);
    const double t = passes_clock();
    wpass_refresh(w.passes, t);
    return json_answer(wpass_json(w.passes, t));
}

answer get_latest(const dash& d)
{
    std::string body;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        body = d.live.latest;
    }
    if (body.empty()) {
        answer a;
        a.status = MHD_HTTP_NO_CONTENT;
        return a;
    }
    return json_answer(std::move(body));
}

answer get_channels(const dash& d)
{
    std::lock_guard<std::mutex> g(w.state_lock);
    return json_answer(web_channels_json(d.layout));
}

answer get_stats(const dash& d)
{
    std::lock_guard<std::mutex> g(w.state_lock);
    return json_answer(web_stats_json(d.live, clock_now()));
}

// The list of the satellites (several): the page, and its JSON.
std::vector<web_sat_entry> sat_entries()
{
    std::vector<web_sat_entry> list;
    std::lock_guard<std::mutex> g(w.state_lock);
    for (const dash& d : w.dashes)
        list.push_back({d.layout.id.satellite, d.layout.id.config, d.layout.base + "/", d.live.packets,
                        d.live.last_time, d.live.last_clock});
    return list;
}

answer get_list_page()
{
    answer a;
    const std::vector<web_sat_entry> list = sat_entries();
    a.body = web_list_html(list, w.dashes[0].layout.id.callsign, clock_now());
    a.type = "text/html; charset=utf-8";
    a.cache = "no-store";
    return a;
}

answer get_list()
{
    return json_answer(web_list_json(sat_entries(), clock_now()));
}

MHD_Result count_value(void* cls, MHD_ValueKind, const char*, const char*)
{
    ++*static_cast<int*>(cls);
    return MHD_YES;
}

answer get_history(MHD_Connection* c, const dash& d)
{
    int params = 0;
    w.mhd->get_connection_values(c, MHD_GET_ARGUMENT_KIND, count_value, &params);
    const char* value = w.mhd->lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "channel");
    if (params != 1 || value == nullptr)
        return text_answer(MHD_HTTP_BAD_REQUEST, "one parameter: channel=N\n");
    const std::string_view text = value;
    int chan = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), chan);
    if (ec != std::errc() || end != text.data() + text.size() || chan < 0 || chan >= MAX_NCHANS)
        return text_answer(MHD_HTTP_BAD_REQUEST, "channel: a number 0-79\n");
    std::vector<web_hist_entry> h;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        const auto& ring = d.hist[static_cast<size_t>(chan)];
        if (ring.empty())
            return text_answer(MHD_HTTP_NOT_FOUND, "no history for that channel\n");
        const uint64_t written = d.hist_written[static_cast<size_t>(chan)];
        const uint64_t count = std::min<uint64_t>(written, HIST_SIZE);
        h.reserve(count);
        for (uint64_t i = written - count; i < written; i++)
            h.push_back(ring[i % HIST_SIZE]);
    }
    return json_answer(web_history_json(h));
}

answer get_metrics(const dash& d)
{
    const web_counts counts = web_figures();
    answer a;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        a.body = web_metrics_text(d.layout, d.live, counts);
    }
    a.type = "text/plain; version=0.0.4; charset=utf-8";
    return a;
}

answer get_file(const std::string& body, const char* type)
{
    answer a;
    a.body = body;
    a.type = type;
    a.cache = "max-age=86400";
    return a;
}

// A stream's next bytes: what is queued for it, as much as fits. With nothing queued the
// connection is suspended until the hub queues something (or the view stops).
ssize_t read_events(void* cls, uint64_t, char* buf, size_t max)
{
    client& c = *static_cast<client*>(cls);
    std::lock_guard<std::mutex> g(c.lock);
    if (c.dropped)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    size_t n = 0;
    while (n < max && !c.queue.empty()) {
        const std::string& e = *c.queue.front();
        const size_t k = std::min(max - n, e.size() - c.sent_of_front);
        std::memcpy(buf + n, e.data() + c.sent_of_front, k);
        n += k;
        c.sent_of_front += k;
        if (c.sent_of_front == e.size()) {
            c.queued_bytes -= e.size();
            c.queue.pop_front();
            c.sent_of_front = 0;
        }
    }
    if (n > 0)
        return static_cast<ssize_t>(n);
    // At the end what was queued still goes out: a client sees every packet accepted
    // before the monitor ended.
    if (c.ending)
        return MHD_CONTENT_READER_END_OF_STREAM;
    c.suspended = true;
    w.mhd->suspend_connection(c.conn);
    return 0;
}

// The end of a request: an event stream's place is free again. A stream closed because
// nothing could be written to it for the whole timeout was a client that stopped reading
// with its socket full: dropped like one whose queue filled.
void request_done(void*, MHD_Connection*, void** cls, MHD_RequestTerminationCode why)
{
    if (cls == nullptr || *cls == nullptr || *cls == &w.request_head_checked || *cls == &w.request_answered)
        return;
    client& c = *static_cast<client*>(*cls);
    std::lock_guard<std::mutex> g(c.lock);
    if (why == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED && !c.dropped)
        w.clients_dropped++;
    c.used = false;
    c.conn = nullptr;
    c.suspended = false;
    c.queue.clear();
    c.queued_bytes = 0;
    c.sent_of_front = 0;
    *cls = nullptr;
}

MHD_Result get_events(MHD_Connection* conn, void** cls, int dash)
{
    client* slot = nullptr;
    for (client& c : w.clients) {
        std::lock_guard<std::mutex> g(c.lock);
        if (!c.used) {
            c.used = true;
            c.dash = dash;
            c.dropped = false;
            c.ending = w.stop.load();
            c.suspended = false;
            c.conn = conn;
            c.queue.clear();
            c.sent_of_front = 0;
            // The first thing sent: how soon a browser tries again after a drop.
            c.queue.push_back(std::make_shared<const std::string>("retry: 3000\n\n"));
            c.queued_bytes = c.queue.back()->size();
            c.last_queued = clock_type::now();
            slot = &c;
            break;
        }
    }
    // The hub keeps the streams alive: it looks at them from now on.
    if (slot != nullptr)
        wake_hub();
    if (slot == nullptr) {
        w.clients_refused++;
        answer a = text_answer(MHD_HTTP_SERVICE_UNAVAILABLE, "too many event clients\n");
        MHD_Response* r = w.mhd->create_response_from_buffer(a.body.size(), a.body.data(), MHD_RESPMEM_MUST_COPY);
        if (r == nullptr)
            return MHD_NO;
        w.mhd->add_response_header(r, "Retry-After", "10");
        w.mhd->add_response_header(r, "Content-Type", a.type);
        const MHD_Result q = w.mhd->queue_response(conn, a.status, r);
        w.mhd->destroy_response(r);
        return q;
    }
    *cls = slot;
    MHD_Response* r = w.mhd->create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, read_events, slot, nullptr);
    if (r == nullptr)
        return MHD_NO;
    // The stream as a plain run of bytes to the connection's end, not in chunks.
    w.mhd->set_response_options(r, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
    w.mhd->add_response_header(r, "Cache-Control", "no-store");
    w.mhd->add_response_header(r, "Content-Type", "text/event-stream");
    w.mhd->add_response_header(r, "X-Accel-Buffering", "no");
    const MHD_Result q = w.mhd->queue_response(conn, MHD_HTTP_OK, r);
    w.mhd->destroy_response(r);
    return q;
}

// The longest header line of a request, as "Key: value".
MHD_Result longest_header(void* cls, MHD_ValueKind, const char*, size_t key_size, const char*,
                          size_t value_size)
{
    size_t& most = *static_cast<size_t*>(cls);
    most = std::max(most, key_size + value_size + 2);
    return MHD_YES;
}

answer route(MHD_Connection* c, std::string_view url)
{
    if (w.dygraphs && url == "/dygraphs/dygraph.min.js")
        return get_file(w.dygraph_js, "text/javascript");
    if (w.dygraphs && url == "/dygraphs/dygraph.min.css")
        return get_file(w.dygraph_css, "text/css");
    if (w.several && (url == "/" || url == "/index.html"))
        return get_list_page();
    if (w.several && url == "/api/satellites")
        return get_list();
    std::string_view rest;
    const int i = dash_of(url, rest);
    if (i >= 0) {
        const dash& d = w.dashes[static_cast<size_t>(i)];
        if (rest == "/" || rest == "/index.html")
            return get_page(d);
        if (rest == "/api/latest")
            return get_latest(d);
        if (w.passes_on && i == 0 && rest == "/api/passes")
            return get_passes();
        if (rest == "/api/channels")
            return get_channels(d);
        if (rest == "/api/stats")
            return get_stats(d);
        if (rest == "/api/history")
            return get_history(c, d);
        if (rest == "/metrics")
            return get_metrics(d);
    }
    answer a;
    a.status = MHD_HTTP_NOT_FOUND;
    return a;
}

// Every request. All is decided on its first call, when the head is in and before any of
// a body is read: a request with a body is refused there (nothing here takes one), so a
// body is never read, whatever its size or framing.
MHD_Result on_request(void*, MHD_Connection* c, const char* url, const char* method, const char*,
                      const char*, size_t* upload_size, void** cls)
{
    if (*cls == &w.request_head_checked) {
        // The second call of a request without a body, now whole: answered here, so that
        // its connection may carry the next request.
        *cls = &w.request_answered;
        std::string_view rest;
        if (const int i = dash_of(url, rest); i >= 0 && rest == "/events")
            return get_events(c, cls, i);
        answer a = route(c, url);
        return send_answer(c, a);
    }
    if (*cls != nullptr) {
        // Calls after the answer was queued.
        *upload_size = 0;
        return MHD_YES;
    }
    *cls = &w.request_answered;
    const std::string_view path = url;
    const std::string_view verb = method;
    answer a;
    size_t longest = 0;
    w.mhd->get_connection_values_n(c, MHD_HEADER_KIND, longest_header, &longest);
    const char* length = w.mhd->lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const bool chunked = w.mhd->lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
    uint64_t body = 0;
    if (length != nullptr) {
        const std::string_view t = length;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), body);
        if (ec != std::errc() || end != t.data() + t.size())
            body = UINT64_MAX;
    }
    if (path.size() > URI_MAX) {
        a.status = MHD_HTTP_URI_TOO_LONG;
        a.close = true;
    } else if (longest > HEADER_MAX) {
        a.status = MHD_HTTP_BAD_REQUEST;
        a.close = true;
    } else if (chunked || body > REQUEST_BODY_MAX) {
        // A body of unknown length (chunked) may be any size: refused as too large.
        a = text_answer(MHD_HTTP_CONTENT_TOO_LARGE, "no request here has a body\n");
        a.close = true;
    } else if (!authorised(c, path)) {
        a = text_answer(MHD_HTTP_UNAUTHORIZED, "a user name and password are needed\n");
        a.ask_password = true;
        a.close = body > 0;
    } else if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
        // Nothing here changes anything: any other method finds nothing.
        a.status = MHD_HTTP_NOT_FOUND;
        a.close = body > 0;
    } else if (body > 0) {
        a = text_answer(MHD_HTTP_BAD_REQUEST, "no request here has a body\n");
        a.close = true;
    } else {
        // Answered at the next call, when the request is whole.
        *cls = &w.request_head_checked;
        return MHD_YES;
    }
    return send_answer(c, a);
}

bool read_file(const std::string& path, std::string& out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return !out.empty();
}

// Whether the socket listens on a loopback address (127.0.0.0/8, ::1, or 127/8 mapped).
bool loopback(int fd)
{
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return false;
    if (a.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr) >> 24) == 127;
    if (a.ss_family != AF_INET6)
        return false;
    const in6_addr& x = reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&x) || (IN6_IS_ADDR_V4MAPPED(&x) && x.s6_addr[12] == 127);
}

// Room for every connection the view may hold, beside the monitor's own descriptors.
void raise_descriptor_limit()
{
    rlimit r{};
    const rlim_t want = CONNECTIONS_MAX + 256;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < want) {
        r.rlim_cur = std::min(want, r.rlim_max);
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

unsigned connections_allowed()
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return CONNECTIONS_MAX;
    // What the system allows, less room for the monitor's own files and sockets.
    return static_cast<unsigned>(std::clamp<rlim_t>(r.rlim_cur > 256 ? r.rlim_cur - 256 : 16, 16, CONNECTIONS_MAX));
}

}  // namespace

int web_access_read(const std::string& password_file, const std::string& cert, const std::string& key,
                    bool metrics_open, web_access& a, orb_report* report)
{
    a = web_access{};
    a.metrics_open = metrics_open;
    if (!password_file.empty()) {
        std::string text;
        bool whole = false;
        orb_report why;
        if (station_secret_file(password_file, 1024 * 1024, text, whole, &why) != 0)
            return orb_fail(report, -1, "%s: %s", password_file.c_str(), why.message);
        if (!whole)
            return orb_fail(report, -1, "%s: longer than 1 MiB", password_file.c_str());
        std::istringstream lines(text);
        std::string line;
        int n = 0;
        while (std::getline(lines, line)) {
            n++;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || line.front() == '#')
                continue;
            const size_t colon = line.find(':');
            // Only SHA-512 hashes: the older kinds are too quick to try passwords on.
            if (colon == 0 || colon == std::string::npos || line.compare(colon + 1, 3, "$6$") != 0 ||
                line.find(':', colon + 1) != std::string::npos)
                return orb_fail(report, -1, "%s:%d: not user:hash with a SHA-512 hash ($6$)", password_file.c_str(), n);
            a.users.push_back({line.substr(0, colon), line.substr(colon + 1)});
        }
        if (a.users.empty())
            return orb_fail(report, -1, "%s: no user", password_file.c_str());
    }
    if (cert.empty() != key.empty())
        return orb_fail(report, -1, "http_tls_cert and http_tls_key go together");
    if (!cert.empty()) {
        if (!read_file(cert, a.tls_cert))
            return orb_fail(report, -1, "%s: %s", cert.c_str(), errno != 0 ? std::strerror(errno) : "empty");
        bool whole = false;
        orb_report why;
        if (station_secret_file(key, 1024 * 1024, a.tls_key, whole, &why) != 0)
            return orb_fail(report, -1, "%s: %s", key.c_str(), why.message);
        if (!whole || a.tls_key.empty())
            return orb_fail(report, -1, "%s: not a key", key.c_str());
    }
    orb_ok(report);
    return 0;
}

int web_start(const std::string& host, int port, int port_index, const web_ident& id, orb_report* report,
              const web_access& access, const wpass_settings* passes)
{
    if (w.running.load())
        return orb_fail(report, -1, "already running");
    orb_report why;
    w.mhd = net_microhttpd(&why);
    if (w.mhd == nullptr)
        return orb_fail(report, -1, "%s", why.message);
    if (!access.tls_cert.empty() && w.mhd->is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
        return orb_fail(report, -1, "libmicrohttpd has no TLS here");
    net_listener l;
    if (!net_listen(host, port, LISTEN_BACKLOG, l, why))
        return orb_fail(report, -1, "%s", why.message);
    // A password is needed wherever others can reach the view.
    if (access.users.empty() && !loopback(l.fd)) {
        close(l.fd);
        return orb_fail(report, -1, "an address other than loopback needs http_password_file");
    }
    setsockopt(l.fd, SOL_SOCKET, SO_SNDBUF, &SNDBUF, sizeof SNDBUF);
    w.access = access;
    if (getrandom(w.auth_key, sizeof w.auth_key, 0) != static_cast<ssize_t>(sizeof w.auth_key)) {
        close(l.fd);
        return orb_fail(report, -1, "no random key: %s", std::strerror(errno));
    }
    w.auth_cached = 0;
    w.port_index = port_index;
    w.passes_on = passes != nullptr;
    if (passes != nullptr)
        wpass_init(w.passes, *passes);
    w.dygraphs = read_file(std::string(WEB_DYGRAPHS_DIR) + "/dygraph.min.js", w.dygraph_js) &&
                 read_file(std::string(WEB_DYGRAPHS_DIR) + "/dygraph.min.css", w.dygraph_css);
    w.link_told = com_link_status(port_index);
    w.several = id.sats.size() > 1;
    w.dashes.clear();
    const size_t count = w.several ? id.sats.size() : 1;
    w.dashes.resize(count);
    for (size_t i = 0; i < count; i++) {
        dash& d = w.dashes[i];
        d.layout.id = id;
        if (w.several) {
            d.layout.id.satellite = id.sats[i].ident.satellite;
            d.layout.id.config = id.sats[i].ident.config;
            d.layout.id.sat = id.sats[i].prof;
            d.layout.base = "/sat/" + id.sats[i].ident.config;
        }
        web_read_layout(d.layout);
        if (d.layout.taps.size() > static_cast<size_t>(TAPS_MAX))
            d.layout.taps.resize(TAPS_MAX);
        d.layout.dygraphs = w.dygraphs;
        d.live = web_live{};
        d.live.taps.assign(d.layout.taps.size(), -1);
        d.live.values.assign(MAX_NCHANS, 0.0);
        d.live.has_value.assign(MAX_NCHANS, false);
        d.hist.assign(MAX_NCHANS, {});
        d.hist_written.assign(MAX_NCHANS, 0);
        for (const web_chan& c : d.layout.chans)
            if (c.history)
                d.hist[static_cast<size_t>(c.chan)].assign(HIST_SIZE, {});
        d.live.link = w.link_told;
        d.live.stats = stats;
    }
    if (w.ring == nullptr) {
        auto ring = std::make_unique<orb_queue<snapshot>>(WEB_RING, oq_full::refuse, oq_producer::one);
        if (ring->wake_fd() < 0) {
            close(l.fd);
            return orb_fail(report, -1, "%s", std::strerror(errno));
        }
        w.ring = std::move(ring);
    }
    // The hub of the last start has ended (joined) and drained the ring; should a
    // snapshot still wait, it belongs to that start: this thread, the loop's, takes the
    // hub's side until the new hub starts.
    while (w.ring->peek() != nullptr)
        w.ring->pop();
    w.port = l.port;
    w.newest.assign(3, snapshot{});
    w.newest_middle.store(1);
    w.newest_back = 0;
    w.newest_front = 2;
    w.idle_mark = 0;
    w.seq = w.packet_seq = 0;
    w.lost.assign(count, {});
    w.lost_pending = false;
    w.applied_seq = 0;
    w.stop.store(false);
    raise_descriptor_limit();
    // The hub and the server's threads take no signal.
    orb_signals_blocked quiet;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                     MHD_USE_SUPPRESS_DATE_NO_CLOCK;
    if (!access.tls_cert.empty())
        flags |= MHD_USE_TLS;
    const std::string& cert = w.access.tls_cert;
    const std::string& key = w.access.tls_key;
    if (access.tls_cert.empty())
        w.daemon = w.mhd->start_daemon(
            flags, 0, nullptr, nullptr, on_request, nullptr, MHD_OPTION_LISTEN_SOCKET, l.fd,
            MHD_OPTION_THREAD_POOL_SIZE, WORKERS, MHD_OPTION_CONNECTION_LIMIT, connections_allowed(),
            MHD_OPTION_PER_IP_CONNECTION_LIMIT, PER_ADDRESS_MAX, MHD_OPTION_CONNECTION_TIMEOUT, TIMEOUT_S,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY, MHD_OPTION_NOTIFY_COMPLETED, request_done,
            nullptr, MHD_OPTION_END);
    else
        w.daemon = w.mhd->start_daemon(
            flags, 0, nullptr, nullptr, on_request, nullptr, MHD_OPTION_LISTEN_SOCKET, l.fd,
            MHD_OPTION_THREAD_POOL_SIZE, WORKERS, MHD_OPTION_CONNECTION_LIMIT, connections_allowed(),
            MHD_OPTION_PER_IP_CONNECTION_LIMIT, PER_ADDRESS_MAX, MHD_OPTION_CONNECTION_TIMEOUT, TIMEOUT_S,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY, MHD_OPTION_NOTIFY_COMPLETED, request_done,
            nullptr, MHD_OPTION_HTTPS_MEM_CERT, cert.c_str(), MHD_OPTION_HTTPS_MEM_KEY, key.c_str(),
            MHD_OPTION_END);
    if (w.daemon == nullptr) {
        close(l.fd);
        return orb_fail(report, -1, "%s", access.tls_cert.empty() ? "the server did not start"
                                                                   : "the server did not start (the certificate or key?)");
    }
    w.hub_thread = std::thread(hub_thread);
    w.running.store(true);
    orb_ok(report);
    return 0;
}

int web_port()
{
    return w.running.load() ? w.port : 0;
}

void web_stop()
{
    if (!w.running.load())
        return;
    w.running.store(false);
    w.stop.store(true);
    wake_hub();
    w.hub_thread.join();
    // Every stream sends what it has queued and ends; none may stay suspended when the
    // server stops. A client that does not read is closed by its timeout meanwhile.
    for (client& c : w.clients) {
        MHD_Connection* conn = nullptr;
        {
            std::lock_guard<std::mutex> g(c.lock);
            c.ending = true;
            conn = wake(c);
        }
        resume(conn);
    }
    const auto until = clock_type::now() + STOP_WAIT;
    while (web_figures().clients > 0 && clock_type::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w.mhd->stop_daemon(w.daemon);
    w.daemon = nullptr;
    for (client& c : w.clients) {
        std::lock_guard<std::mutex> g(c.lock);
        c.used = false;
        c.ending = false;
        c.conn = nullptr;
        c.queue.clear();
        c.queued_bytes = 0;
    }
    w.port = 0;
}

namespace {

// The dashboard of a packet's satellite (by its configuration's name when there are
// several); -1 for a satellite the view was not started for.
int dash_of_packet(const rec_decoded& d)
{
    if (!w.several)
        return 0;
    for (size_t i = 0; i < w.dashes.size(); i++)
        if (d.sat != nullptr && w.dashes[i].layout.id.config == d.sat->config)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

void web_packet(const rec_decoded_ptr& d)
{
    if (!w.running.load(std::memory_order_relaxed) || d == nullptr)
        return;
    const int32_t time = static_cast<int32_t>(d->record.time);
    const int16_t len = d->packet_len;
    const int di = dash_of_packet(*d);
    if (di < 0)
        return;
    const uint64_t dash_packets = ++w.dashes[static_cast<size_t>(di)].packets;
    snapshot* s = w.ring->claim();
    if (s == nullptr) {
        // The hub is a whole ring behind (the ring counts it): the packet's event is left
        // out; its bytes are kept for the loop's next turn, which hands the state over
        // (web_wait_ms asks for that turn at once). Only a pointer kept here, at the rate
        // of a burst.
        web::lost_packet& l = w.lost[static_cast<size_t>(di)];
        l.packet_seq = ++w.packet_seq;
        l.time = time;
        l.len = len;
        l.clock = static_cast<int64_t>(std::time(nullptr));
        l.decoded = d;
        l.dash_packets = dash_packets;
        l.pending = true;
        w.lost_pending = true;
        return;
    }
    const com_link_info link = com_link_status(w.port_index);
    s->packet = true;
    s->packet_seq = ++w.packet_seq;
    s->time = time;
    s->len = len;
    s->decoded = d;
    s->dash = di;
    s->dash_packets = dash_packets;
    fill_common(*s, link);
    s->packet_clock = s->clock;
    fill_taps(*s, w.dashes[static_cast<size_t>(di)].layout);
    w.idle_mark = idle_mark_now(link);
    // A newer packet of the satellite takes the place of the one kept; another
    // satellite's stays pending.
    w.lost[static_cast<size_t>(di)].pending = false;
    w.lost_pending = w.several && any_lost();
    publish();
}

namespace {

// A turn of the loop for several satellites while a packet is kept, or the ring was
// full: each satellite's kept packet goes to a slot of the ring that has room again; when
// none has, the newest of them goes to the newest slot once the hub has taken what that
// held (one more would take its place unread, and with it another satellite's packet),
// and the rest wait for the next turns, which come at once (web_wait_ms). The statistics
// alone wait in the same way for a slot.
void idle_several(const com_link_info& link)
{
    for (size_t i = 0; i < w.lost.size(); i++) {
        if (!w.lost[i].pending)
            continue;
        snapshot* s = w.ring->claim(false);
        if (s == nullptr)
            break;
        fill_lost(*s, static_cast<int>(i));
        fill_common(*s, link);
        w.lost[i].pending = false;
        publish();
    }
    w.lost_pending = any_lost();
    if (newest_fresh()) {
        if (!w.lost_pending)
            w.idle_mark = 0;  // the statistics are handed over at a later turn
        return;
    }
    snapshot& n = newest_back();
    n.packet = false;
    if (w.lost_pending) {
        size_t newest = 0;
        for (size_t i = 0; i < w.lost.size(); i++)
            if (w.lost[i].pending && (!w.lost[newest].pending || w.lost[i].packet_seq > w.lost[newest].packet_seq))
                newest = i;
        fill_lost(n, static_cast<int>(newest));
        w.lost[newest].pending = false;
        w.lost_pending = any_lost();
    }
    fill_common(n, link);
    publish_newest();
}

}  // namespace

void web_idle()
{
    if (!w.running.load(std::memory_order_relaxed))
        return;
    const com_link_info link = com_link_status(w.port_index);
    const uint64_t mark = idle_mark_now(link);
    if (mark == w.idle_mark && !w.lost_pending)
        return;
    w.idle_mark = mark;
    if (!w.lost_pending) {
        if (snapshot* s = w.ring->claim(false); s != nullptr) {
            s->packet = false;
            fill_common(*s, link);
            publish();
            return;
        }
    }
    if (w.several) {
        idle_several(link);
        return;
    }
    // The ring is full, or the newest packet is kept: the newest slot, with that packet
    // whenever it is the newest (this hand-over takes the place of one that held it).
    snapshot& n = newest_back();
    n.packet = false;
    if (w.lost[0].packet_seq == w.packet_seq && w.packet_seq != 0)
        fill_lost(n, 0);
    fill_common(n, link);
    w.lost[0].pending = false;
    w.lost_pending = false;
    publish_newest();
}

int web_wait_ms()
{
    return w.running.load(std::memory_order_relaxed) && w.lost_pending ? 0 : -1;
}

void web_send_event(std::string_view name, std::string_view json, std::string_view config)
{
    if (!w.running.load())
        return;
    // The dashboards never change while the view runs: read without the state's lock.
    int dash = -1;
    if (w.several && !config.empty()) {
        for (size_t i = 0; i < w.dashes.size(); i++)
            if (w.dashes[i].layout.id.config == config)
                dash = static_cast<int>(i);
        if (dash < 0)
            return;  // a satellite the view does not show
    }
    if (!w.events.put({std::string(name), std::string(json), dash}))
        return;
    wake_hub();
}

web_counts web_figures()
{
    int clients = 0;
    for (client& c : w.clients) {
        std::lock_guard<std::mutex> g(c.lock);
        clients += c.used ? 1 : 0;
    }
    const uint64_t ring_drops = w.ring != nullptr ? w.ring->counts().dropped : 0;
    return {clients, w.snapshots.load(), ring_drops, w.clients_dropped.load(), w.clients_refused.load(),
            w.events.counts().dropped};
}
