// The serial driver on real pseudo-terminals: reception through the receive thread,
// the ring's rules, line set-up, locking, failed opens, modem-line effects, raw
// playback and Ctrl-C.
#include "support/ports.h"
#include "support/run.h"
#include "serial/line_control.h"
#include "serial/port_internal.h"
#include "serial/serial.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

int ring_count(int port) { return ring_count(com_drv.ports[port].ring); }

std::string pattern(size_t n, size_t from = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((from + i) * 7 % 251);
    return s;
}

// Takes every byte waiting now.
std::string take_all(int port)
{
    std::string got;
    for (int c; (c = com_getc(port, COM_NOWAIT)) != COM_NONE;)
        got += static_cast<char>(c);
    return got;
}

// A pseudo-terminal whose slave COM1 names; the test writes to and reads from the
// master. Locks go to a private directory.
class SerialPty : public ::testing::Test {
protected:
    temp_dir locks;
    int master = -1;
    int slave = -1;
    std::string device;

    void SetUp() override
    {
        char name[256];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        device = name;
        setenv("COM1", device.c_str(), 1);
        setenv("ORB_LOCK_DIR", locks.path.c_str(), 1);
    }
    void TearDown() override
    {
        com_close(0);
        com_close(1);
        com_set_handshake(0);
        com_set_line_control(nullptr);
        close(master);
        close(slave);
    }
    void feed(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }
    std::string lock_file() const { return locks.file("LCK.." + device.substr(5, 3) + "_" + device.substr(9)); }
};

TEST(SerialInit, BiosByteForEachSpeed)
{
    struct {
        int16_t baud;
        uint8_t byte;
    } cases[] = {{110, 0x07}, {150, 0x27}, {300, 0x47}, {600, 0x67}, {1200, 0x87},
                 {2400, 0xA7}, {4800, 0xC7}, {9600, 0xE7}, {19200, 0x47}, {0, 0x87},
                 {14400, 0x87}, {-1, 0x87}, {38400 - 65536, 0x87}};
    for (auto c : cases)
        EXPECT_EQ(com_bios_init_byte(c.baud, 7), c.byte) << c.baud;
    EXPECT_EQ(com_bios_init_byte(9600, 0xFF), 0xFF);  // only bits 4-0 of settings count
}

TEST(SerialMarks, ErrorMarksAreUndoneAcrossReads)
{
    // Raw bytes as the line discipline delivers them, and what the ring receives.
    struct {
        std::vector<uint8_t> raw;
        std::vector<int> got;
    } cases[] = {
        {{0x41, 0x00, 0x7F}, {0x41, 0x00, 0x7F}},
        {{0xFF, 0xFF}, {COM_MARK_NONE, 0xFF}},
        {{0xFF, 0x00, 0x41}, {COM_MARK_NONE, COM_MARK_NONE, COM_MARK_ERROR}},
        {{0xFF, 0x00, 0x00}, {COM_MARK_NONE, COM_MARK_NONE, COM_MARK_BREAK}},
        {{0xFF, 0x00, 0xFF, 0xFF, 0xFF}, {COM_MARK_NONE, COM_MARK_NONE, COM_MARK_ERROR,
                                          COM_MARK_NONE, 0xFF}},
    };
    for (const auto& c : cases) {
        com_mark_state st;
        std::vector<int> got;
        for (uint8_t b : c.raw)
            got.push_back(com_unmark(st, b));
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(st.stage, 0);
    }
    com_mark_state split;  // a mark cut by the end of one read goes on in the next
    EXPECT_EQ(com_unmark(split, 0xFF), COM_MARK_NONE);
    EXPECT_EQ(com_unmark(split, 0x00), COM_MARK_NONE);
    EXPECT_EQ(com_unmark(split, 0x55), COM_MARK_ERROR);
    EXPECT_EQ(com_unmark(split, 0x55), 0x55);
}

