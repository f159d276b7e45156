// How soon the serial driver's links come back and let go, on the loopback address and
// pseudo-terminals: a TCP peer that goes away for 1.2 s and returns is connected again
// (goal: within 2 s of its return); a peer that takes every connection and drops it at
// once is tried again at once after the first loss (goal: under 200 ms) and then once a
// second (goal: 0.8 to 1.5 s between two tries); a port closed while its device is away
// lets go at once, not after the wait between two tries (goal: under 200 ms). Median of
// five rounds each. Exits 1 when a goal is missed.
#include "serial/serial.h"
#include "support/ports.h"

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bench_clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;

double ms_between(bench_clock::time_point from, bench_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? -1 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The ms from a TCP peer's return to the link up again; -1 when a step failed.
double reconnect_round()
{
    loopback_server server;
    if (server.port == 0)
        return -1;
    setenv("COM2", server.address().c_str(), 1);
    double ms = -1;
    if (com_configure(1, 9600, 7) == 0 && server.accept_one()) {
        server.stop();
        if (eventually([] { return com_link_lost(1) != 0; })) {
            std::this_thread::sleep_for(1200ms);
            if (server.listen_again()) {
                const auto back = bench_clock::now();
                if (server.accept_one() && eventually([] { return com_link_lost(1) == 0; }))
                    ms = ms_between(back, bench_clock::now());
            }
        }
    }
    com_close(1);
    return ms;
}

// The times of the first four connections to a peer that drops each one at once; empty
// when one did not come.
std::vector<bench_clock::time_point> dropped_connections()
{
    std::vector<bench_clock::time_point> at;
    loopback_server server;
    if (server.port == 0)
        return at;
    setenv("COM2", server.address().c_str(), 1);
    if (com_configure(1, 9600, 7) == 0) {
        while (at.size() < 4 && server.accept_one()) {
            at.push_back(bench_clock::now());
            close(server.peer);
            server.peer = -1;
        }
    }
    com_close(1);
    if (at.size() < 4)
        at.clear();
    return at;
}

// The ms that com_close takes on a pseudo-terminal port whose device went away 100 ms
// ago (in the wait between two tries); -1 when a step failed.
double close_away_round()
{
    char dir[] = "/tmp/orb-serial-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return -1;
    const std::string link = std::string(dir) + "/tnc";
    setenv("ORB_LOCK_DIR", dir, 1);
    setenv("COM1", link.c_str(), 1);
    double ms = -1;
    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0 && point_link(link, name) &&
        com_configure(0, 9600, 7) == 0) {
        point_link(link, std::string(dir) + "/absent");
        close(slave);
        close(master);
        master = slave = -1;
        if (eventually([] { return com_link_lost(0) != 0; })) {
            std::this_thread::sleep_for(100ms);
            const auto start = bench_clock::now();
            com_close(0);
            ms = ms_between(start, bench_clock::now());
        }
    }
    com_close(0);
    if (slave >= 0)
        close(slave);
    if (master >= 0)
        close(master);
    unlink(link.c_str());
    rmdir(dir);
    return ms;
}

// Prints one figure and its goal; false when it is missed.
bool report(const char* what, double ms, double low, double high)
{
    const bool met = ms >= low && ms < high;
    if (low > 0)
        std::printf("%s: %.1f ms (goal %.0f to %.0f ms)%s\n", what, ms, low, high,
                    met ? "" : "  MISSED");
    else
        std::printf("%s: %.1f ms (goal < %.0f ms)%s\n", what, ms, high, met ? "" : "  MISSED");
    return met;
}

}  // namespace

int main()
{
    std::vector<double> reconnect, first_retry, retry, close_away;
    for (int r = 0; r < ROUNDS; r++) {
        reconnect.push_back(reconnect_round());
        const std::vector<bench_clock::time_point> at = dropped_connections();
        if (at.empty()) {
            first_retry.push_back(-1);
            retry.push_back(-1);
        } else {
            first_retry.push_back(ms_between(at[0], at[1]));
            retry.push_back(ms_between(at[1], at[2]));
            retry.push_back(ms_between(at[2], at[3]));
        }
        close_away.push_back(close_away_round());
    }
    // A round that failed counts as missing every goal.
    auto worst_if_failed = [](std::vector<double>& v) {
        if (std::find(v.begin(), v.end(), -1.0) != v.end())
            v.assign(1, 1e9);
    };
    worst_if_failed(reconnect);
    worst_if_failed(first_retry);
    worst_if_failed(retry);
    worst_if_failed(close_away);
    std::printf("serial links, median of %d rounds:\n", ROUNDS);
    const bool back = report("TCP peer back: connected again after", median(reconnect), 0, 2000);
    const bool first = report("peer dropping each connection: the first try again after",
                              median(first_retry), 0, 200);
    const bool every = report("peer dropping each connection: then a try every", median(retry),
                              800, 1500);
    const bool closed = report("port closed while its device is away: com_close took",
                               median(close_away), 0, 200);
    return back && first && every && closed ? 0 : 1;
}
