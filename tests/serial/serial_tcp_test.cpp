// The serial driver on a KISS-over-TCP server on the loopback address.
#include "serial/port_internal.h"
#include "serial/serial.h"
#include "support/ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// A listening socket on 127.0.0.1 with a port of the system's choosing.
struct loopback_server {
    int listener = -1;
    int peer = -1;
    int port = 0;
    loopback_server()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~loopback_server()
    {
        if (peer >= 0)
            close(peer);
        close(listener);
    }
    std::string address() const { return "tcp:127.0.0.1:" + std::to_string(port); }
    bool accept_one()
    {
        pollfd pf{listener, POLLIN, 0};
        if (poll(&pf, 1, 2000) != 1)
            return false;
        peer = accept(listener, nullptr, nullptr);
        return peer >= 0;
    }
};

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

TEST_F(SerialTcp, ServerThatClosesEndsReceptionWithoutHarm)
{
    ASSERT_EQ(com_configure(1, 9600, 7), 0);
    ASSERT_TRUE(server.accept_one());
    ASSERT_EQ(send(server.peer, "ab", 2, 0), 2);
    close(server.peer);
    server.peer = -1;
    ASSERT_TRUE(eventually([] { return com_link_lost(1) != 0; }));
    EXPECT_EQ(com_getc(1, COM_NOWAIT), 'a');
    EXPECT_EQ(com_getc(1, COM_NOWAIT), 'b');
    EXPECT_EQ(com_getc(1, COM_NOWAIT), COM_NONE);
    for (int i = 0; i < 3; ++i)  // sends to a closed peer raise no SIGPIPE
        EXPECT_EQ(com_putc(1, 'x'), 0);
}

TEST_F(SerialTcp, ServerThatIsNotThereIsNamedWithTheReason)
{
    std::string address = server.address();
    close(server.listener);
    server.listener = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(com_configure(1, 9600, 7), -4);
    EXPECT_EQ(std::string(com_open_error()), address + ": Connection refused");
    EXPECT_EQ(com_getc(1, COM_NOWAIT), COM_NONE);

    setenv("COM2", "tcp:127.0.0.1", 1);
    EXPECT_EQ(com_configure(1, 9600, 7), -4);
    EXPECT_STREQ(com_open_error(), "tcp:127.0.0.1: expected tcp:HOST:PORT");
}

}  // namespace