// The receive thread's store asks for a wake-up only for a reader that found the ring
// empty since the last one (it may be asleep); a reader still taking a burst comes back
// without one. Driven on COM2's ring directly, without a device or a thread.
TEST(SerialWake, StoreWakesOnlyAReaderThatFoundTheRingEmpty)
{
    com_port& p = com_drv.ports[1];
    p.ring.data.reset(new uint8_t[RX_RING_SIZE]);
    p.ring.in.store(0);
    p.ring.out.store(0);
    p.ring.reader_idle.store(false);
    p.open = true;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    std::vector<uint8_t> got(RX_RING_SIZE);
    // What the reader does before each store of four bytes: T takes everything waiting
    // in one com_read, L looks at an empty ring (com_read gives 0).
    struct step {
        const char* reader;
        bool wake;
    };
    const step steps[] = {
        {"", false},     // it has not looked yet
        {"T", false},    // it took every byte but has not found the ring empty
        {"TL", true},    // it found the ring empty: it may be asleep
        {"", false},     // the mark went with the wake-up
        {"TLL", true},   // two looks, one wake-up
    };
    size_t stored = 0, taken = 0;
    for (const step& s : steps) {
        for (const char* a = s.reader; *a; ++a) {
            const size_t n = com_read(1, got);
            if (*a == 'L') {
                EXPECT_EQ(n, 0u) << "before the store after \"" << s.reader << "\"";
            }
            taken += n;
        }
        EXPECT_EQ(com_rx_store(1, bytes, 4), s.wake) << "after \"" << s.reader << "\"";
        stored += 4;
    }
    EXPECT_EQ(taken + ring_count(p.ring), stored);
    p.open = false;
    p.ring.data.reset();
    p.ring.in.store(0);
    p.ring.out.store(0);
    p.ring.reader_idle.store(false);
}

TEST_F(SerialPty, LineIsSetUpFromTheInitByte)
{
    struct {
        int32_t baud;
        speed_t speed;
    } cases[] = {{19200, B19200}, {9600, B9600}, {300, B300}, {1200, B1200},
                 {38400, B38400}, {57600, B57600}, {115200, B115200}, {50, B50},
                 {14400, B1200}};  // baud 0 is raw playback: see its cases below
    for (auto c : cases) {
        ASSERT_EQ(com_configure(0, c.baud, 7), 0) << c.baud;
        termios t {};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
        EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB), static_cast<tcflag_t>(CS8 | CSTOPB));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_cflag & HUPCL, 0u) << "closing must leave DTR as it is";
        com_close(0);
    }
}

TEST_F(SerialPty, EveryByteValueArrivesInOrder)
{
    ASSERT_EQ(com_configure(0, 19200, 7), 0);
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    const std::string tail("\xFF\xFF\xFF\x00\x00", 5);  // 0xFF runs and 0xFF 0x00 are data too
    feed(all + tail);
    ASSERT_TRUE(eventually([] { return ring_count(0) == 261; })) << ring_count(0);
    EXPECT_EQ(take_all(0), all + tail);
    EXPECT_EQ(com_error_counts(0).framing_errors, 0);
}

TEST_F(SerialPty, PeekThenNowaitGiveTheSameByte)
{
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    EXPECT_EQ(com_getc(0, COM_NOWAIT), COM_NONE);
    EXPECT_EQ(com_getc(0, COM_PEEK), COM_NONE);
    feed("AB");
    ASSERT_TRUE(eventually([] { return ring_count(0) == 2; }));
    EXPECT_EQ(com_getc(0, COM_PEEK), 'A');
    EXPECT_EQ(com_getc(0, COM_PEEK), 'A');
    EXPECT_EQ(com_getc(0, COM_NOWAIT), 'A');
    EXPECT_EQ(com_getc(0, COM_NOWAIT), 'B');
    EXPECT_EQ(com_getc(0, COM_NOWAIT), COM_NONE);
}

TEST_F(SerialPty, WaitReturnsWhenAByteArrives)
{
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    std::thread late([this] {
        std::this_thread::sleep_for(50ms);
        feed("Z");
    });
    EXPECT_EQ(com_getc(0, COM_WAIT), 'Z');
    late.join();
}

TEST_F(SerialPty, RingKeepsItsFirst4096BytesAndCountsTheRest)
{
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    std::string bytes = pattern(4097);
    feed(bytes);
    ASSERT_TRUE(eventually([] { return com_error_counts(0).ring_overflows == 1; }));
    EXPECT_EQ(ring_count(0), 4096);
    EXPECT_EQ(take_all(0), bytes.substr(0, 4096));
    // The ring is usable again and its indexes wrap past 4095.
    std::string more = pattern(3000, 5);
    feed(more);
    ASSERT_TRUE(eventually([] { return ring_count(0) == 3000; }));
    EXPECT_EQ(take_all(0), more);
    EXPECT_EQ(com_drv.ports[0].ring.in.load() % RX_RING_SIZE, (4096 + 3000) % 4096);
    EXPECT_EQ(com_error_counts(1).ring_overflows, 0);
}

