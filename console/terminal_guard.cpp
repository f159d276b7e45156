// The terminal guard: the records of every terminal the console changes (its modes as
// found, what was sent to it and what undoes that) and of the screen while it is up,
// and the exit paths that put them back: normal exit, the exit signals, faults and a
// stop. The handlers only write() and tcsetattr(). Nothing here draws.
#include "console/console.h"
#include "console/con_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct tty_record {
    int fd;
    int write_fd;   // the same terminal through a description whose writes never block
    termios modes;  // as found
    char on[32];    // what the console sent to it (keypad mode)
    int on_len;
    char off[32];   // what undoes that
    int off_len;
};

using end_hook = void (*)(int);
static_assert(std::atomic<end_hook>::is_always_lock_free, "the hook is read by a handler");

// Filled on the main thread before the terminal is changed; read by the handlers.
struct guard_state {
    std::array<tty_record, 2> records{};
    volatile sig_atomic_t nrecords = 0;
    char screen_off[256] = {};  // leaves the screen: colours, cursor, alternate screen
    volatile sig_atomic_t screen_off_len = 0;  // 0 while no screen is up
    char screen_on[128] = {};   // back to the screen after a stop: alternate screen, no cursor
    int screen_on_len = 0;
    int screen_fd = -1;
    volatile sig_atomic_t wake_fd = -1;  // the presenter's wake-up after a stop
    bool handlers_installed = false;
    struct sigaction exit_action {};
    int tty = -2;  // the controlling terminal; -2 before the first look, -1 when none
    std::atomic<end_hook> end_signal_hook{nullptr};  // con_set_end_signal_hook
};

guard_state guard;

// The longest a write of the guard waits for a terminal that does not read.
constexpr long WRITE_ALL_MS = 2000;


// The signals that end the process by default and leave the terminal put back first,
// then SIGTSTP, which stops it.
constexpr std::array<int, 17> GUARDED_SIGNALS = {
    SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGSEGV,   SIGBUS,  SIGFPE,  SIGILL, SIGABRT,
    SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGTSTP};

// Async-signal-safe: each recorded terminal gets what undoes the console's strings and
// its modes as found, the latest record first so that the modes found first (before any
// change) are the ones left.
void restore_records()
{
    for (int i = guard.nrecords - 1; i >= 0; --i) {
        const tty_record& rec = guard.records[static_cast<size_t>(i)];
        con_write_all(rec.write_fd, rec.off, static_cast<size_t>(rec.off_len));
        tcsetattr(rec.fd, TCSANOW, &rec.modes);
    }
}

// Async-signal-safe: the screen first, then the modes.
void restore_from_handler()
{
    if (guard.screen_off_len > 0)
        con_write_all(guard.screen_fd, guard.screen_off,
                      static_cast<size_t>(guard.screen_off_len));
    restore_records();
}

// A stop (kill -TSTP; the suspend key is off) leaves the terminal as found while the
// process is stopped; on continuing the program's modes come back and the presenter is
// woken to draw the whole screen again.
void on_stop_signal(int sig)
{
    std::array<termios, 2> program{};
    const int n = guard.nrecords;
    for (int i = 0; i < n; ++i)
        tcgetattr(guard.records[static_cast<size_t>(i)].fd, &program[static_cast<size_t>(i)]);
    const bool screen_up = guard.screen_off_len > 0;
    restore_from_handler();
    signal(sig, SIG_DFL);
    sigset_t stop{};
    sigemptyset(&stop);
    sigaddset(&stop, sig);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(sig);  // stopped here until SIGCONT
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    sigaction(sig, &guard.exit_action, nullptr);
    for (int i = 0; i < n; ++i) {
        const tty_record& rec = guard.records[static_cast<size_t>(i)];
        tcsetattr(rec.fd, TCSANOW, &program[static_cast<size_t>(i)]);
        con_write_all(rec.write_fd, rec.on, static_cast<size_t>(rec.on_len));
    }
    if (screen_up) {
        con_write_all(guard.screen_fd, guard.screen_on,
                      static_cast<size_t>(guard.screen_on_len));
        con_term.resized = 1;
        const char byte = 1;
        if (guard.wake_fd >= 0)
            [[maybe_unused]] ssize_t w = write(guard.wake_fd, &byte, 1);
    }
}

