// The station's KISS server on its own: a burst of frames larger than one client's queue
// reaches a client that keeps up, whole and in order, without dropping it; a client that
// connects later starts at a whole frame.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "share/share_kiss.h"
#include "support/ports.h"
#include "tools/frames.h"

namespace {

// Reads into seen until done() holds, the connection closed or the time passed;
// whether done() holds.
template <typename Done>
bool read_while_not(int fd, std::vector<uint8_t>& seen, Done done, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    uint8_t buf[65536];
    while (!done() && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        seen.insert(seen.end(), buf, buf + n);
    }
    return done();
}

// Reads until want bytes came, the connection closed or the time passed.
std::vector<uint8_t> read_bytes(int fd, size_t want, std::chrono::milliseconds limit)
{
    std::vector<uint8_t> got;
    read_while_not(fd, got, [&] { return got.size() >= want; }, limit);
    return got;
}

// Frame i: the command byte 0, then 200 bytes that hold both bytes KISS escapes.
std::vector<uint8_t> frame_of(int i)
{
    std::vector<uint8_t> f(201);
    f[0] = 0x00;
    for (size_t k = 1; k < f.size(); k++)
        f[k] = static_cast<uint8_t>(i * 7 + k);
    f[1] = 0xC0;
    f[2] = 0xDB;
    return f;
}

// Reads into seen until it ends with tail, the connection closed or the time passed;
// whether it ends with tail.
bool read_until_tail(int fd, std::vector<uint8_t>& seen, const std::vector<uint8_t>& tail,
                     std::chrono::milliseconds limit)
{
    auto ends = [&] {
        return seen.size() >= tail.size() &&
               std::equal(tail.begin(), tail.end(), seen.end() - static_cast<long>(tail.size()));
    };
    return read_while_not(fd, seen, ends, limit);
}

void push(const std::vector<uint8_t>& f)
{
    kiss_server_frame(f.data(), static_cast<int16_t>(f.size()));
}

// What a client reads for frame f: FEND, the frame escaped, FEND.
std::vector<uint8_t> on_the_line(const std::vector<uint8_t>& f)
{
    std::vector<uint8_t> e = frame_kiss_escape(f);
    e.insert(e.begin(), FEND);
    e.push_back(FEND);
    return e;
}

TEST(KissServer, BurstLargerThanAQueueReachesAClientThatKeepsUp)
{
    const int port = free_loopback_port();
    ASSERT_NE(port, 0);
    orb_report why;
    ASSERT_EQ(kiss_server_start("127.0.0.1", port, &why), 0) << why.message;
    int a = connect_loopback(port);
    ASSERT_GE(a, 0);
    // The client is served once a probe frame reaches it: probes of their own until the
    // last one pushed has come (frames come in order, so no earlier one is still on its
    // way when the burst begins).
    std::vector<uint8_t> probes;
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; attempt++) {
        const std::vector<uint8_t> probe = frame_of(-1 - attempt);
        push(probe);
        served = read_until_tail(a, probes, on_the_line(probe), std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(served);
    // About 330 KB escaped at once: more than a queue holds before anything is sent.
    std::vector<uint8_t> expected;
    for (int i = 0; i < 1600; i++) {
        std::vector<uint8_t> f = frame_of(i);
        push(f);
        std::vector<uint8_t> e = on_the_line(f);
        expected.insert(expected.end(), e.begin(), e.end());
    }
    ASSERT_GT(expected.size(), KISS_SERVER_QUEUE);
    EXPECT_EQ(read_bytes(a, expected.size(), std::chrono::seconds(10)), expected);

    // A client that comes now gets the next frame whole, and so does the first.
    int b = connect_loopback(port);
    ASSERT_GE(b, 0);
    // Frames of their own until the last one pushed has come: b's bytes are then those
    // frames from some first one on, each whole.
    std::vector<uint8_t> got_b;
    int pushed = 0;
    for (bool came = false; pushed < 50 && !came; pushed++) {
        const std::vector<uint8_t> next = frame_of(5000 + pushed);
        push(next);
        came = read_until_tail(b, got_b, on_the_line(next), std::chrono::milliseconds(500));
    }
    bool whole = false;
    for (int first = 0; first < pushed && !whole; first++) {
        std::vector<uint8_t> lines;
        for (int k = first; k < pushed; k++) {
            const std::vector<uint8_t> l = on_the_line(frame_of(5000 + k));
            lines.insert(lines.end(), l.begin(), l.end());
        }
        whole = got_b == lines;
    }
    EXPECT_TRUE(whole) << got_b.size() << " bytes after " << pushed << " frames";

    kiss_server_counts c = kiss_server_figures();
    EXPECT_EQ(c.slow_clients, 0u);
    EXPECT_EQ(c.ring_drops, 0u);
    kiss_server_stop();
    close(a);
    close(b);
}

}  // namespace