TEST_F(SerialPty, ReaderThatKeepsUpLosesNothingOfABurst)
{
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    std::string burst = pattern(200000);
    std::thread writer([&] { feed(burst); });
    std::string got;
    auto end = std::chrono::steady_clock::now() + 10s;
    while (got.size() < burst.size() && std::chrono::steady_clock::now() < end) {
        int c = com_getc(0, COM_NOWAIT);
        if (c == COM_NONE) {
            pollfd pf{com_wakeup_fd(), POLLIN, 0};
            poll(&pf, 1, 5);
            com_wakeup_clear();
        } else {
            got += static_cast<char>(c);
        }
    }
    writer.join();
    EXPECT_TRUE(got == burst) << got.size() << " bytes";
    EXPECT_EQ(com_error_counts(0).ring_overflows, 0);
}

TEST_F(SerialPty, FlushReturnsTheUnreadCount)
{
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    feed("0123456789");
    ASSERT_TRUE(eventually([] { return ring_count(0) == 10; }));
    EXPECT_EQ(com_flush(0), 10);
    EXPECT_EQ(com_getc(0, COM_NOWAIT), COM_NONE);
    EXPECT_EQ(com_flush(0), 0);
    feed("x");
    ASSERT_TRUE(eventually([] { return ring_count(0) == 1; }));
    EXPECT_EQ(com_getc(0, COM_NOWAIT), 'x');
}

// Bytes still waiting in the kernel (here behind a full ring) are waiting bytes too: a
// flush throws them away with the ring, and the next byte on the line is the next read.
TEST_F(SerialPty, FlushTakesWhatWaitsBehindTheRing)
{
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    feed(pattern(RX_RING_SIZE + 1000));
    ASSERT_TRUE(eventually([] { return ring_count(0) == RX_RING_SIZE; }));
    EXPECT_EQ(com_flush(0), RX_RING_SIZE);
    feed("x");
    ASSERT_TRUE(eventually([] { return ring_count(0) == 1; }));
    EXPECT_EQ(com_getc(0, COM_NOWAIT), 'x');
    EXPECT_EQ(com_error_counts(0).ring_overflows, 0);
}

TEST_F(SerialPty, PortsNotOpenGiveNoBytes)
{
    EXPECT_EQ(com_getc(0, COM_NOWAIT), COM_NONE);  // never opened
    EXPECT_EQ(com_getc(1, COM_PEEK), COM_NONE);
    EXPECT_EQ(com_getc(2, COM_NOWAIT), COM_NONE);
    EXPECT_EQ(com_getc(-1, COM_NOWAIT), COM_NONE);
    EXPECT_EQ(com_open(2), -1);
    EXPECT_EQ(com_configure(-1, 9600, 7), -1);
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    feed("q");
    ASSERT_TRUE(eventually([] { return ring_count(0) == 1; }));
    com_close(0);
    EXPECT_EQ(com_getc(0, COM_NOWAIT), COM_NONE);  // closed, its byte gone with the ring
    com_close(0);                                  // a second close is harmless
    EXPECT_EQ(com_flush(0), 0);
}

TEST_F(SerialPty, SendsReachTheLine)
{
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    for (char c : std::string("\xC0\x00\xFFok", 5))
        EXPECT_EQ(com_putc(0, static_cast<uint8_t>(c)), 0);
    EXPECT_EQ(read_within(master, 5), std::string("\xC0\x00\xFFok", 5));
}

TEST_F(SerialPty, HeldPortGivesMinusThree)
{
    // Another open of the device holding the flock.
    int other = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    orb_report why;
    EXPECT_EQ(com_configure(0, 9600, 7, &why), -3);
    EXPECT_EQ(std::string(why.message), device + ": in use by another program");
    EXPECT_EQ(com_getc(0, COM_NOWAIT), COM_NONE);
    close(other);

    // A UUCP lock file naming a live process (init is always there).
    write_file(lock_file(), "         1\n");
    EXPECT_EQ(com_configure(0, 9600, 7, &why), -3);
    EXPECT_EQ(std::string(why.message), device + ": in use by another program (process 1)");

    // A lock left by a process that has ended is taken over, and ours is removed on close.
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    write_file(lock_file(), std::to_string(gone) + "\n");
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    char mine[16];
    std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(read_file(lock_file()), mine);

    // The same device as COM2 while COM1 holds it.
    setenv("COM2", device.c_str(), 1);
    EXPECT_EQ(com_configure(1, 9600, 7), -3);
    com_close(0);
    EXPECT_FALSE(file_exists(lock_file()));
    EXPECT_EQ(com_configure(1, 9600, 7), 0);
}

