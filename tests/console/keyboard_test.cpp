// The keyboard and console output: keys from a file, a pipe and a pseudo-terminal, the
// end-of-input rule, video modes without a terminal.
#include "console/console.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Reads n keys and prints their codes, one line each.
void print_keys(int n)
{
    for (int i = 0; i < n; ++i)
        std::printf("%d\n", con_read_key());
}

TEST(KeyboardFromInput, EveryByteIsOneKeyThenBlanks)
{
    const run_result r = run_in_child([] {
        std::printf("waiting %d\n", con_key_waiting());
        print_keys(7);
        std::printf("waiting %d\n", con_key_waiting());
    }, std::string("q\x1b[A\r\0", 6) + "\xff");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "waiting 1\n113\n27\n91\n65\n13\n0\n255\nwaiting 0\n");
    EXPECT_EQ(r.err, "");
}

// Input taken a queueful at a time: many times the queue's worth of keys, every byte
// value among them, come out whole and in order, and the end comes after the last.
TEST(KeyboardFromInput, LongRunOfKeysComesOutWholeAndInOrder)
{
    std::string keys;
    for (int i = 0; i < 1000; ++i)
        keys += static_cast<char>((i * 7) % 256);
    const run_result r = run_in_child([n = keys.size()] {
        for (size_t i = 0; i < n; ++i) {
            con_key_waiting();
            std::putchar(con_read_key());
        }
        std::printf("|%d %d", con_keys_ended(), con_read_key());
    }, keys);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == keys + "|1 32") << r.out.size() << " bytes";
}

TEST(KeyboardFromInput, EndedInputNeverWaitsAndReadsAsBlank)
{
    const run_result r = run_in_child([] {
        print_keys(1);
        const auto start = std::chrono::steady_clock::now();
        int waiting = 0;
        for (int i = 0; i < 100000; ++i)
            waiting |= con_key_waiting();
        print_keys(3);
        // Nothing left to wait for: even a wait without a time limit ends at once.
        std::printf("waiting %d wait %d\n", waiting, con_wait({}, -1));
        std::printf("quick %d\n", std::chrono::steady_clock::now() - start < 5s);
    }, "x");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "120\n32\n32\n32\nwaiting 0 wait 0\nquick 1\n");
}

// A loop that waits for a key with con_wait learns that none will come.
TEST(KeyboardFromInput, EndIsReportedOnceTheLastKeyIsRead)
{
    const run_result r = run_in_child([] {
        std::printf("%d", con_keys_ended());
        std::this_thread::sleep_for(2ms);
        std::printf(" %d", con_keys_ended());
        std::printf(" %c", con_read_key());
        std::this_thread::sleep_for(2ms);
        std::printf(" %d", con_keys_ended());
        std::printf(" %d\n", con_keys_ended());
    }, "a");
    EXPECT_EQ(r.out, "0 0 a 1 1\n");
}

TEST(KeyboardFromInput, ClosedInputReadsAsBlank)
{
    const run_result r = run_in_child([] {
        close(0);
        std::printf("%d %d\n", con_key_waiting(), con_read_key());
    });
    EXPECT_EQ(r.out, "0 32\n");
}

