// The web view's threads. The receive loop copies a snapshot (the packet, the pages'
// samples, the statistics, the link and archive state) into a single-producer
// single-consumer ring of fixed slots and wakes the hub thread only when it sleeps for
// good. The hub applies each snapshot to the web's own copy of the state (under a lock
// that only the web's threads take), makes each event's text once and queues it for
// every /events client; a client whose queue passes its bound is dropped. cpp-httplib
// serves the requests from a pool of threads, one for each connection, so a client that
// does not read holds only its own thread.
#include "share/share_web.h"

#include <httplib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/orb_signals.h"
#include "record/packet_record.h"
#include "monitor/core/history.h"
#include "monitor/core/settings.h"
#include "monitor/core/stats.h"
#include "monitor/core/tables.h"
#include "monitor/packets/packets.h"
#include "share/share_web_page.h"

namespace {

// Threads of the pool: one for each event client, and some for everything else.
constexpr int POOL_THREADS = WEB_MAX_CLIENTS + 16;
constexpr int TAPS_MAX = 5 * 69 + MAX_NCHANS;
constexpr size_t REQUEST_BODY_MAX = 1024;   // no request here has a body
// A request must come within READ_TIMEOUT_S, a write be taken within WRITE_TIMEOUT_S; an
// idle kept-alive connection is closed after KEEP_ALIVE_S. Each bounds how long a
// connection's thread can be held, and so how long the end of the program waits.
constexpr time_t READ_TIMEOUT_S = 2;
constexpr time_t WRITE_TIMEOUT_S = 2;
constexpr time_t KEEP_ALIVE_S = 1;
constexpr auto STUCK_WRITE = std::chrono::milliseconds(WRITE_TIMEOUT_S * 1000 - 200);
// An idle event stream gets a comment this often; a client gone away is found by the
// write after it, so its place is free again within two of these.
constexpr auto KEEP_ALIVE_COMMENT = std::chrono::seconds(5);
constexpr int BATCH_MS = 1;       // while snapshots keep coming, the hub looks this often
constexpr auto STOP_WAIT = std::chrono::seconds(5);

// One snapshot of the receive loop.
struct snapshot {
    bool packet;  // false: statistics and link state alone
    int32_t time;
    int16_t len;
    int64_t clock;
    uint8_t bytes[FRAME_BUF_SIZE];
    mon_stats stats;
    com_link_info link;
    bool archiving, archive_failing;
    int16_t taps[TAPS_MAX];
};

using event_text = std::shared_ptr<const std::string>;

// One /events client.
struct client {
    std::mutex lock;
    std::condition_variable changed;
    bool used = false;
    bool dropped = false;
    std::deque<event_text> queue;
    size_t queued_bytes = 0;
};

struct web {
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    int port_index = 0;
    int port = 0;
    int wake_fd = -1;
    std::unique_ptr<httplib::Server> server;
    std::thread listen_thread, hub_thread;
    std::atomic<bool> listen_done{false};
    std::string dygraph_js, dygraph_css;

    // The ring (producer: the receive loop; consumer: the hub).
    std::vector<snapshot> ring;
    alignas(64) std::atomic<uint64_t> in{0};
    alignas(64) std::atomic<uint64_t> out{0};
    alignas(64) std::atomic<bool> sleeping{false};
    // The loop's own: what it last saw of out, the change mark of its last idle hand-over.
    alignas(64) uint64_t out_seen = 0;
    uint64_t idle_mark = 0;
    std::atomic<uint64_t> snapshots{0}, ring_drops{0};

    // Events from web_send_event.
    std::mutex events_lock;
    std::deque<std::pair<std::string, std::string>> events;
    std::atomic<uint64_t> events_dropped{0};

    // The state, for the hub (writer) and the request threads (readers).
    std::mutex state_lock;
    web_layout layout;
    web_live live;
    std::vector<std::vector<web_hist_entry>> hist;  // by channel number; empty: none
    std::vector<uint64_t> hist_written;
    com_link_info link_told{};