TEST_F(SerialPty, LockDirectoryWeCannotWriteIsNoFault)
{
    setenv("ORB_LOCK_DIR", "/nonexistent-lock-dir", 1);
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    feed("k");
    ASSERT_TRUE(eventually([] { return ring_count(0) == 1; }));
}

TEST_F(SerialPty, FailedOpenNamesTheDeviceAndTheReason)
{
    setenv("COM1", "/dev/nonexistent-tty", 1);
    orb_report report;
    EXPECT_EQ(com_configure(0, 9600, 7, &report), -4);
    EXPECT_EQ(report.status, -4);
    EXPECT_STREQ(report.message, "/dev/nonexistent-tty: No such file or directory");
    EXPECT_EQ(com_getc(0, COM_NOWAIT), COM_NONE);
    EXPECT_EQ(com_putc(0, 'x'), 0);
    com_break(0);
    com_dtr_rts_off(0);

    setenv("COM1", device.c_str(), 1);
    ASSERT_EQ(com_configure(0, 9600, 7, &report), 0);
    EXPECT_EQ(report.status, 0);
    EXPECT_STREQ(report.message, "");
    // Without a report the call still works; nothing of a fault is kept for later.
    com_close(0);
    setenv("COM1", "/dev/nonexistent-tty", 1);
    EXPECT_EQ(com_configure(0, 9600, 7), -4);
}

// Line control that records what the driver does to the lines.
struct line_log {
    std::mutex lock;
    std::vector<std::string> events;
    int cts_answers_before_set = 0;
};
line_log lines_seen;

void log_event(const std::string& e)
{
    std::lock_guard<std::mutex> hold(lines_seen.lock);
    lines_seen.events.push_back(e);
}
std::vector<std::string> take_events()
{
    std::lock_guard<std::mutex> hold(lines_seen.lock);
    return std::exchange(lines_seen.events, {});
}
const com_line_control recording_lines = {
    [](int, int on) { log_event(on ? "dtr_rts on" : "dtr_rts off"); },
    [](int) {
        std::lock_guard<std::mutex> hold(lines_seen.lock);
        lines_seen.events.push_back("cts?");
        return lines_seen.cts_answers_before_set-- <= 0 ? 1 : 0;
    },
    [](int, int on) { log_event(on ? "break on" : "break off"); },
};

TEST_F(SerialPty, HandshakeHoldsAbove4000AndReleasesBelow3900)
{
    com_set_line_control(&recording_lines);
    com_set_handshake(1);
    take_events();
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    EXPECT_EQ(com_mcr(0), 0x0B);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"dtr_rts on", "dtr_rts on"}));

    feed(pattern(4000));
    ASSERT_TRUE(eventually([] { return ring_count(0) == 4000; }));
    EXPECT_EQ(com_flow_state(), 1);
    EXPECT_EQ(com_mcr(0), 0x0B);
    // The receive thread holds the sender just after it has put the byte in the ring.
    feed(pattern(1));
    ASSERT_TRUE(eventually([] { return ring_count(0) == 4001 && com_flow_state() == 0; }));
    EXPECT_EQ(com_mcr(0), 0x08);
    EXPECT_EQ(take_events(), std::vector<std::string>{"dtr_rts off"});

    // 4001 down to 3900: still held; the call that starts below 3900 releases.
    for (int i = 0; i < 102; ++i)
        com_getc(0, COM_NOWAIT);
    EXPECT_EQ(ring_count(0), 3899);
    EXPECT_EQ(com_mcr(0), 0x08);
    com_getc(0, COM_PEEK);
    EXPECT_EQ(com_mcr(0), 0x0B);
    EXPECT_EQ(com_flow_state(), 1);
    EXPECT_EQ(take_events(), std::vector<std::string>{"dtr_rts on"});

    com_dtr_rts_off(0);
    EXPECT_EQ(com_mcr(0), 0x08);
    EXPECT_EQ(take_events(), std::vector<std::string>{"dtr_rts off"});
}

