// The receive path of mode p with the station's KISS server feeding two connected
// loopback clients, against the same path without the server, alternating in the same
// run: eleven rounds of each, the median of the ratios of their rates. Goal: at least 0.9.
// The bytes come from the serial driver's own ring as in kiss_bench; the path is the
// KISS loop's: de-framer, listeners, checks, decoder, cell buffer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_config.h"
#include "bench/bench_loop.h"
#include "bench/kiss_pass.h"
#include "console/console.h"
#include "monitor/app/listeners.h"
#include "monitor/app/loops.h"
#include "monitor/app/monitor.h"
#include "monitor/core/config.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"
#include "monitor/links/kiss.h"
#include "serial/port_internal.h"
#include "serial/serial.h"
#include "share/share_kiss.h"
#include "support/ports.h"
#include "tools/frames.h"

namespace {

constexpr int ROUNDS = 11;
constexpr int FRAMES_PER_ROUND = 20000;
constexpr double GOAL = 0.9;

// A client that keeps up: its own thread, a blocking recv into a large buffer with no
// timeout, a large receive buffer in the kernel. It counts whole frames (FEND pairs: the
// server escapes every FEND inside a frame) until the server closes the connection.
struct bench_client {
    std::thread thread;
    std::atomic<bool> connected{false};
    std::atomic<uint64_t> frames{0};  // whole frames over all its connections
    std::atomic<uint64_t> bytes{0};
};

void client_run(int fd, bench_client* c)
{
    std::vector<uint8_t> buf(1 << 20);
    uint64_t fends = 0;
    uint64_t before = c->frames.load();
    for (;;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        fends += static_cast<uint64_t>(std::count(buf.data(), buf.data() + n, uint8_t{0xC0}));
        c->bytes.fetch_add(static_cast<uint64_t>(n));
        c->frames.store(before + fends / 2);
    }
    c->connected.store(false);
    close(fd);
}

// Connects c anew (its old thread joined first). 0, or -1 when connect fails.
int client_connect(bench_client& c, int port)
{
    if (c.thread.joinable())
        c.thread.join();
    int fd = connect_loopback(port, 4 * 1024 * 1024);
    if (fd < 0)
        return -1;
    c.connected.store(true);
    c.thread = std::thread(client_run, fd, &c);
    return 0;
}

// Waits, bounded, until each client i holds want[i] frames or one of them has gone.
// true when both hold exactly that many and are still connected.
bool clients_reach(bench_client* cs, const uint64_t* want, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool all = true;
        for (int i = 0; i < 2; i++) {
            if (!cs[i].connected.load())
                return false;
            all = all && cs[i].frames.load() >= want[i];
        }
        if (all)
            return cs[0].frames.load() == want[0] && cs[1].frames.load() == want[1];
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Makes both clients connected, accepted and idle: connects a client that has gone,
// then sends one frame straight to the server until both have it (a client accepted
// after a probe went out gets the next one). false when that cannot be done.
bool clients_ready(bench_client* cs, int port, const std::vector<uint8_t>& probe)
{
    for (int i = 0; i < 2; i++)
        if (!cs[i].connected.load() && client_connect(cs[i], port) != 0)
            return false;
    for (int attempt = 0; attempt < 50; attempt++) {
        uint64_t want[2] = {cs[0].frames.load() + 1, cs[1].frames.load() + 1};
        kiss_server_frame(probe.data(), static_cast<int16_t>(probe.size()));
        if (clients_reach(cs, want, std::chrono::milliseconds(100)))
            return true;
        for (int i = 0; i < 2; i++)
            if (!cs[i].connected.load() && client_connect(cs[i], port) != 0)
                return false;
    }
    return false;
}

void on_frame(void*, const uint8_t* frame, int16_t m)
{
    kiss_server_frame(frame, m);
}

// Stops the server, which closes the connections and so ends the clients' recv, and
// joins the clients' threads.
void stop_all(bench_client* cs)
{
    kiss_server_stop();
    for (int i = 0; i < 2; i++)
        if (cs[i].thread.joinable())
            cs[i].thread.join();
}

}  // namespace

int main()
{
    load_example_config();
    redraw();
    ring_open();

    int port = free_loopback_port();
    orb_report why;
    if (kiss_server_start("127.0.0.1", port, &why) != 0) {
        std::fprintf(stderr, "share_kiss_bench: no server: %s\n", why.message);
        return 1;
    }
    bench_client clients[2];
    const std::vector<uint8_t> probe(40, 0x00);

    bench_feed feed;
    feed.stream = recorded_pass();
    bench_run_frames(feed, FRAMES_PER_ROUND);  // warm-up
    // A round with the server counts only when both clients were connected before it,
    // stayed connected through it and then held every frame of it; a round that lost a
    // client is run again with the clients connected anew (a round without clients
    // would flatter the server).
    std::vector<double> ratios;
    int repeated = 0;
    for (int r = 0; r < ROUNDS; r++) {
        mon_clear_listeners();
        double without = bench_run_frames(feed, FRAMES_PER_ROUND);
        if (!clients_ready(clients, port, probe)) {
            std::fprintf(stderr, "share_kiss_bench: cannot keep two clients connected\n");
            stop_all(clients);
            return 1;
        }
        uint64_t want[2] = {clients[0].frames.load() + FRAMES_PER_ROUND, clients[1].frames.load() + FRAMES_PER_ROUND};
        uint64_t slow = kiss_server_figures().slow_clients;
        mon_add_listener({nullptr, on_frame, nullptr});
        double with = bench_run_frames(feed, FRAMES_PER_ROUND);
        mon_clear_listeners();
        bool whole = clients_reach(clients, want, std::chrono::seconds(5)) && kiss_server_figures().slow_clients == slow;
        if (!whole) {
            std::printf("round %d: a client was dropped or missed frames; run again\n", r + 1);
            if (++repeated > 10 * ROUNDS) {
                std::fprintf(stderr, "share_kiss_bench: clients keep being dropped\n");
                stop_all(clients);
                return 1;
            }
            r--;
            continue;
        }
        ratios.push_back(with / without);
        std::printf("round %d: %.0f frames/s without the server, %.0f with two clients (both connected, "
                    "%d frames each): %.3f\n",
                    r + 1, without, with, FRAMES_PER_ROUND, with / without);
    }
    kiss_server_counts c = kiss_server_figures();
    stop_all(clients);
    std::sort(ratios.begin(), ratios.end());
    double median = ratios[ROUNDS / 2];
    std::printf("KISS server: %llu frames, %llu lost in the ring, %llu slow clients, %d rounds run again; "
                "clients got %llu and %llu bytes\n",
                static_cast<unsigned long long>(c.frames), static_cast<unsigned long long>(c.ring_drops),
                static_cast<unsigned long long>(c.slow_clients), repeated,
                static_cast<unsigned long long>(clients[0].bytes.load()),
                static_cast<unsigned long long>(clients[1].bytes.load()));
    std::printf("median ratio %.3f (goal at least %.1f): %s\n", median, GOAL, median >= GOAL ? "met" : "NOT MET");
    return median >= GOAL ? 0 : 1;
}
