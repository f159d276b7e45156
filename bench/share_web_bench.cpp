// The receive path of mode p with the web view on and 10 /events clients connected,
// against the same path without it, alternating in the same run: eleven rounds of each,
// the median of the ratios of their rates (goal: at least 0.9). Then the time from a
// frame taken off the port to its packet event read by a client, 101 times one frame
// (goal: a median under 50 ms). The bytes come from the serial driver's own ring as in
// kiss_bench; the path is the KISS loop's: de-framer, listeners, checks, decoder, cell
// buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/test_sat.h"
#include "sat/sat_profile.h"
#include "bench/bench_config.h"
#include "bench/bench_loop.h"
#include "bench/kiss_pass.h"
#include "console/console.h"
#include "monitor/app/listeners.h"
#include "monitor/app/loops.h"
#include "monitor/app/monitor.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"
#include "monitor/links/kiss.h"
#include "serial/serial.h"
#include "share/share_web.h"
#include "support/ports.h"

namespace {

constexpr int ROUNDS = 11;
constexpr int FRAMES_PER_ROUND = 20000;
constexpr int CLIENTS = 10;
constexpr int LATENCY_SAMPLES = 101;
constexpr double GOAL = 0.9;
constexpr double LATENCY_GOAL_MS = 50;

// A client that keeps up: a thread reading its stream with a large buffer, counting the
// packet events and noting when the newest came.
struct bench_client {
    std::thread thread;
    std::atomic<bool> connected{false};
    std::atomic<uint64_t> packets{0};
    std::atomic<int64_t> last_ns{0};
};

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void client_run(int fd, bench_client* c)
{
    static constexpr std::string_view MARK = "event: packet\n";
    std::vector<char> buf(1 << 20);
    std::string tail;
    for (;;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A mark cut in two by the reads is found in the kept end of the last one, which
        // is shorter than a mark and so never holds a whole one.
        tail.append(buf.data(), static_cast<size_t>(n));
        uint64_t found = 0;
        for (size_t at = tail.find(MARK); at != std::string::npos; at = tail.find(MARK, at + 1))
            found++;
        tail.erase(0, tail.size() - std::min(tail.size(), MARK.size() - 1));
        if (found > 0) {
            c->last_ns.store(now_ns());
            c->packets.fetch_add(found);
        }
    }
    c->connected.store(false);
    close(fd);
}

int client_connect(bench_client& c, int port)
{
    if (c.thread.joinable())
        c.thread.join();
    int fd = connect_loopback(port, 4 * 1024 * 1024);
    if (fd < 0)
        return -1;
    const char request[] = "GET /events HTTP/1.1\r\nHost: bench\r\nAccept: text/event-stream\r\n\r\n";
    if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request - 1)) {
        close(fd);
        return -1;
    }
    c.connected.store(true);
    c.thread = std::thread(client_run, fd, &c);
    return 0;
}