TEST_F(SerialPty, WithoutHandshakeTheLinesStayButFlowStateFollows)
{
    com_set_line_control(&recording_lines);
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    take_events();
    feed(pattern(4001));
    ASSERT_TRUE(eventually([] { return ring_count(0) == 4001 && com_flow_state() == 0; }));
    EXPECT_EQ(com_mcr(0), 0x0B);
    EXPECT_EQ(com_flush(0), 4001);
    com_getc(0, COM_NOWAIT);
    EXPECT_EQ(com_flow_state(), 1);
    EXPECT_EQ(com_mcr(0), 0x0B);
    EXPECT_TRUE(take_events().empty());
}

TEST_F(SerialPty, BreakLastsTwoToThreeTicksAndSendWaitsForCts)
{
    com_set_line_control(&recording_lines);
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    take_events();
    auto start = std::chrono::steady_clock::now();
    com_break(0);
    auto held = std::chrono::steady_clock::now() - start;
    EXPECT_GE(held, 110ms);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"break on", "break off"}));

    com_set_handshake(1);
    lines_seen.cts_answers_before_set = 2;
    EXPECT_EQ(com_putc(0, 'C'), 0);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"cts?", "cts?", "cts?"}));
    EXPECT_EQ(read_within(master, 1), "C");
}

TEST_F(SerialPty, DeviceThatGoesAwayKeepsWhatCameAndIsWaitedForQuietly)
{
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    feed("last");
    ASSERT_TRUE(eventually([] { return ring_count(0) == 4; }));
    close(master);
    master = -1;
    ASSERT_TRUE(eventually([] { return com_link_lost(0) != 0; }));
    EXPECT_EQ(take_all(0), "last");  // what was received before stays readable
    rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(200ms);
    getrusage(RUSAGE_SELF, &after);
    auto cpu_us = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec +
               r.ru_stime.tv_usec;
    };
    EXPECT_LT(cpu_us(after) - cpu_us(before), 50000) << "the receive thread spins";
    EXPECT_EQ(com_getc(0, COM_NOWAIT), COM_NONE);
    EXPECT_EQ(com_putc(0, 'x'), 0);
}

// A reader that takes whole bursts and sleeps on the wake-up descriptor with no other
// reason to wake: every burst must wake it (none lost when it drains the ring just as
// the thread stores), and a full ring must go on filling as soon as it takes a burst.
TEST_F(SerialPty, BurstReaderSleepingOnTheWakeUpIsAlwaysWoken)
{
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    std::string burst = pattern(300000);
    std::thread writer([&] { feed(burst); });
    std::string got;
    int silent_waits = 0;
    std::vector<uint8_t> buf(RX_RING_SIZE);
    auto end = std::chrono::steady_clock::now() + 10s;
    while (got.size() < burst.size() && std::chrono::steady_clock::now() < end) {
        const size_t n = com_read(0, buf);
        if (n > 0) {
            got.append(reinterpret_cast<const char*>(buf.data()), n);
            continue;
        }
        pollfd pf{com_wakeup_fd(), POLLIN, 0};
        if (poll(&pf, 1, 1000) == 0 && got.size() < burst.size())
            ++silent_waits;  // bytes were on their way and nothing woke us
        com_wakeup_clear();
    }
    writer.join();
    EXPECT_TRUE(got == burst) << got.size() << " bytes";
    EXPECT_EQ(silent_waits, 0);
    EXPECT_EQ(com_error_counts(0).ring_overflows, 0);
}

