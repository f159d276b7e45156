// The network room on loopback: a listener and its errors, a connect and its errors,
// and the fan-out: whole units for every client, a client that joins during a unit
// starts with the next one, and a client that reads nothing is dropped, never waited
// for, while one that keeps up gets every byte.
#include "net/net.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(NetSockets, ListenAndConnect)
{
    net_listener l;
    orb_report err;
    ASSERT_TRUE(net_listen("127.0.0.1", 0, 4, l, err)) << err.message;
    EXPECT_GT(l.port, 0);
    EXPECT_FALSE(l.v6);

    net_listener again;
    EXPECT_FALSE(net_listen("127.0.0.1", l.port, 4, again, err));
    EXPECT_EQ(err.status, NET_SYSTEM);
    EXPECT_STREQ(err.message, std::strerror(EADDRINUSE));

    int fd = net_connect("127.0.0.1", std::to_string(l.port), NET_CONNECT_TIMEOUT_MS, -1, err);
    ASSERT_GE(fd, 0) << err.message;
    close(fd);
    close(l.fd);

    // The port is free now: nothing listens there.
    EXPECT_EQ(net_connect("127.0.0.1", std::to_string(l.port), NET_CONNECT_TIMEOUT_MS, -1, err), -1);
    EXPECT_EQ(err.status, NET_SYSTEM);
    EXPECT_STREQ(err.message, std::strerror(ECONNREFUSED));
    EXPECT_EQ(net_connect("127.0.0.1", "no-such-service", NET_CONNECT_TIMEOUT_MS, -1, err), -1);
    EXPECT_EQ(err.status, NET_RESOLVE);
    EXPECT_STRNE(err.message, "");
}

// Reads what has come on fd without waiting.
void take(int fd, std::vector<uint8_t>& into)
{
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return;
        into.insert(into.end(), buf, buf + n);
    }
}

// A connected client of the fan-out: the far end's socket, with a small receive buffer.
int join(net_fanout& f, const net_listener& l)
{
    orb_report err;
    int fd = net_connect("127.0.0.1", std::to_string(l.port), NET_CONNECT_TIMEOUT_MS, -1, err, 4096);
    EXPECT_GE(fd, 0) << err.message;
    net_pollset p;
    net_poll_add(p, l.fd, POLLIN);
    EXPECT_EQ(net_poll(p, 5000), 1);
    EXPECT_TRUE(net_fanout_accept(f, l.fd, 4096));
    return fd;
}

TEST(NetFanout, WholeUnitsAndTheSlowClient)
{
    net_listener l;
    orb_report err;
    ASSERT_TRUE(net_listen("127.0.0.1", 0, 4, l, err)) << err.message;
    net_fanout f;
    net_fanout_init(f, 8192, 3);
    const int keeps_up = join(f, l);
    const int reads_nothing = join(f, l);
    std::vector<uint8_t> got, late_got, sent, sent_late;
    int late = -1;
    constexpr size_t UNIT = 1000;
    for (int u = 0; u < 2000; u++) {
        std::vector<uint8_t> unit(UNIT);
        for (size_t i = 0; i < UNIT; i++)
            unit[i] = static_cast<uint8_t>(u * 31 + i);
        net_fanout_unit(f);
        net_fanout_put(f, unit.data(), UNIT / 2);
        if (u == 10)
            late = join(f, l);  // during unit 10: it starts with unit 11
        net_fanout_put(f, unit.data() + UNIT / 2, UNIT - UNIT / 2);
        net_fanout_send(f);
        sent.insert(sent.end(), unit.begin(), unit.end());
        if (u > 10)
            sent_late.insert(sent_late.end(), unit.begin(), unit.end());
        take(keeps_up, got);
        if (late >= 0)
            take(late, late_got);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(late_got, sent_late);
    EXPECT_EQ(f.slow, 1u);
    EXPECT_EQ(net_fanout_count(f), 2);
    // Its socket was closed: the far end reads what it had, then the end.
    std::vector<uint8_t> dropped;
    uint8_t buf[65536];
    ssize_t n;
    while ((n = recv(reads_nothing, buf, sizeof buf, 0)) > 0)
        dropped.insert(dropped.end(), buf, buf + n);
    EXPECT_EQ(n, 0);
    EXPECT_LT(dropped.size(), sent.size());
    EXPECT_TRUE(std::equal(dropped.begin(), dropped.end(), sent.begin()));
    // With every place taken a connection is refused: closed and counted.
    net_fanout_init(f, 8192, 0);
    EXPECT_FALSE(net_fanout_add(f, dup(keeps_up)));
    EXPECT_EQ(f.refused, 1u);
    close(keeps_up);
    close(reads_nothing);
    close(late);
    close(l.fd);
}

}  // namespace
