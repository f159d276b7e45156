// The serial driver when its device goes away and comes back: a pseudo-terminal behind a
// symbolic link that is closed and replaced by a new one at the same link (the closed
// one's number let go, the new one locked), the line set up again; and a flood that
// overflows the ring.
#include "serial/port_internal.h"
#include "serial/serial.h"
#include "support/ports.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One pseudo-terminal; the test is the far end on its master.
struct test_pty {
    int master = -1;
    int slave = -1;  // kept open only until the port has its own descriptor
    std::string path;
    bool open()
    {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return false;
        path = name;
        return true;
    }
    void close_all()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
        master = slave = -1;
    }
    ~test_pty() { close_all(); }
};

std::vector<std::string> lock_files(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("LCK..", 0) == 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

long cpu_us()
{
    rusage r {};
    getrusage(RUSAGE_SELF, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec +
           r.ru_stime.tv_usec;
}

std::string take_all(int port)
{
    std::string got;
    for (int c; (c = com_getc(port, COM_NOWAIT)) != COM_NONE;)
        got += static_cast<char>(c);
    return got;
}

std::string take_within(int port, size_t want)
{
    std::string got;
    eventually([&] {
        got += take_all(port);
        return got.size() >= want;
    });
    return got;
}

void feed(int master, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else
            std::this_thread::sleep_for(1ms);
    }
}

class SerialReconnect : public ::testing::Test {
protected:
    temp_dir dir;
    std::string link;
    void SetUp() override
    {
        link = dir.file("tnc");
        setenv("ORB_LOCK_DIR", dir.path.c_str(), 1);
        setenv("COM1", link.c_str(), 1);
    }
    void TearDown() override { com_close(0); }
    // Opens pty and sets up port 0 on it through the link: 9600 bit/s, 8 data bits, 2
    // stop bits, no parity.
    ::testing::AssertionResult port_on(test_pty& pty)
    {
        if (!pty.open())
            return ::testing::AssertionFailure() << "no pseudo-terminal";
        if (!point_link(link, pty.path))
            return ::testing::AssertionFailure() << "the link cannot point at " << pty.path;
        if (int16_t rc = com_configure(0, 9600, 7); rc != 0)
            return ::testing::AssertionFailure() << "com_configure gave " << rc;
        return ::testing::AssertionSuccess();
    }
};

TEST_F(SerialReconnect, NewPtyBehindTheSameLinkIsTakenUpAndLockedInstead)
{
    test_pty first;
    ASSERT_TRUE(port_on(first));
    close(first.slave);
    first.slave = -1;
    std::vector<std::string> locks = lock_files(dir.path);
    ASSERT_EQ(locks.size(), 1u);
    const std::string lock_text = read_file(dir.file(locks[0]));

    feed(first.master, "before");
    EXPECT_EQ(take_within(0, 6), "before");
    const uint64_t received = com_link_status(0).rx_bytes;

    // The device goes: the port waits for it, quietly, sends are dropped. Its successor
    // is made first, so that it has a name of its own.
    test_pty second;
    ASSERT_TRUE(second.open());
    ASSERT_NE(second.path, first.path);
    // The link names nothing while the device is away: the number of a closed
    // pseudo-terminal may go to another program's new one at any time.
    ASSERT_TRUE(point_link(link, dir.file("absent")));
    const int64_t lost = static_cast<int64_t>(time(nullptr));
    first.close_all();
    ASSERT_TRUE(eventually([] { return com_link_lost(0) != 0; }));
    const int64_t seen = static_cast<int64_t>(time(nullptr));
    com_link_info away = com_link_status(0);
    EXPECT_TRUE(away.down);
    EXPECT_GE(away.down_since, lost);
    EXPECT_LE(away.down_since, seen);
    EXPECT_EQ(com_link_returns(0), 0u);
    EXPECT_EQ(com_getc(0, COM_NOWAIT), COM_NONE);
    EXPECT_EQ(com_putc(0, 'x'), 0);
    long cpu_before = cpu_us();
    std::this_thread::sleep_for(1500ms);
    EXPECT_LT(cpu_us() - cpu_before, 50000) << "the receive thread spins while away";
    EXPECT_NE(com_link_lost(0), 0);
    // The closed pseudo-terminal's number is free for the next program that asks for one:
    // its lock is let go (a device of a fixed name keeps its lock while away).
    EXPECT_TRUE(lock_files(dir.path).empty()) << "the closed pseudo-terminal's number stays locked";

    // The new pseudo-terminal behind the same link: taken up within a second or two, its
    // line set up as the first one was.
    termios cooked {};
    ASSERT_EQ(tcgetattr(second.slave, &cooked), 0);
    ASSERT_TRUE(cooked.c_lflag & ICANON);
    ASSERT_TRUE(point_link(link, second.path));
    ASSERT_TRUE(eventually([] { return com_link_lost(0) == 0; }));
    EXPECT_EQ(com_link_returns(0), 1u);
    EXPECT_EQ(com_link_status(0).down_since, 0);
    termios t {};
    ASSERT_EQ(tcgetattr(second.slave, &t), 0);
    EXPECT_FALSE(t.c_lflag & ICANON);
    EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB), static_cast<tcflag_t>(CS8 | CSTOPB));
    EXPECT_FALSE(t.c_iflag & PARMRK);  // a pseudo-terminal makes no line errors to mark
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    close(second.slave);
    second.slave = -1;

    feed(second.master, std::string("after\xFF", 6));
    EXPECT_EQ(take_within(0, 6), std::string("after\xFF", 6));
    EXPECT_EQ(com_link_status(0).rx_bytes, received + 6);
    EXPECT_EQ(com_putc(0, 'y'), 0);
    EXPECT_EQ(read_within(second.master, 1), "y");  // the 'x' of the away time was dropped
    // The new pseudo-terminal is locked under its own number, by this process.
    std::vector<std::string> now_locked = lock_files(dir.path);
    ASSERT_EQ(now_locked.size(), 1u);
    EXPECT_NE(now_locked, locks);
    EXPECT_EQ(read_file(dir.file(now_locked[0])), lock_text);

    com_close(0);
    EXPECT_TRUE(lock_files(dir.path).empty());
}