// A reader that keeps up takes bursts with com_read, whose bytes may come through the
// ring or, when the ring is empty, straight from the device, and single bytes with
// com_getc between them: every byte value arrives once, in order, and the device's bytes
// are counted once whichever way they came.
TEST_F(SerialPty, ReaderMixingBurstsAndBytesGetsTheStreamInOrder)
{
    ASSERT_EQ(com_configure(0, 19200, 7), 0);
    std::string stream;
    uint32_t x = 2463534242u;
    for (int i = 0; i < 256; ++i)
        stream += static_cast<char>(i);
    stream += std::string("\xFF\xFF\xFF\x00\x00\xFF\x00", 7);
    while (stream.size() < 400000) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        stream += static_cast<char>((x >> 24) | ((x & 0x700) == 0 ? 0xFF : 0));
    }
    std::thread writer([&] { feed(stream); });
    std::string got;
    std::vector<uint8_t> buf(3 * RX_RING_SIZE);
    const size_t spans[] = {1, 7, 4096, 12288, 333};
    size_t turn = 0;
    auto end = std::chrono::steady_clock::now() + 20s;
    while (got.size() < stream.size() && std::chrono::steady_clock::now() < end) {
        ++turn;
        if (turn % 5 == 0) {
            const int c = com_getc(0, COM_NOWAIT);
            if (c != COM_NONE) {
                got += static_cast<char>(c);
                continue;
            }
        } else {
            const size_t n = com_read(0, std::span<uint8_t>(buf.data(), spans[turn % 5]));
            got.append(reinterpret_cast<const char*>(buf.data()), n);
            if (n > 0)
                continue;
        }
        pollfd pf{com_wakeup_fd(), POLLIN, 0};
        poll(&pf, 1, 1000);
        com_wakeup_clear();
    }
    writer.join();
    EXPECT_TRUE(got == stream) << got.size() << " of " << stream.size() << " bytes";
    EXPECT_EQ(com_error_counts(0).ring_overflows, 0);
    EXPECT_EQ(com_error_counts(0).framing_errors, 0);
    EXPECT_EQ(com_link_status(0).rx_bytes, stream.size());
}

// Ctrl-C is noted and wakes the main thread; the port stays open until the program
// ends itself (com_ctrl_c_close, status 3), and no wait of the driver holds it back.
TEST_F(SerialPty, CtrlCWakesTheLoopAndLeavesTheEndToTheProgram)
{
    run_result r = run_in_child([this] {
        if (com_configure(0, 9600, 7) != 0)
            _exit(10);
        // Ctrl-C from another thread while the main thread sleeps on the wakeup fd.
        std::thread press([] {
            std::this_thread::sleep_for(30ms);
            kill(getpid(), SIGINT);
        });
        press.detach();
        com_wakeup_clear();  // what an earlier case in this process signalled
        pollfd pf{com_wakeup_fd(), POLLIN, 0};
        auto start = std::chrono::steady_clock::now();
        while (!com_ctrl_c_pressed() && std::chrono::steady_clock::now() - start < 10s)
            poll(&pf, 1, 10000);
        if (!com_ctrl_c_pressed())
            _exit(11);
        if (com_getc(0, COM_WAIT) != COM_NONE)  // returns at once on a silent line
            _exit(12);
        com_break(0);
        if (!file_exists(lock_file()))
            _exit(13);  // the driver closed the port itself
        com_ctrl_c_close();
        struct sigaction now {};
        sigaction(SIGINT, nullptr, &now);
        if (now.sa_handler != SIG_IGN)
            _exit(14);
        _exit(3);
    });
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(file_exists(lock_file())) << "the port was not closed";
}

void program_handler(int) {}

TEST_F(SerialPty, CloseGivesBackTheProgramsOwnCtrlCHandling)
{
    struct sigaction mine {}, now {};
    mine.sa_handler = program_handler;
    sigemptyset(&mine.sa_mask);
    struct sigaction before {};
    sigaction(SIGINT, &mine, &before);
    ASSERT_EQ(com_configure(0, 9600, 7), 0);
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, com_ctrl_c);
    ASSERT_EQ(com_configure(0, 9600, 7), 0);  // configured again: the saved one stays
    com_close(0);
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, program_handler);
    sigaction(SIGINT, &before, nullptr);
}

// Raw playback opens files in the working directory that stay open for the rest of a
// run: each case runs in a child of its own in a fresh directory.
run_result in_dir(const std::string& dir, const std::function<void()>& fn)
{
    return run_in_child([&] {
        if (chdir(dir.c_str()) != 0)
            _exit(20);
        fn();
    });
}

void print_bytes(int port, int mode, int n)
{
    for (int i = 0; i < n; ++i)
        std::printf("%d ", com_getc(port, mode));
    std::printf("\n");
}

