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
    bool dropped = false;    // its queue overflowed: the stream ends with an error
    bool ending = false;     // the view stops: what is queued goes, then the stream ends
    bool suspended = false;  // its connection waits for events
    MHD_Connection* conn = nullptr;
    std::deque<event_text> queue;
    size_t queued_bytes = 0;
    size_t sent_of_front = 0;  // bytes of queue.front() handed to the connection
    clock_type::time_point last_queued;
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

    // The ring (producer: the receive loop; consumer: the hub), made at each start and
    // kept after a stop; its wake descriptor is the hub's. Its refusals are the packets
    // it had no room for (an idle hand-over goes to the newest slot uncounted).
    std::unique_ptr<orb_queue<snapshot>> ring;
    uint64_t drops_before = 0;  // the refusals of the rings of earlier starts
    // The newest slot: three snapshots, one the loop writes, one the hub reads and one
    // between them (its index, with NEWEST_FRESH when the loop put a new one there).
    std::vector<snapshot> newest;
    alignas(64) std::atomic<unsigned> newest_middle{1};
    // The loop's own: the change mark of its last idle hand-over, its counts, its newest
    // slot, and its copy of the newest packet that went there.
    alignas(64) uint64_t idle_mark = 0;
    uint64_t seq = 0, packet_seq = 0;
    unsigned newest_back = 0;
    // The newest packet when the ring had no room for it, kept until a turn
    // of the loop hands it over (pending) through the newest slot, with the taps as the
    // decoder left them, which are still that packet's.
    struct {
        uint64_t packet_seq = 0;
        int32_t time = 0;
        int16_t len = 0;
        int64_t clock = 0;
        rec_decoded_ptr decoded;
    } lost;
    bool lost_pending = false;
    std::atomic<uint64_t> snapshots{0};
    // The hub's own: the newest slot it reads, what it has applied.
    unsigned newest_front = 2;
    uint64_t applied_seq = 0, applied_packet_seq = 0;

    // Events from web_send_event (any thread); a full queue refuses them, counted.
    orb_queue<std::pair<std::string, std::string>> events{WEB_EVENT_QUEUE, oq_full::refuse};

    // The state, for the hub (writer) and the request threads (readers).
    std::mutex state_lock;
    web_layout layout;
    web_live live;
    std::vector<std::vector<web_hist_entry>> hist;  // by channel number; empty: none
    std::vector<uint64_t> hist_written;
    com_link_info link_told{};

    client clients[WEB_MAX_CLIENTS];
    std::atomic<uint64_t> clients_dropped{0}, clients_refused{0};

    // Marks of what a request's calls leave for the next (an event stream's: its
    // client): its head was checked, or its answer queued. Only their places count.
    char request_head_checked = 0, request_answered = 0;
};

constexpr unsigned NEWEST_FRESH = 4;

web w;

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
    s.archive_failing = mon.archiving && archive_write_failing() != 0;
    s.clock = static_cast<int64_t>(std::time(nullptr));
}