// How soon the close returns (at once, not after the wait between two attempts) is
// measured in bench/serial_link_bench.
TEST_F(SerialReconnect, PortClosedWhileItsDeviceIsAwayLetsGoOfIt)
{
    test_pty only;
    ASSERT_TRUE(port_on(only));
    ASSERT_TRUE(point_link(link, dir.file("absent")));
    only.close_all();
    ASSERT_TRUE(eventually([] { return com_link_lost(0) != 0; }));
    com_close(0);
    EXPECT_EQ(com_link_lost(0), 0);
    EXPECT_TRUE(lock_files(dir.path).empty());
}

TEST_F(SerialReconnect, FloodOverflowsTheRingThenAWholeFrameComesThrough)
{
    test_pty line;
    ASSERT_TRUE(port_on(line));
    const com_link_info start = com_link_status(0);

    // Nobody reads: the ring fills, then what keeps coming is dropped and counted.
    const std::string flood(20000, '\x55');
    std::thread writer([&] { feed(line.master, flood); });
    ASSERT_TRUE(eventually([] { return com_error_counts(0).ring_overflows > 0; }));
    writer.join();
    // Every byte read, and the last read stored (or dropped) too.
    ASSERT_TRUE(eventually([&] {
        com_link_info now = com_link_status(0);
        return now.rx_bytes - start.rx_bytes == flood.size() &&
               now.ring_overflows - start.ring_overflows == flood.size() - RX_RING_SIZE;
    }));
    EXPECT_EQ(ring_count(com_ports[0].ring), RX_RING_SIZE);
    const com_link_info flooded = com_link_status(0);
    EXPECT_EQ(flooded.ring_overflows - start.ring_overflows, flood.size() - RX_RING_SIZE);
    EXPECT_EQ(com_error_counts(0).ring_overflows, flood.size() - RX_RING_SIZE);
    EXPECT_EQ(take_all(0), flood.substr(0, RX_RING_SIZE));

    const std::string frame("\xC0\x00QUILL5\xDB\xDC\xC0", 11);
    feed(line.master, frame);
    EXPECT_EQ(take_within(0, frame.size()), frame);
    EXPECT_EQ(com_link_status(0).ring_overflows, flooded.ring_overflows);
}

}  // namespace