TEST_F(SerialPty, RawPlaybackReadsCominAndAppendsToComout)
{
    temp_dir dir;
    write_file(dir.file("comin"), std::string("a\0\xFF", 3));
    write_file(dir.file("comout"), "old");
    unsetenv("COMIN");
    feed("port");  // the real port is opened, but reads come from the file
    run_result r = in_dir(dir.path, [] {
        std::printf("%d\n", com_configure(0, 0, 7));
        print_bytes(0, COM_PEEK, 1);
        print_bytes(0, COM_NOWAIT, 1);
        print_bytes(0, COM_WAIT, 1);
        print_bytes(0, COM_NOWAIT, 3);  // the end is for ever
        // The device beside the files is opened and set up as usual.
        termios t {};
        std::printf("%d %d\n", com_drv.ports[0].fd >= 0,
                    tcgetattr(com_drv.ports[0].fd, &t) == 0 && cfgetospeed(&t) == B1200);
        com_putc(0, 'N');
        com_putc(0, 0xC0);
    });
    EXPECT_EQ(r.out, "0\n97 \n0 \n255 \n-1 -1 -1 \n1 1\n");
    EXPECT_EQ(read_file(dir.file("comout")), "oldN\xC0");
}

TEST_F(SerialPty, RawPlaybackFromCominVariableWithoutAnyPort)
{
    temp_dir dir;
    write_file(dir.file("capture.raw"), "xy");
    setenv("COMIN", (dir.path + "\\capture.raw").c_str(), 1);
    setenv("COM1", "/dev/nonexistent-tty", 1);
    run_result r = in_dir(dir.path, [] {
        std::printf("%d\n", com_configure(0, 0, 7));
        print_bytes(0, COM_NOWAIT, 3);
    });
    unsetenv("COMIN");
    EXPECT_EQ(r.out, "0\n120 121 -1 \n");
}

// A replay beside a live session: the port is held by another program, and the raw
// files still carry the data.
TEST_F(SerialPty, RawPlaybackBesideAProgramHoldingThePort)
{
    temp_dir dir;
    write_file(dir.file("comin"), "z");
    unsetenv("COMIN");
    int other = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    run_result r = in_dir(dir.path, [] {
        std::printf("%d\n", com_configure(0, 0, 7));
        print_bytes(0, COM_NOWAIT, 2);
        com_putc(0, 'K');
    });
    close(other);
    EXPECT_EQ(r.out, "0\n122 -1 \n");
    EXPECT_EQ(read_file(dir.file("comout")), "K");
}

TEST_F(SerialPty, RawPlaybackWithoutFilesUsesTheRealPort)
{
    temp_dir dir;
    unsetenv("COMIN");
    run_result r = in_dir(dir.path, [this] {
        std::printf("%d\n", com_configure(0, 0, 7));
        feed("R");
        eventually([] { return ring_count(0) == 1; });
        print_bytes(0, COM_NOWAIT, 2);
        std::fflush(stdout);
        com_close(0);
    });
    EXPECT_EQ(r.out, "0\n82 -1 \n");
    EXPECT_TRUE(file_exists(dir.file("comout")));  // created by the "ab" open
}

// comout cannot be opened (a directory of that name): sends go to the device, and so
// do break and the modem lines. The files outlive com_close and a new com_configure.
TEST_F(SerialPty, RawPlaybackSendsToTheDeviceWithoutComout)
{
    temp_dir dir;
    write_file(dir.file("comin"), "abc");
    ASSERT_EQ(mkdir(dir.file("comout").c_str(), 0755), 0);
    unsetenv("COMIN");
    run_result r = in_dir(dir.path, [] {
        com_set_line_control(&recording_lines);
        std::printf("%d\n", com_configure(0, 0, 7));
        com_putc(0, 'S');
        com_break(0);
        com_dtr_rts_off(0);
        for (const std::string& e : take_events())
            std::printf("%s, ", e.c_str());
        std::printf("\n");
        print_bytes(0, COM_NOWAIT, 1);
        com_close(0);
        print_bytes(0, COM_NOWAIT, 1);
        std::printf("%d\n", com_configure(0, 9600, 7));
        print_bytes(0, COM_NOWAIT, 2);
    });
    EXPECT_EQ(r.out, "0\ndtr_rts on, break on, break off, dtr_rts off, \n97 \n98 \n0\n99 -1 \n");
    EXPECT_EQ(read_within(master, 1), "S");
}

}  // namespace
