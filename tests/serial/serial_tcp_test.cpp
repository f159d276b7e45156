// The serial driver on a KISS-over-TCP server on the loopback address: bytes both ways,
// a server that goes and comes back, the KISS-only peers and the names of the port.
#include "serial/port_internal.h"
#include "serial/serial.h"
#include "support/ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class SerialTcp : public ::testing::Test {
protected:
    loopback_server server;
    void SetUp() override
    {
        ASSERT_NE(server.port, 0);
        setenv("COM2", server.address().c_str(), 1);
    }
    void TearDown() override { com_close(1); }
};

TEST_F(SerialTcp, BytesFlowBothWays)
{
    ASSERT_EQ(com_configure(1, 9600, 7), 0);
    ASSERT_TRUE(server.accept_one());
    const std::string frame("\xC0\x00QUILL\xDB\xDC\xFF\xC0", 11);
    ASSERT_EQ(send(server.peer, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    std::string got;
    ASSERT_TRUE(eventually([&] {
        for (int c; (c = com_getc(1, COM_NOWAIT)) != COM_NONE;)
            got += static_cast<char>(c);
        return got.size() >= frame.size();
    }));
    EXPECT_EQ(got, frame);

    const std::string reply("\xC0\xFF\xC0\x00", 4);
    for (char c : reply)
        EXPECT_EQ(com_putc(1, static_cast<uint8_t>(c)), 0);
    com_break(1);  // nothing on TCP
    com_dtr_rts_off(1);
    std::string heard;
    ASSERT_TRUE(eventually([&] {
        char buf[16];
        ssize_t n = recv(server.peer, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            heard.append(buf, static_cast<size_t>(n));
        return heard.size() >= reply.size();
    }));
    EXPECT_EQ(heard, reply);
}

TEST_F(SerialTcp, ServerThatGoesKeepsWhatCameAndRaisesNoSigpipe)
{
    ASSERT_EQ(com_configure(1, 9600, 7), 0);
    ASSERT_TRUE(server.accept_one());
    ASSERT_EQ(send(server.peer, "ab", 2, 0), 2);
    server.stop();  // refused from now on: the link stays lost
    ASSERT_TRUE(eventually([] { return com_link_lost(1) != 0; }));
    EXPECT_EQ(com_getc(1, COM_NOWAIT), 'a');
    EXPECT_EQ(com_getc(1, COM_NOWAIT), 'b');
    EXPECT_EQ(com_getc(1, COM_NOWAIT), COM_NONE);
    for (int i = 0; i < 3; ++i)  // sends to a closed peer raise no SIGPIPE
        EXPECT_EQ(com_putc(1, 'x'), 0);
}

// Receives whatever port 1 has until want bytes came (TEST_WAIT_BOUND at most).
std::string take_within(size_t want)
{
    std::string got;
    eventually([&] {
        for (int c; (c = com_getc(1, COM_NOWAIT)) != COM_NONE;)
            got += static_cast<char>(c);
        return got.size() >= want;
    });
    return got;
}

// Reads from the server's peer until want bytes came (TEST_WAIT_BOUND at most).
std::string heard_within(int peer, size_t want) { return read_within(peer, want); }

// How soon the reconnection comes is measured in bench/serial_link_bench.
TEST_F(SerialTcp, ServerThatRestartsOnTheSamePortIsReconnected)
{
    ASSERT_EQ(com_configure(1, 9600, 7), 0);
    ASSERT_TRUE(server.accept_one());
    EXPECT_EQ(com_link_returns(1), 0u);
    ASSERT_EQ(send(server.peer, "\xC0\x00one\xC0", 6, 0), 6);
    EXPECT_EQ(take_within(6), std::string("\xC0\x00one\xC0", 6));

    // The server goes and stays away for a while: the attempts meanwhile are refused.
    server.stop();
    ASSERT_TRUE(eventually([] { return com_link_lost(1) != 0; }));
    com_link_info away = com_link_status(1);
    EXPECT_TRUE(away.down);
    EXPECT_GT(away.down_since, 0);
    EXPECT_LE(away.down_since, static_cast<int64_t>(time(nullptr)));
    EXPECT_EQ(com_putc(1, 'x'), 0);  // dropped while away, never blocks
    std::this_thread::sleep_for(1200ms);
    EXPECT_NE(com_link_lost(1), 0);
    EXPECT_EQ(com_link_returns(1), 0u);

    ASSERT_TRUE(server.listen_again());
    ASSERT_TRUE(server.accept_one()) << "no reconnection";
    ASSERT_TRUE(eventually([] { return com_link_lost(1) == 0; }));
    EXPECT_EQ(com_link_returns(1), 1u);
    com_link_info back = com_link_status(1);
    EXPECT_FALSE(back.down);
    EXPECT_EQ(back.down_since, 0);
    EXPECT_EQ(back.returns, 1u);

    // Reading and sending go on; the byte sent while away was dropped.
    ASSERT_EQ(send(server.peer, "\xC0\x00two\xC0", 6, 0), 6);
    EXPECT_EQ(take_within(6), std::string("\xC0\x00two\xC0", 6));
    EXPECT_EQ(com_putc(1, 'y'), 0);
    EXPECT_EQ(heard_within(server.peer, 1), "y");
}

// A peer that takes every connection and drops it at once is not hammered: after the
// first connection and the try at once after its loss, the next comes only after the
// wait between two tries. (The wait's length, a second, is measured in
// bench/serial_link_bench; a busy machine can only make the gap longer.)
TEST_F(SerialTcp, PeerThatDropsEveryConnectionIsNotHammered)
{
    ASSERT_EQ(com_configure(1, 9600, 7), 0);
    std::vector<std::chrono::steady_clock::time_point> accepted;
    while (accepted.size() < 3) {
        ASSERT_TRUE(server.accept_one()) << accepted.size() << " connections";
        accepted.push_back(std::chrono::steady_clock::now());
        close(server.peer);  // taken and dropped at once
        server.peer = -1;
    }
    EXPECT_GE(accepted[2] - accepted[1], 500ms);
}

TEST_F(SerialTcp, OnlyATcpPeerIsKissOnly)
{
    EXPECT_EQ(com_kiss_only(1), 0);  // not configured
    ASSERT_EQ(com_configure(1, 9600, 7), 0);
    EXPECT_EQ(com_kiss_only(1), 1);
    ASSERT_TRUE(server.accept_one());

    // The same server as a TNC behind a network serial bridge: bytes flow the same way.
    setenv("COM2", ("tnc+tcp:127.0.0.1:" + std::to_string(server.port)).c_str(), 1);
    ASSERT_EQ(com_configure(1, 9600, 7), 0);
    EXPECT_EQ(com_kiss_only(1), 0);
    ASSERT_TRUE(server.accept_one());
    ASSERT_EQ(send(server.peer, "AB", 2, 0), 2);
    EXPECT_EQ(take_within(2), "AB");
    EXPECT_EQ(com_putc(1, 'z'), 0);
    EXPECT_EQ(heard_within(server.peer, 1), "z");

    setenv("COM2", "tnc+tcp:127.0.0.1", 1);
    orb_report why;
    EXPECT_EQ(com_configure(1, 9600, 7, &why), -4);
    EXPECT_STREQ(why.message, "tnc+tcp:127.0.0.1: expected tnc+tcp:HOST:PORT");
    EXPECT_EQ(com_kiss_only(1), 0);
    EXPECT_EQ(com_kiss_only(2), 0);
    EXPECT_EQ(com_link_lost(2), 0);
    EXPECT_EQ(com_link_returns(-1), 0u);
}

TEST_F(SerialTcp, ServerThatIsNotThereIsNamedWithTheReason)
{
    std::string address = server.address();
    server.stop();
    orb_report why;
    EXPECT_EQ(com_configure(1, 9600, 7, &why), -4);
    EXPECT_EQ(std::string(why.message), address + ": Connection refused");
    EXPECT_EQ(com_getc(1, COM_NOWAIT), COM_NONE);

    setenv("COM2", "tcp:127.0.0.1", 1);
    EXPECT_EQ(com_configure(1, 9600, 7, &why), -4);
    EXPECT_STREQ(why.message, "tcp:127.0.0.1: expected tcp:HOST:PORT");
}

}  // namespace