    client clients[WEB_MAX_CLIENTS];
    std::atomic<uint64_t> clients_dropped{0}, clients_refused{0};
};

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

// A free slot of the ring, or nullptr (counted) when the hub is a whole ring behind.
snapshot* claim()
{
    const uint64_t in = w.in.load(std::memory_order_relaxed);
    if (in - w.out_seen >= static_cast<uint64_t>(WEB_RING)) {
        w.out_seen = w.out.load();
        if (in - w.out_seen >= static_cast<uint64_t>(WEB_RING)) {
            w.ring_drops.store(w.ring_drops.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return nullptr;
        }
    }
    return &w.ring[in % WEB_RING];
}

void wake_hub()
{
    uint64_t one = 1;
    (void)!write(w.wake_fd, &one, sizeof one);
}

void publish()
{
    w.in.store(w.in.load(std::memory_order_relaxed) + 1);
    w.snapshots.store(w.snapshots.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (w.sleeping.load() && w.sleeping.exchange(false))
        wake_hub();
}

void fill_common(snapshot& s, const com_link_info& link)
{
    s.stats = stats;
    s.link = link;
    s.archiving = mon.archiving;
    s.archive_failing = mon.archiving && archive_write_failing() != 0;
    s.clock = static_cast<int64_t>(std::time(nullptr));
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

// Queues e for every client; one whose queue would pass its bound is dropped.
void broadcast(const event_text& e)
{
    for (client& c : w.clients) {
        std::lock_guard<std::mutex> g(c.lock);
        if (!c.used || c.dropped)
            continue;
        if (c.queued_bytes + e->size() > WEB_CLIENT_QUEUE) {
            c.dropped = true;
            c.queue.clear();
            c.queued_bytes = 0;
            w.clients_dropped++;
        } else {
            c.queue.push_back(e);
            c.queued_bytes += e->size();
        }
        c.changed.notify_one();
    }
}

// Applies one snapshot to the state (state_lock held); the packet's record when it
// carries one, else empty.
std::string apply(const snapshot& s)
{
    static rec_packet decoded;  // large: kept out of the thread's stack
    web_live& v = w.live;
    v.stats = s.stats;
    v.link = s.link;
    v.archiving = s.archiving;
    v.archive_failing = s.archive_failing;
    if (!s.packet)
        return {};
    std::copy(s.taps, s.taps + v.taps.size(), v.taps.begin());
    rec_decode_packet(s.bytes, s.len, static_cast<uint32_t>(s.time), decoded);
    std::string station = "\"station\":";
    if (w.layout.id.callsign.empty())
        station += "null";
    else
        rec_json_string(station, w.layout.id.callsign);
    std::string text;
    rec_packet_json(text, decoded, {w.layout.id.satellite, w.layout.id.config}, station);
    v.packets++;
    v.last_time = s.time;
    v.last_clock = s.clock;
    v.latest = text;
    for (int i = 0; i < decoded.count; i++) {
        const rec_sample& x = decoded.samples[i];
        if (tlm_chan[x.chan].type != CHAN_ANALOG)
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

// Applies every snapshot waiting and sends its events: one "packet" for each packet,
// a "link" when the link changed, then one "state" for the lot.
void drain_ring()
{
    uint64_t out = w.out.load();
    const uint64_t in = w.in.load();
    if (out == in)
        return;
    std::string state;
    while (out != in) {
        const snapshot& s = w.ring[out % WEB_RING];
        std::string record, link;
        {
            std::lock_guard<std::mutex> g(w.state_lock);
            record = apply(s);
            if (s.link.down != w.link_told.down || s.link.returns != w.link_told.returns) {
                w.link_told = s.link;
                link = web_link_json(s.link, s.clock);
            }
            if (out + 1 == in)
                state = web_state_json(w.layout, w.live, s.clock);
        }
        out++;
        w.out.store(out);
        if (!link.empty())
            broadcast(event_of("link", link));
        if (!record.empty())
            broadcast(event_of("packet", record));
    }
    broadcast(event_of("state", state));
}

void drain_events()
{
    std::deque<std::pair<std::string, std::string>> e;
    {
        std::lock_guard<std::mutex> g(w.events_lock);
        e.swap(w.events);
    }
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

void hub_thread()
{
    while (!w.stop.load()) {
        const bool busy = w.in.load() != w.out.load();
        drain_ring();
        drain_events();
        pollfd fd{w.wake_fd, POLLIN, 0};
        int timeout = BATCH_MS;
        if (!busy) {
            // About to sleep for good: announce it, then look once more.
            w.sleeping.store(true);
            if (w.in.load() != w.out.load()) {
                w.sleeping.store(false);
                continue;
            }
            timeout = -1;
        }
        const int ready = poll(&fd, 1, timeout);
        if (timeout < 0)
            w.sleeping.store(false);
        if (ready > 0 && (fd.revents & POLLIN)) {
            uint64_t n;
            (void)!read(w.wake_fd, &n, sizeof n);
        }
    }
    // What the loop handed over before the end is still sent.
    drain_ring();
    drain_events();
}

// ---- requests ----

void send_json(httplib::Response& res, std::string body)
{
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(body), "application/json");
}

void bad_request(httplib::Response& res, const char* why)
{
    res.status = 400;
    res.set_content(std::string(why) + "\n", "text/plain");
}

int64_t clock_now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

void get_page(const httplib::Request&, httplib::Response& res)
{
    std::string body;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        body = web_page_html(w.layout, w.live, clock_now());
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(body), "text/html; charset=utf-8");
}

void get_latest(const httplib::Request&, httplib::Response& res)
{
    std::string body;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        body = w.live.latest;
    }
    if (body.empty()) {
        res.status = 204;
        return;
    }
    send_json(res, std::move(body));
}

void get_channels(const httplib::Request&, httplib::Response& res)
{
    std::lock_guard<std::mutex> g(w.state_lock);
    send_json(res, web_channels_json(w.layout));
}

void get_stats(const httplib::Request&, httplib::Response& res)
{
    std::string body;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        body = web_stats_json(w.live, clock_now());
    }
    send_json(res, std::move(body));
}

void get_history(const httplib::Request& req, httplib::Response& res)
{
    if (req.params.size() != 1 || !req.has_param("channel"))
        return bad_request(res, "one parameter: channel=N");
    const std::string text = req.get_param_value("channel");
    int chan = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), chan);
    if (ec != std::errc() || end != text.data() + text.size() || chan < 0 || chan >= MAX_NCHANS)
        return bad_request(res, "channel: a number 0-79");
    std::vector<web_hist_entry> h;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        const auto& ring = w.hist[static_cast<size_t>(chan)];
        if (ring.empty()) {
            res.status = 404;
            res.set_content("no history for that channel\n", "text/plain");
            return;
        }
        const uint64_t written = w.hist_written[static_cast<size_t>(chan)];
        const uint64_t count = std::min<uint64_t>(written, HIST_SIZE);
        h.reserve(count);
        for (uint64_t i = written - count; i < written; i++)
            h.push_back(ring[i % HIST_SIZE]);
    }
    send_json(res, web_history_json(h));
}