// The newest packet kept while the ring was full, into s with the taps as they are now.
void fill_lost(snapshot& s)
{
    s.packet = true;
    s.packet_seq = w.lost.packet_seq;
    s.time = w.lost.time;
    s.len = w.lost.len;
    s.packet_clock = w.lost.clock;
    s.decoded = w.lost.decoded;
    const std::vector<web_tap>& taps = w.layout.taps;
    for (size_t i = 0; i < taps.size(); i++)
        s.taps[i] = (*w.layout.id.sat).chan[taps[i].chan].samples[taps[i].sample];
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

// Queues e for every client; one whose queue would pass its bound is dropped.
void broadcast(const event_text& e)
{
    for (client& c : w.clients) {
        MHD_Connection* conn = nullptr;
        {
            std::lock_guard<std::mutex> g(c.lock);
            if (!c.used || c.dropped || c.ending)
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
    web_live& v = w.live;
    if (s.seq > w.applied_seq) {
        w.applied_seq = s.seq;
        v.stats = s.stats;
        v.link = s.link;
        v.archiving = s.archiving;
        v.archive_failing = s.archive_failing;
        if (s.link.down != w.link_told.down || s.link.returns != w.link_told.returns) {
            w.link_told = s.link;
            link = web_link_json(s.link, s.clock);
        }
    }
    if (!s.packet || s.packet_seq <= w.applied_packet_seq)
        return {};
    w.applied_packet_seq = s.packet_seq;
    std::copy(s.taps, s.taps + v.taps.size(), v.taps.begin());
    const rec_packet& decoded = s.decoded->record;
    std::string station = "\"station\":";
    if (w.layout.id.callsign.empty())
        station += "null";
    else
        rec_json_string(station, w.layout.id.callsign);
    std::string text;
    rec_packet_json(text, decoded, {w.layout.id.satellite, w.layout.id.config}, station);
    // Every packet the loop handed over, also those that a burst left out of the ring.
    v.packets = s.packet_seq;
    v.last_time = s.time;
    v.last_clock = s.packet_clock;
    v.latest = text;
    for (int i = 0; i < decoded.count; i++) {
        const rec_sample& x = decoded.samples[i];
        if ((*w.layout.id.sat).chan[x.chan].type != CHAN_ANALOG)
            continue;
        const size_t c = static_cast<size_t>(x.chan);
        v.values[c] = x.value;
        v.has_value[c] = true;
        // The history as the monitor's ring keeps it: every analog sample but -1.
        if (!w.hist[c].empty() && x.raw != -1) {
            w.hist[c][w.hist_written[c] % HIST_SIZE] = {s.time, x.raw, x.value};
            w.hist_written[c]++;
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
        broadcast(event_of("link", link));
    if (!record.empty())
        broadcast(event_of("packet", record));
}

// Applies every snapshot of the ring, then the newest slot's when the loop put one there.
// True when anything was applied.
bool drain_ring()
{
    // Those waiting now, not those that come meanwhile: the state is looked at between
    // the batches, as a turn of the hub does.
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
std::string state_key()
{
    web_live v = w.live;
    v.stats.bytes = 0;
    return web_state_json(w.layout, v, v.last_clock);
}

void drain_events()
{
    std::deque<std::pair<std::string, std::string>> e;
    w.events.take_all(e);
    for (const auto& [name, json] : e) {
        if (name == "alert") {
            std::lock_guard<std::mutex> g(w.state_lock);
            w.live.alerts.push_back(json);
            if (w.live.alerts.size() > static_cast<size_t>(WEB_ALERTS_KEPT))
                w.live.alerts.erase(w.live.alerts.begin());
        }
        broadcast(event_of(name, json));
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

void hub_thread()
{
    // The state the view starts with is the one its clients are given first: only a
    // change from it is worth a "state" event.
    std::string told_key;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        told_key = state_key();
    }
    bool state_due = false;
    auto state_sent = clock_type::now() - STATE_EVERY;
    while (!w.stop.load()) {
        const bool busy = w.ring->depth() != 0 || newest_fresh();
        if (drain_ring()) {
            std::lock_guard<std::mutex> g(w.state_lock);
            std::string key = state_key();
            if (key != told_key) {
                told_key = std::move(key);
                state_due = true;
            }
        }
        drain_events();
        auto now = clock_type::now();
        if (state_due && now - state_sent >= STATE_EVERY) {
            std::string state;
            {
                std::lock_guard<std::mutex> g(w.state_lock);
                state = web_state_json(w.layout, w.live, static_cast<int64_t>(std::time(nullptr)));
            }
            broadcast(event_of("state", state));
            state_due = false;
            state_sent = now;
        }
        keep_alive_idle(now);
        pollfd fd{w.ring->wake_fd(), POLLIN, 0};
        // Asleep until woken, but for a state event due and the idle streams' comments
        // (a new stream wakes the hub).
        int timeout = web_figures().clients > 0 ? 1000 : -1;
        if (state_due)
            timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           state_sent + STATE_EVERY - now).count()) + 1;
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
    std::string state;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        state = web_state_json(w.layout, w.live, static_cast<int64_t>(std::time(nullptr)));
    }
    if (state_due)
        broadcast(event_of("state", state));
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
    if (w.access.users.empty() || (w.access.metrics_open && url == "/metrics"))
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

answer get_page()
{
    answer a;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        a.body = web_page_html(w.layout, w.live, clock_now());
    }
    a.type = "text/html; charset=utf-8";
    a.cache = "no-store";
    return a;
}

answer get_latest()
{
    std::string body;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        body = w.live.latest;
    }
    if (body.empty()) {
        answer a;
        a.status = MHD_HTTP_NO_CONTENT;
        return a;
    }
    return json_answer(std::move(body));
}

answer get_channels()
{
    std::lock_guard<std::mutex> g(w.state_lock);
    return json_answer(web_channels_json(w.layout));
}

answer get_stats()
{
    std::lock_guard<std::mutex> g(w.state_lock);
    return json_answer(web_stats_json(w.live, clock_now()));
}

MHD_Result count_value(void* cls, MHD_ValueKind, const char*, const char*)
{
    ++*static_cast<int*>(cls);
    return MHD_YES;
}

answer get_history(MHD_Connection* c)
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
        const auto& ring = w.hist[static_cast<size_t>(chan)];
        if (ring.empty())
            return text_answer(MHD_HTTP_NOT_FOUND, "no history for that channel\n");
        const uint64_t written = w.hist_written[static_cast<size_t>(chan)];
        const uint64_t count = std::min<uint64_t>(written, HIST_SIZE);
        h.reserve(count);
        for (uint64_t i = written - count; i < written; i++)
            h.push_back(ring[i % HIST_SIZE]);
    }
    return json_answer(web_history_json(h));
}

answer get_metrics()
{
    const web_counts counts = web_figures();
    answer a;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        a.body = web_metrics_text(w.layout, w.live, counts);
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

MHD_Result get_events(MHD_Connection* conn, void** cls)
{
    client* slot = nullptr;
    for (client& c : w.clients) {
        std::lock_guard<std::mutex> g(c.lock);
        if (!c.used) {
            c.used = true;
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
    if (url == "/" || url == "/index.html")
        return get_page();
    if (url == "/api/latest")
        return get_latest();
    if (url == "/api/channels")
        return get_channels();
    if (url == "/api/stats")
        return get_stats();
    if (url == "/api/history")
        return get_history(c);
    if (url == "/metrics")
        return get_metrics();
    if (w.layout.dygraphs && url == "/dygraphs/dygraph.min.js")
        return get_file(w.dygraph_js, "text/javascript");
    if (w.layout.dygraphs && url == "/dygraphs/dygraph.min.css")
        return get_file(w.dygraph_css, "text/css");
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
        if (std::string_view(url) == "/events")
            return get_events(c, cls);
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
              const web_access& access)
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
    w.layout.id = id;
    web_read_layout(w.layout);
    if (w.layout.taps.size() > static_cast<size_t>(TAPS_MAX))
        w.layout.taps.resize(TAPS_MAX);
    w.layout.dygraphs = read_file(std::string(WEB_DYGRAPHS_DIR) + "/dygraph.min.js", w.dygraph_js) &&
                        read_file(std::string(WEB_DYGRAPHS_DIR) + "/dygraph.min.css", w.dygraph_css);
    w.live = web_live{};
    w.live.taps.assign(w.layout.taps.size(), -1);
    w.live.values.assign(MAX_NCHANS, 0.0);
    w.live.has_value.assign(MAX_NCHANS, false);
    w.hist.assign(MAX_NCHANS, {});
    w.hist_written.assign(MAX_NCHANS, 0);
    for (const web_chan& c : w.layout.chans)
        if (c.history)
            w.hist[static_cast<size_t>(c.chan)].assign(HIST_SIZE, {});
    w.link_told = com_link_status(port_index);
    w.live.link = w.link_told;
    w.live.stats = stats;
    auto ring = std::make_unique<orb_queue<snapshot>>(WEB_RING, oq_full::refuse, oq_producer::one);
    if (ring->wake_fd() < 0) {
        close(l.fd);
        return orb_fail(report, -1, "%s", std::strerror(errno));
    }
    if (w.ring != nullptr)
        w.drops_before += w.ring->counts().dropped;
    w.ring = std::move(ring);
    w.port = l.port;
    w.newest.assign(3, snapshot{});
    w.newest_middle.store(1);
    w.newest_back = 0;
    w.newest_front = 2;
    w.idle_mark = 0;
    w.seq = w.packet_seq = 0;
    w.lost.packet_seq = 0;
    w.lost_pending = false;
    w.applied_seq = w.applied_packet_seq = 0;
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

void web_packet(const rec_decoded_ptr& d)
{
    if (!w.running.load(std::memory_order_relaxed) || d == nullptr)
        return;
    const int32_t time = static_cast<int32_t>(d->record.time);
    const int16_t len = d->packet_len;
    snapshot* s = w.ring->claim();
    if (s == nullptr) {
        // The hub is a whole ring behind: the packet's event is left out; its bytes are
        // kept for the loop's next turn, which hands the state over (web_wait_ms asks
        // for that turn at once). Only a pointer kept here, at the rate of a burst.
        w.lost.packet_seq = ++w.packet_seq;
        w.lost.time = time;
        w.lost.len = len;
        w.lost.clock = static_cast<int64_t>(std::time(nullptr));
        w.lost.decoded = d;
        w.lost_pending = true;
        return;
    }
    const com_link_info link = com_link_status(w.port_index);
    s->packet = true;
    s->packet_seq = ++w.packet_seq;
    s->time = time;
    s->len = len;
    s->decoded = d;
    fill_common(*s, link);
    s->packet_clock = s->clock;
    const std::vector<web_tap>& taps = w.layout.taps;
    for (size_t i = 0; i < taps.size(); i++)
        s->taps[i] = (*w.layout.id.sat).chan[taps[i].chan].samples[taps[i].sample];
    w.idle_mark = idle_mark_now(link);
    w.lost_pending = false;
    publish();
}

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
    // The ring is full, or the newest packet is kept: the newest slot, with that packet
    // whenever it is the newest (this hand-over takes the place of one that held it).
    snapshot& n = newest_back();
    n.packet = false;
    if (w.lost.packet_seq == w.packet_seq && w.packet_seq != 0)
        fill_lost(n);
    fill_common(n, link);
    w.lost_pending = false;
    publish_newest();
}

int web_wait_ms()
{
    return w.running.load(std::memory_order_relaxed) && w.lost_pending ? 0 : -1;
}

void web_send_event(std::string_view name, std::string_view json)
{
    if (!w.running.load())
        return;
    if (!w.events.put({std::string(name), std::string(json)}))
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
    uint64_t ring_drops = w.drops_before;
    if (w.ring != nullptr)
        ring_drops += w.ring->counts().dropped;
    return {clients, w.snapshots.load(), ring_drops, w.clients_dropped.load(), w.clients_refused.load(),
            w.events.counts().dropped};
}
