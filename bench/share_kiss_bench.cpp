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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_config.h"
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
#include "tools/frames.h"

namespace {

constexpr int ROUNDS = 11;
constexpr int FRAMES_PER_ROUND = 20000;
constexpr double GOAL = 0.9;

struct bench_feed {
    std::vector<uint8_t> stream;
    size_t pos = 0;
};

void ring_fill(bench_feed& f)
{
    size_t room = RX_RING_SIZE - ring_count(com_ports[0].ring);
    while (room > 0) {
        size_t n = std::min(room, f.stream.size() - f.pos);
        com_rx_store(0, f.stream.data() + f.pos, n);
        f.pos = f.pos + n == f.stream.size() ? 0 : f.pos + n;
        room -= n;
    }
}

// kiss_read's work, on the bench ring instead of a port: one burst, the ring filled
// again when it ran dry.
size_t ring_read(bench_feed& f, std::span<uint8_t> burst)
{
    for (;;) {
        size_t n = com_read(0, burst);
        if (con_key_waiting() || quit_hook(0) != 0)
            dispatch_key(0);
        if (n > 0)
            return n;
        ring_fill(f);
    }
}

// Frames per second of the receive loop's body over FRAMES_PER_ROUND frames.
double run_round(bench_feed& feed)
{
    auto t0 = std::chrono::steady_clock::now();
    static uint8_t burst[RX_RING_SIZE];
    static std::span<const uint8_t> left;
    // The body of kiss_link_run: frames out of bursts, the keys after each.
    for (int i = 0; i < FRAMES_PER_ROUND; i++) {
        int16_t m = -1;
        while (m < 0) {
            if (left.empty())
                left = std::span<const uint8_t>(burst, ring_read(feed, burst));
            left = left.subspan(kiss_deframe_span(left, m, frame_buf));
        }
        mon_frame_arrived(frame_buf, m);
        if (kiss_take_frame(frame_buf, m, page_sink) != 0)
            mon_packet_accepted(frame_buf, m, mon.last_packet_time);
        if (con_key_waiting() || quit_hook(0) != 0)
            dispatch_key(0);
    }
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    return FRAMES_PER_ROUND / d.count();
}

int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A client that reads and counts until told to stop.
void client(int port, std::atomic<bool>& stop, std::atomic<uint64_t>& got)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return;
    }
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[65536];
    while (!stop.load()) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0)
            break;
        if (n > 0)
            got += static_cast<uint64_t>(n);
    }
    close(fd);
}

void on_frame(void*, const uint8_t* frame, int16_t m)
{
    kiss_server_frame(frame, m);
}

}  // namespace

int main()
{
    load_example_config();
    redraw();
    com_port& p = com_ports[0];
    if (!p.ring.data)
        p.ring.data.reset(new uint8_t[RX_RING_SIZE]);
    p.open = true;

    int port = free_port();
    std::string why;
    if (kiss_server_start("127.0.0.1", port, why) != 0) {
        std::fprintf(stderr, "share_kiss_bench: no server: %s\n", why.c_str());
        return 1;
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> got_a{0}, got_b{0};
    std::thread a(client, port, std::ref(stop), std::ref(got_a));
    std::thread b(client, port, std::ref(stop), std::ref(got_b));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    bench_feed feed;
    feed.stream = recorded_pass();
    run_round(feed);  // warm-up
    std::vector<double> ratios;
    for (int r = 0; r < ROUNDS; r++) {
        mon_clear_listeners();
        double without = run_round(feed);
        mon_add_listener({nullptr, on_frame, nullptr});
        double with = run_round(feed);
        ratios.push_back(with / without);
        std::printf("round %d: %.0f frames/s without the server, %.0f with two clients: %.3f\n", r + 1,
                    without, with, with / without);
    }
    mon_clear_listeners();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    a.join();
    b.join();
    kiss_server_counts c = kiss_server_figures();
    kiss_server_stop();
    std::sort(ratios.begin(), ratios.end());
    double median = ratios[ROUNDS / 2];
    std::printf("KISS server: %llu frames, %llu lost in the ring, %llu slow clients; clients got %llu and %llu bytes\n",
                static_cast<unsigned long long>(c.frames), static_cast<unsigned long long>(c.ring_drops),
                static_cast<unsigned long long>(c.slow_clients), static_cast<unsigned long long>(got_a.load()),
                static_cast<unsigned long long>(got_b.load()));
    std::printf("median ratio %.3f (goal at least %.1f): %s\n", median, GOAL, median >= GOAL ? "met" : "NOT MET");
    return median >= GOAL ? 0 : 1;
}