void get_metrics(const httplib::Request&, httplib::Response& res)
{
    const web_counts c = web_figures();
    std::string body;
    {
        std::lock_guard<std::mutex> g(w.state_lock);
        body = web_metrics_text(w.layout, w.live, c);
    }
    res.set_content(std::move(body), "text/plain; version=0.0.4; charset=utf-8");
}

// One pass of a client's stream: waits for events (or writes a comment after a quiet
// while) and hands them to the connection. False ends the stream.
bool pump(client& c, httplib::DataSink& sink)
{
    std::vector<event_text> batch;
    bool stopping = false;
    {
        std::unique_lock<std::mutex> g(c.lock);
        c.changed.wait_for(g, KEEP_ALIVE_COMMENT,
                           [&] { return w.stop.load() || c.dropped || !c.queue.empty(); });
        if (c.dropped)
            return false;
        stopping = w.stop.load();
        batch.assign(c.queue.begin(), c.queue.end());
        c.queue.clear();
        c.queued_bytes = 0;
    }
    if (batch.empty() && !stopping)
        return sink.write(": idle\n\n", 9);
    // At the end what was queued still goes out: a client sees every packet accepted
    // before the monitor ended.
    for (const event_text& e : batch) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!sink.write(e->data(), e->size())) {
            // A write that failed only after the whole write timeout was a client that
            // stopped reading with its socket full: dropped like one whose queue filled.
            // One that failed at once had gone away.
            if (std::chrono::steady_clock::now() - t0 >= STUCK_WRITE) {
                std::lock_guard<std::mutex> g(c.lock);
                if (!c.dropped) {
                    c.dropped = true;
                    w.clients_dropped++;
                }
            }
            return false;
        }
    }
    return !stopping;
}