// Connects every client that has gone and waits, bounded, until the web serves CLIENTS.
bool clients_ready(bench_client* cs, int port)
{
    for (int i = 0; i < CLIENTS; i++)
        if (!cs[i].connected.load() && client_connect(cs[i], port) != 0)
            return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (web_figures().clients != CLIENTS) {
        // One dropped meanwhile (the web still sending what a round left) comes back.
        for (int i = 0; i < CLIENTS; i++)
            if (!cs[i].connected.load() && client_connect(cs[i], port) != 0)
                return false;
        if (std::chrono::steady_clock::now() > until) {
            int up = 0;
            for (int i = 0; i < CLIENTS; i++)
                up += cs[i].connected.load() ? 1 : 0;
            std::fprintf(stderr, "share_web_bench: %d clients served, %d connected here\n",
                         web_figures().clients, up);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void on_packet(void*, const rec_decoded_ptr& d)
{
    // Decoded once on the loop, as the receive path does for every output.
    web_packet(d);
}

void on_turn(void*)
{
    web_idle();
}

// The listener the station adds: packets, and a look at the state at each turn.
mon_listener web_listener()
{
    mon_listener l{nullptr, nullptr, on_packet};
    l.turn = on_turn;
    return l;
}

void stop_all(bench_client* cs)
{
    web_stop();
    for (int i = 0; i < CLIENTS; i++)
        if (cs[i].thread.joinable())
            cs[i].thread.join();
}

// Waits, bounded, until every client has had its packets at least to want; false when
// one has not or has gone.
bool clients_reach(bench_client* cs, uint64_t want, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool all = true;
        for (int i = 0; i < CLIENTS; i++) {
            if (!cs[i].connected.load())
                return false;
            all = all && cs[i].packets.load() >= want;
        }
        if (all)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

}  // namespace

int main()
{
    load_example_config();
    redraw();
    ring_open();

    orb_report why;
    if (web_start("127.0.0.1", 0, 0, {"Quill-5", "orb5mon", "N0CALL", &test_sat()}, &why) != 0) {
        std::fprintf(stderr, "share_web_bench: no web view: %s\n", why.message);
        return 1;
    }
    const int port = web_port();
    bench_client clients[CLIENTS];
    bench_feed feed;
    feed.stream = recorded_pass();
    bench_run_frames(feed, FRAMES_PER_ROUND);  // warm-up

    // A round with the web counts only when the CLIENTS were served before it and none
    // was dropped during it (a round that lost clients would flatter the web).
    std::vector<double> ratios;
    int repeated = 0;
    for (int r = 0; r < ROUNDS; r++) {
        mon_clear_listeners();
        const double without = bench_run_frames(feed, FRAMES_PER_ROUND);
        if (!clients_ready(clients, port)) {
            std::fprintf(stderr, "share_web_bench: cannot keep %d clients connected\n", CLIENTS);
            stop_all(clients);
            return 1;
        }
        const web_counts before = web_figures();
        mon_add_listener(web_listener());
        const double with = bench_run_frames(feed, FRAMES_PER_ROUND);
        mon_clear_listeners();
        const web_counts after = web_figures();
        if (after.clients_dropped != before.clients_dropped) {
            std::printf("round %d: %llu clients dropped; run again\n", r + 1,
                        static_cast<unsigned long long>(after.clients_dropped - before.clients_dropped));
            if (++repeated > 10 * ROUNDS) {
                std::fprintf(stderr, "share_web_bench: clients keep being dropped\n");
                stop_all(clients);
                return 1;
            }
            r--;
            continue;
        }
        ratios.push_back(with / without);
        std::printf("round %d: %.0f frames/s without the web view, %.0f with it and %d clients: %.3f "
                    "(%llu snapshots handed over, %llu left out while the web was a ring behind)\n",
                    r + 1, without, with, CLIENTS, with / without,
                    static_cast<unsigned long long>(after.snapshots - before.snapshots),
                    static_cast<unsigned long long>(after.ring_drops - before.ring_drops));
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ROUNDS / 2];
    std::printf("median ratio %.3f (goal at least %.1f): %s\n", median, GOAL, median >= GOAL ? "met" : "NOT MET");

    // Latency: one frame at a time, the clients idle before it; the time until the last
    // of the CLIENTS has read its packet event.
    std::vector<double> ms;
    mon_add_listener(web_listener());
    for (int i = 0; i < LATENCY_SAMPLES; i++) {
        if (!clients_ready(clients, port)) {
            std::fprintf(stderr, "share_web_bench: cannot keep %d clients connected\n", CLIENTS);
            stop_all(clients);
            return 1;
        }
        // Whatever the rounds left queued is read first.
        uint64_t settled = 0;
        for (;;) {
            uint64_t n = 0;
            for (int k = 0; k < CLIENTS; k++)
                n += clients[k].packets.load();
            if (n == settled && web_figures().snapshots > 0)
                break;
            settled = n;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        uint64_t want = UINT64_MAX;
        for (int k = 0; k < CLIENTS; k++)
            want = std::min(want, clients[k].packets.load() + 1);
        const int64_t t0 = now_ns();
        bench_run_frames(feed, 1);
        if (!clients_reach(clients, want, std::chrono::seconds(5))) {
            std::printf("sample %d: a client missed the packet; again\n", i + 1);
            i--;
            continue;
        }
        int64_t last = 0;
        for (int k = 0; k < CLIENTS; k++)
            last = std::max(last, clients[k].last_ns.load());
        ms.push_back(static_cast<double>(last - t0) / 1e6);
    }
    mon_clear_listeners();
    stop_all(clients);
    std::sort(ms.begin(), ms.end());
    const double lat = ms[ms.size() / 2];
    std::printf("packet to the last of %d clients: median %.3f ms, 90th %.3f ms, max %.3f ms (goal under %.0f ms): %s\n",
                CLIENTS, lat, ms[ms.size() * 9 / 10], ms.back(), LATENCY_GOAL_MS,
                lat < LATENCY_GOAL_MS ? "met" : "NOT MET");
    return median >= GOAL && lat < LATENCY_GOAL_MS ? 0 : 1;
}