// A pipe that stays open: waiting never blocks, a key is seen within a few looks, and
// con_wait wakes for the keyboard and for an extra descriptor.
TEST(KeyboardFromInput, OpenPipeNeverBlocks)
{
    const run_result r = run_in_child([] {
        int keys[2], other[2];
        if (pipe(keys) != 0 || pipe(other) != 0)
            return;
        dup2(keys[0], 0);
        int waiting = 0;
        for (int i = 0; i < 100000; ++i)
            waiting |= con_key_waiting();
        std::printf("idle %d\n", waiting);
        const int extra[] = {other[0]};
        std::printf("timeout %d\n", con_wait(extra, 10));
        [[maybe_unused]] ssize_t n = write(other[1], "!", 1);
        std::printf("extra %d\n", con_wait(extra, 5000));
        char drain;
        n = read(other[0], &drain, 1);
        n = write(keys[1], "k", 1);
        std::this_thread::sleep_for(3ms);
        std::printf("seen %d\n", con_key_waiting());
        std::printf("key %d\n", con_read_key());
        n = write(keys[1], "m", 1);
        std::printf("woken %d", con_wait(extra, 5000));
        std::printf(" key %d\n", con_read_key());
        close(keys[1]);
        std::printf("end %d\n", con_read_key());
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "idle 0\ntimeout 0\nextra 0\nseen 1\nkey 107\nwoken 1 key 109\nend 32\n");
}

TEST(ConsoleOutput, PutCharWritesBytesUnchangedAfterEarlierOutput)
{
    const run_result r = run_in_child([] {
        std::printf("msg ");
        for (unsigned char b : std::string("a\nb\r\0\xfe", 6))
            con_put_char(b);
    });
    EXPECT_EQ(r.out, std::string("msg a\nb\r\0\xfe", 10));
}

TEST(VideoMode, WithoutTerminalColourIsRefusedAndMonochromeSet)
{
    const run_result r = run_in_child([] {
        con_set_position(3, 3);
        con_output_text("old");
        const int colour = con_set_video_mode(CON_MODE_COLOUR);
        const con_cell kept = con_cell_at(3, 3);
        const int mono = con_set_video_mode(CON_MODE_MONO);
        const con_cell reset = con_cell_at(3, 3);
        std::printf("%d %c %d %c %d %d\n", colour, kept.ch, mono, reset.ch,
                    con_set_video_mode(CON_MODE_START), con_set_video_mode(5));
        con_restore_terminal();
        con_restore_terminal();
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 o 1   1 0\n");
}

// ---- On a pseudo-terminal: key sequences by the terminal's description, raw-ish modes
// while the keyboard is used, the modes put back afterwards.

struct pty_run {
    std::string keys;       // what the child read, one code a line, then "raw" or not
    bool restored = false;  // the terminal's modes after the child equal those before
    int status = -1;
};

// How the child ends after it has read 'q'. hook: it takes SIGTERM and SIGHUP through
// a hook, reports what the hook saw and whether the terminal stayed raw, then restores.
enum class pty_end { restore, exit, signal, hook };

volatile sig_atomic_t hook_saw = 0;
void note_signal(int sig)
{
    hook_saw = hook_saw * 100 + sig;
}

bool modes_raw(int fd)
{
    termios modes{};
    tcgetattr(fd, &modes);
    return (modes.c_lflag & (ECHO | ICANON)) == 0 && (modes.c_lflag & ISIG);
}

// What the child has reported while the feed runs: its key lines so far, read from the
// results pipe (what it draws on the master is read and dropped meanwhile).
struct key_progress {
    int results = -1;
    int master = -1;
    std::string got;
};
key_progress progress;

// Runs the child on a pseudo-terminal as its controlling terminal and standard input,
// with TERM set; feed types the terminal's key bytes. The child reports the codes of
// its keys until it reads 'q', and whether its modes were raw-ish meanwhile; with
// pty_end::signal it then raises sig.
pty_run run_on_pty(const char* term, const std::function<void(int)>& feed,
                   pty_end end = pty_end::restore, int sig = SIGTERM)
{
    int results[2];
    int master = -1, slave = -1;
    if (pipe(results) != 0 || openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return {};
    termios found{};
    tcgetattr(slave, &found);
    const pid_t pid = fork();
    if (pid == 0) {
        close(results[0]);
        close(master);
        login_tty(slave);
        setenv("TERM", term, 1);
        std::string out;
        bool raw = false;
        // Each key is reported at once, so that the feed can wait for it.
        for (int key = 0; key != 'q';) {
            key = con_read_key();
            const std::string line = std::to_string(key) + "\n";
            [[maybe_unused]] ssize_t n = write(results[1], line.data(), line.size());
            raw = modes_raw(0);
        }
        out += raw ? "raw\n" : "not raw\n";
        if (end == pty_end::hook) {
            con_set_end_signal_hook(note_signal);
            raise(SIGTERM);
            raise(SIGHUP);
            out += "hook " + std::to_string(hook_saw) + (modes_raw(0) ? " raw\n" : " not raw\n");
            con_set_end_signal_hook(nullptr);
        }
        [[maybe_unused]] ssize_t n = write(results[1], out.data(), out.size());
        if (end == pty_end::restore || end == pty_end::hook) {
            con_restore_terminal();
            _exit(0);
        }
        if (end == pty_end::signal)
            raise(sig);
        exit(0);
    }
    close(slave);
    close(results[1]);
    // The child sends the keypad mode string when its keyboard is set up: from then on
    // its modes are raw-ish and keys can be typed.
    char buf[256];
    pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 10000) > 0)
        [[maybe_unused]] ssize_t n = read(master, buf, sizeof buf);
    progress = {results[0], master, ""};
    feed(master);
    pty_run run;
    run.keys = progress.got;
    progress = {};
    bool master_open = true;
    for (;;) {
        pollfd fds[2] = {{results[0], POLLIN, 0}, {master_open ? master : -1, POLLIN, 0}};
        if (poll(fds, 2, 10000) <= 0)
            break;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
            master_open = read(master, buf, sizeof buf) > 0;  // what the child drew
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(results[0], buf, sizeof buf);
            if (n <= 0)
                break;
            run.keys.append(buf, static_cast<size_t>(n));
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    termios left{};
    tcgetattr(master, &left);
    run.restored = std::memcmp(&found, &left, sizeof found) == 0;
    close(results[0]);
    close(master);
    return run;
}

// Types bytes and waits (10 s at most) until the child has reported the lines it makes
// of them, so that the next bytes come after these are taken (an Escape alone after its
// wait for the rest of a sequence).
void type(int master, const char* bytes, int lines)
{
    const auto lines_now = [] {
        return std::count(progress.got.begin(), progress.got.end(), '\n');
    };
    const auto want = lines_now() + lines;
    [[maybe_unused]] ssize_t n = write(master, bytes, std::strlen(bytes));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (lines_now() < want && std::chrono::steady_clock::now() < until) {
        pollfd fds[2] = {{progress.results, POLLIN, 0}, {progress.master, POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0)
            continue;
        char buf[256];
        if (fds[1].revents & POLLIN)
            n = read(progress.master, buf, sizeof buf);  // what the child drew
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            n = read(progress.results, buf, sizeof buf);
            if (n <= 0)
                break;
            progress.got.append(buf, static_cast<size_t>(n));
        }
    }
}

TEST(KeyboardOnTerminal, KeysWithoutCodeGiveZeroThenScanCode)
{
    const pty_run run = run_on_pty("xterm", [](int master) {
        type(master, "a\r", 2);
        type(master, "\x1bOA\x1bOB\x1bOD\x1bOC\x1bOH\x1bOF", 12);  // cursor keys, Home, End
        type(master, "\x1b[5~\x1b[6~\x1b[2~\x1b[3~", 7);         // PgUp, PgDn, Ins, Del
        type(master, "\x1bOP\x1b[21~", 4);                      // F1, F10
        type(master, "\x1b", 1);                                // Escape alone
        type(master, "\x1b[23~\x1b[1;5A", 0);                   // keys the PC did not have
        type(master, "q", 1);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.keys,
              "97\n13\n"
              "0\n72\n0\n80\n0\n75\n0\n77\n0\n71\n0\n79\n"
              "0\n73\n0\n0\n82\n0\n83\n"
              "0\n59\n0\n68\n"
              "27\n"
              "113\n"
              "raw\n");
    EXPECT_TRUE(run.restored);
}

TEST(KeyboardOnTerminal, SequenceSplitAcrossWritesIsOneKey)
{
    const pty_run run = run_on_pty("xterm", [](int master) {
        [[maybe_unused]] ssize_t n = write(master, "\x1bO", 2);
        std::this_thread::sleep_for(10ms);
        type(master, "Aq", 3);
    });
    EXPECT_EQ(run.keys, "0\n72\n113\nraw\n");
}

// The modes are put back at exit and on every signal that ends a process by default,
// without a call to restore them; the process still ends by the signal.
TEST(KeyboardOnTerminal, ModesComeBackAtExitAndOnSignal)
{
    const struct {
        pty_end end;
        int sig;
        int status;
    } cases[] = {{pty_end::exit, 0, 0},
                 {pty_end::signal, SIGTERM, 128 + SIGTERM},
                 {pty_end::signal, SIGUSR1, 128 + SIGUSR1},
                 {pty_end::signal, SIGUSR2, 128 + SIGUSR2},
                 {pty_end::signal, SIGALRM, 128 + SIGALRM},
                 {pty_end::signal, SIGPIPE, 128 + SIGPIPE},
                 {pty_end::signal, SIGVTALRM, 128 + SIGVTALRM},
                 {pty_end::signal, SIGPROF, 128 + SIGPROF},
                 {pty_end::signal, SIGXCPU, 128 + SIGXCPU}};
    for (const auto& c : cases) {
        const pty_run run =
            run_on_pty("xterm", [](int master) { type(master, "zq", 2); }, c.end, c.sig);
        EXPECT_EQ(run.keys, "122\n113\nraw\n") << c.sig;
        EXPECT_EQ(run.status, c.status) << c.sig;
        EXPECT_TRUE(run.restored) << c.sig;
    }
}

// With a hook set, SIGTERM and SIGHUP reach the program and end nothing: the terminal
// stays as the program set it until the program restores it.
TEST(KeyboardOnTerminal, EndSignalHookTakesTermAndHup)
{
    const pty_run run = run_on_pty("xterm", [](int master) { type(master, "q", 1); },
                                   pty_end::hook);
    EXPECT_EQ(run.keys, "113\nraw\nhook " + std::to_string(SIGTERM * 100 + SIGHUP) + " raw\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.restored);
}

// Once the console's handlers are in, a file-size limit is a write error, not the end
// of the process.
TEST(ConsoleSignals, FileSizeLimitIsAWriteError)
{
    const run_result r = run_in_child([] {
        con_set_end_signal_hook(nullptr);
        char name[] = "/tmp/orbfsz-XXXXXX";
        const int fd = mkstemp(name);
        unlink(name);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t was = limit.rlim_cur;
        limit.rlim_cur = 4;
        setrlimit(RLIMIT_FSIZE, &limit);
        const ssize_t first = write(fd, "abcdef", 6);
        const ssize_t second = write(fd, "gh", 2);
        const bool too_big = errno == EFBIG;
        limit.rlim_cur = was;
        setrlimit(RLIMIT_FSIZE, &limit);
        std::printf("%zd %zd %d\n", first, second, too_big);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "4 -1 1\n");
}

}  // namespace