void get_events(const httplib::Request&, httplib::Response& res)
{
    client* slot = nullptr;
    for (client& c : w.clients) {
        std::lock_guard<std::mutex> g(c.lock);
        if (!c.used) {
            c.used = true;
            c.dropped = false;
            c.queue.clear();
            c.queued_bytes = 0;
            slot = &c;
            break;
        }
    }
    if (slot == nullptr) {
        w.clients_refused++;
        res.status = 503;
        res.set_header("Retry-After", "10");
        res.set_content("too many event clients\n", "text/plain");
        return;
    }
    // The first thing sent: how soon a browser tries again after a drop.
    {
        std::lock_guard<std::mutex> g(slot->lock);
        slot->queue.push_back(std::make_shared<const std::string>("retry: 3000\n\n"));
        slot->queued_bytes = slot->queue.back()->size();
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    res.set_content_provider(
        "text/event-stream", [slot](size_t, httplib::DataSink& sink) { return pump(*slot, sink); },
        [slot](bool) {
            std::lock_guard<std::mutex> g(slot->lock);
            slot->used = false;
            slot->queue.clear();
            slot->queued_bytes = 0;
        });
}

void get_file(const std::string& body, const char* type, httplib::Response& res)
{
    res.set_header("Cache-Control", "max-age=86400");
    res.set_content(body, type);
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

void set_routes(httplib::Server& s)
{
    s.Get("/", get_page);
    s.Get("/index.html", get_page);
    s.Get("/events", get_events);
    s.Get("/api/latest", get_latest);
    s.Get("/api/channels", get_channels);
    s.Get("/api/stats", get_stats);
    s.Get("/api/history", get_history);
    s.Get("/metrics", get_metrics);
    if (w.layout.dygraphs) {
        s.Get("/dygraphs/dygraph.min.js", [](const httplib::Request&, httplib::Response& res) {
            get_file(w.dygraph_js, "text/javascript", res);
        });
        s.Get("/dygraphs/dygraph.min.css", [](const httplib::Request&, httplib::Response& res) {
            get_file(w.dygraph_css, "text/css", res);
        });
    }
}

}  // namespace

int web_start(const std::string& host, int port, int port_index, const web_ident& id, orb_report* report)
{
    if (w.running.load())
        return orb_fail(report, -1, "already running");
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

    auto s = std::make_unique<httplib::Server>();
    s->new_task_queue = [] { return new httplib::ThreadPool(POOL_THREADS); };
    // The listener takes the port alone (no SO_REUSEPORT): a port that another program
    // holds is refused here, not shared.
    s->set_socket_options([](socket_t sock) {
        int one = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        int sndbuf = 64 * 1024;
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    });
    s->set_read_timeout(READ_TIMEOUT_S, 0);
    s->set_write_timeout(WRITE_TIMEOUT_S, 0);
    s->set_keep_alive_timeout(KEEP_ALIVE_S);
    s->set_payload_max_length(REQUEST_BODY_MAX);
    set_routes(*s);
    errno = 0;
    if (port == 0)
        port = s->bind_to_any_port(host);
    else if (!s->bind_to_port(host, port))
        port = -1;
    if (port < 0)
        return orb_fail(report, -1, "%s", errno != 0 ? std::strerror(errno) : "cannot listen");
    w.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w.wake_fd < 0)
        return orb_fail(report, -1, "%s", std::strerror(errno));
    w.port = port;
    w.ring.assign(WEB_RING, snapshot{});
    w.in.store(0);
    w.out.store(0);
    w.out_seen = 0;
    w.idle_mark = 0;
    w.stop.store(false);
    w.listen_done.store(false);
    w.server = std::move(s);
    // The hub, the listener and the connections' pool (started by the listener) take no
    // signal: an accept cut short by one would end the server.
    orb_signals_blocked quiet;
    w.hub_thread = std::thread(hub_thread);
    w.listen_thread = std::thread([host] {
        // The library gives its listening socket up on any failed accept but one (a
        // connection given up before it was taken, a short spell without memory): the
        // port is taken again at once, so the view never stops answering for good.
        // Given up only when the port cannot be had again (another program took it).
        while (true) {
            w.server->listen_after_bind();
            if (w.stop.load())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (w.stop.load() || !w.server->bind_to_port(host, w.port))
                break;
        }
        w.listen_done.store(true);
    });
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
    for (client& c : w.clients) {
        std::lock_guard<std::mutex> g(c.lock);
        c.changed.notify_all();
    }
    w.server->stop();
    // A connection's thread ends within its write timeout; the end of the program is not
    // held up longer than STOP_WAIT by a client that stopped reading: its thread is left
    // to the process's end, and the server with it.
    const auto until = std::chrono::steady_clock::now() + STOP_WAIT;
    while (!w.listen_done.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (w.listen_done.load()) {
        w.listen_thread.join();
        w.server.reset();
    } else {
        w.listen_thread.detach();
        (void)w.server.release();
    }
    close(w.wake_fd);
    w.wake_fd = -1;
    w.port = 0;
}

void web_packet(const uint8_t* packet, int16_t len, int32_t time)
{
    if (!w.running.load(std::memory_order_relaxed) || len <= 0 || len > FRAME_BUF_SIZE)
        return;
    snapshot* s = claim();
    if (s == nullptr)
        return;
    const com_link_info link = com_link_status(w.port_index);
    s->packet = true;
    s->time = time;
    s->len = len;
    std::memcpy(s->bytes, packet, static_cast<size_t>(len));
    fill_common(*s, link);
    const std::vector<web_tap>& taps = w.layout.taps;
    for (size_t i = 0; i < taps.size(); i++)
        s->taps[i] = tlm_chan[taps[i].chan].samples[taps[i].sample];
    w.idle_mark = idle_mark_now(link);
    publish();
}

void web_idle()
{
    if (!w.running.load(std::memory_order_relaxed))
        return;
    const com_link_info link = com_link_status(w.port_index);
    const uint64_t mark = idle_mark_now(link);
    if (mark == w.idle_mark)
        return;
    snapshot* s = claim();
    if (s == nullptr)
        return;
    w.idle_mark = mark;
    s->packet = false;
    fill_common(*s, link);
    publish();
}

void web_send_event(std::string_view name, std::string_view json)
{
    if (!w.running.load())
        return;
    {
        std::lock_guard<std::mutex> g(w.events_lock);
        if (w.events.size() >= static_cast<size_t>(WEB_EVENT_QUEUE)) {
            w.events_dropped++;
            return;
        }
        w.events.emplace_back(std::string(name), std::string(json));
    }
    wake_hub();
}

web_counts web_figures()
{
    int clients = 0;
    for (client& c : w.clients) {
        std::lock_guard<std::mutex> g(c.lock);
        clients += c.used ? 1 : 0;
    }
    return {clients, w.snapshots.load(), w.ring_drops.load(), w.clients_dropped.load(), w.clients_refused.load(),
            w.events_dropped.load()};
}