// SIGTERM and SIGHUP go to the program's hook when it set one; every other exit signal
// puts the terminal back, then does what it does by default: the signal is raised again
// at its default action and delivered when the handler returns.
void on_guarded_signal(int sig)
{
    const int saved_errno = errno;
    if (sig == SIGTSTP) {
        on_stop_signal(sig);
        errno = saved_errno;
        return;
    }
    if (sig == SIGTERM || sig == SIGHUP) {
        const end_hook hook = guard.end_signal_hook.load();
        if (hook != nullptr) {
            hook(sig);
            errno = saved_errno;
            return;
        }
    }
    restore_from_handler();
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved_errno;
}

}  // namespace

void con_write_all(int fd, const char* bytes, size_t len)
{
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (len > 0) {
        ssize_t n = write(fd, bytes, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (spent >= WRITE_ALL_MS)
                return;
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, static_cast<int>(WRITE_ALL_MS - spent));
            continue;
        }
        if (n <= 0)
            return;
        bytes += n;
        len -= static_cast<size_t>(n);
    }
}

int con_tty_fd()
{
    if (guard.tty == -2) {
        guard.tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (guard.tty < 0)
            guard.tty = -1;
    }
    return guard.tty;
}

// Catches only what nobody else handles: a signal that is ignored (nohup) stays
// ignored, and a handler already there (a sanitizer's, the serial driver's) is kept.
// A file-size limit is then a write error like a full disk, not the end of the process
// with its terminal raw.
void con_install_handlers()
{
    if (guard.handlers_installed)
        return;
    guard.handlers_installed = true;
    // The terminal is put back when the program ends normally too: made now, this goes
    // at the end before anything made earlier.
    struct restorer {
        ~restorer() { con_restore_terminal(); }
    };
    static restorer restore_at_end;
    guard.exit_action.sa_handler = on_guarded_signal;
    sigemptyset(&guard.exit_action.sa_mask);
    for (int sig : GUARDED_SIGNALS)
        sigaddset(&guard.exit_action.sa_mask, sig);
    auto at_default = [](int sig) {
        struct sigaction old {};
        return sigaction(sig, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 &&
               old.sa_handler == SIG_DFL;
    };
    for (int sig : GUARDED_SIGNALS)
        if (at_default(sig))
            sigaction(sig, &guard.exit_action, nullptr);
    if (at_default(SIGXFSZ))
        signal(SIGXFSZ, SIG_IGN);
}

void con_guard_tty(int fd, const char* on, const char* off)
{
    con_install_handlers();
    for (int i = 0; i < guard.nrecords; ++i)
        if (guard.records[static_cast<size_t>(i)].fd == fd)
            return;
    if (guard.nrecords >= static_cast<int>(guard.records.size()))
        return;
    tty_record& rec = guard.records[static_cast<size_t>(guard.nrecords)];
    if (tcgetattr(fd, &rec.modes) != 0)
        return;
    rec.fd = fd;
    // What is written back goes through a description of its own that never blocks, so
    // that a terminal that does not read holds an exit up for a bounded time only.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    rec.write_fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (rec.write_fd < 0)
        rec.write_fd = fd;
    rec.on_len = rec.off_len = 0;
    const size_t on_len = std::strlen(on), off_len = std::strlen(off);
    if (on_len < sizeof rec.on && off_len < sizeof rec.off) {
        std::memcpy(rec.on, on, on_len);
        rec.on_len = static_cast<int>(on_len);
        std::memcpy(rec.off, off, off_len);
        rec.off_len = static_cast<int>(off_len);
    }
    guard.nrecords = guard.nrecords + 1;
}

// Strings too long for the records are cut to them; the terminal descriptions in use
// are far shorter.
void con_guard_screen(int fd, const char* on, int on_len, const char* off, int off_len,
                      int wake_fd)
{
    guard.screen_on_len = std::min(on_len, static_cast<int>(sizeof guard.screen_on));
    std::memcpy(guard.screen_on, on, static_cast<size_t>(guard.screen_on_len));
    const int off_kept = std::min(off_len, static_cast<int>(sizeof guard.screen_off));
    std::memcpy(guard.screen_off, off, static_cast<size_t>(off_kept));
    guard.screen_fd = fd;
    guard.wake_fd = wake_fd;
    guard.screen_off_len = off_kept;
}

void con_unguard_screen()
{
    guard.screen_off_len = 0;
    guard.wake_fd = -1;
}

void con_restore_terminal()
{
    con_stop_screen();
    restore_records();
    const int n = guard.nrecords;
    guard.nrecords = 0;
    for (int i = 0; i < n; ++i) {
        const tty_record& rec = guard.records[static_cast<size_t>(i)];
        if (rec.write_fd != rec.fd)
            close(rec.write_fd);
    }
    con_keyboard_released();
}

void con_set_end_signal_hook(void (*hook)(int sig))
{
    guard.end_signal_hook.store(hook);
    con_install_handlers();
}
