// The keyboard and the console character output. Keys come from standard input: on a
// terminal in raw-ish mode (no echo, no line buffering, signal keys kept), with the
// terminal's key sequences decoded through its terminfo entry into the PC's 0-then-scan-
// code pairs; from anything else byte by byte, each byte one key. Works without the
// screen (the capture program never shows one).
#include "console/console.h"
#include "console/con_internal.h"

#include <curses.h>
#include <term.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using clock_type = std::chrono::steady_clock;

// How long an Escape waits for the rest of a key sequence before it counts as the
// Escape key alone. Terminals send a sequence in one write, so this only needs to cover
// a slow link (a remote login); a person does not notice it.
constexpr auto ESC_DELAY = std::chrono::milliseconds(50);
// The keyboard is looked at no more often than this by con_key_waiting.
constexpr auto LOOK_INTERVAL = std::chrono::milliseconds(1);
// con_key_waiting reads the clock only on every CLOCK_EVERY-th call: the receive loops
// ask after every byte, and even a clock read costs more than a byte's whole work. A
// loop that takes bytes as fast as memory gives them still reads the clock every few
// microseconds; one that has nothing sleeps in con_wait, after which the next call
// looks at once.
constexpr int CLOCK_EVERY = 64;
// A key that has only the 0 and no scan code (PgDn).
constexpr int NO_SCAN_CODE = -1;
constexpr int MAX_EXTRA_FDS = 8;

struct key_cap {
    const char* name;  // terminfo capability
    int scan_code;     // PC scan code, or NO_SCAN_CODE
};

// The keys without a character code and their PC scan codes. PgDn's scan code 81 would
// read as 'Q', the quit key, so PgDn gives 0 alone.
constexpr std::array<key_cap, 19> KEY_CAPS = {{
    {"kcuu1", 72}, {"kcud1", 80}, {"kcub1", 75}, {"kcuf1", 77}, {"khome", 71},
    {"kend", 79},  {"kpp", 73},   {"knp", NO_SCAN_CODE},        {"kich1", 82},
    {"kdch1", 83}, {"kf1", 59},   {"kf2", 60},  {"kf3", 61},    {"kf4", 62},
    {"kf5", 63},   {"kf6", 64},   {"kf7", 65},  {"kf8", 66},    {"kf9", 67},
}};
constexpr key_cap KEY_F10 = {"kf10", 68};

struct key_seq {
    char bytes[16];
    int len;
    int scan_code;
};

struct keyboard_state {
    bool started = false;  // input examined
    bool tty = false;      // standard input is a terminal
    bool armed = false;    // the terminal's modes are set for us
    bool ended = false;    // standard input has ended: no key will ever come
    std::array<key_seq, KEY_CAPS.size() + 1> seqs{};
    int nseqs = 0;
    char keypad_on[32] = {};
    char keypad_off[32] = {};
    // Decoded keys (codes 0-255), oldest first.
    std::array<int, 64> keys{};
    int key_head = 0, key_count = 0;
    // Bytes of the terminal not yet decoded (the start of a key sequence).
    unsigned char pend[32] = {};
    int npend = 0;
    clock_type::time_point pend_since{};
    clock_type::time_point last_look{};
    int calls_to_clock = 0;  // con_key_waiting calls left before it reads the clock
};

keyboard_state kb;
constexpr int KBD_FD = 0;

bool valid_cap(const char* s)
{
    return s != nullptr && s != reinterpret_cast<const char*>(-1);
}

// Copies a terminfo string without its padding specifications ("$<5>").
int copy_cap(char* to, int size, const char* from)
{
    int n = 0;
    for (const char* p = from; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end != nullptr) {
                p = end;
                continue;
            }
        }
        if (n + 1 >= size)
            return 0;  // too long to be sound: use none of it
        to[n++] = *p;
    }
    to[n] = '\0';
    return n;
}

// Reads the key sequences and keypad strings of the terminal on standard input. Only
// sequences that start with Escape are taken: a terminal whose key sends a plain
// control character (Backspace as ^H) keeps that character.
void load_key_caps()
{
    TERMINAL* before = cur_term;
    int err = 0;
    if (setupterm(nullptr, KBD_FD, &err) != OK)
        return;
    TERMINAL* mine = cur_term;
    auto add = [](const key_cap& cap) {
        const char* s = tigetstr(cap.name);
        if (!valid_cap(s) || s[0] != '\033' || s[1] == '\0')
            return;
        key_seq& seq = kb.seqs[kb.nseqs];
        seq.len = copy_cap(seq.bytes, sizeof seq.bytes, s);
        seq.scan_code = cap.scan_code;
        if (seq.len > 1)
            ++kb.nseqs;
    };
    for (const key_cap& cap : KEY_CAPS)
        add(cap);
    add(KEY_F10);
    const char* on = tigetstr("smkx");
    const char* off = tigetstr("rmkx");
    if (valid_cap(on) && valid_cap(off)) {
        copy_cap(kb.keypad_on, sizeof kb.keypad_on, on);
        copy_cap(kb.keypad_off, sizeof kb.keypad_off, off);
    }
    set_curterm(before);
    del_curterm(mine);
}

void start_keyboard()
{
    kb.started = true;
    if (fcntl(KBD_FD, F_GETFD) < 0) {
        kb.ended = true;
        return;
    }
    kb.tty = isatty(KBD_FD) != 0;
    if (kb.tty)
        load_key_caps();
}

// Puts the terminal on standard input into raw-ish mode: no echo, no line editing, CR
// not turned into LF (Enter gives 13 as on the PC), no XON/XOFF, Ctrl-C still raises
// SIGINT; the suspend key is off (the programs own the terminal during a pass and a
// stopped program would leave it in this mode).
void arm_keyboard()
{
    if (!kb.started)
        start_keyboard();
    if (!kb.tty || kb.armed || kb.ended)
        return;
    termios modes{};
    if (tcgetattr(KBD_FD, &modes) != 0)
        return;
    con_guard_tty(KBD_FD, kb.keypad_on, kb.keypad_off);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    modes.c_lflag |= ISIG;
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
#ifdef VSUSP
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
#endif
    tcsetattr(KBD_FD, TCSANOW, &modes);
    con_write_all(KBD_FD, kb.keypad_on, std::strlen(kb.keypad_on));
    kb.armed = true;
}

bool queue_has_room(int n)
{
    return kb.key_count + n <= static_cast<int>(kb.keys.size());
}

void push_key(int code)
{
    kb.keys[(kb.key_head + kb.key_count) % kb.keys.size()] = code;
    ++kb.key_count;
}

int pop_key()
{
    int code = kb.keys[kb.key_head];
    kb.key_head = (kb.key_head + 1) % static_cast<int>(kb.keys.size());
    --kb.key_count;
    return code;
}

void drop_pending(int n)
{
    std::memmove(kb.pend, kb.pend + n, static_cast<size_t>(kb.npend - n));
    kb.npend -= n;
}

// Turns the pending terminal bytes into keys. A sequence that may still grow into a
// known key waits for its rest until ESC_DELAY has passed. An unknown control sequence
// (Escape, '[' or 'O', parameters, a final byte) is dropped whole, so that keys the PC
// did not have never arrive as a burst of command letters.
void decode_pending(clock_type::time_point now)
{
    const bool timed_out = now - kb.pend_since >= ESC_DELAY;
    while (kb.npend > 0 && queue_has_room(2)) {
        if (kb.pend[0] != 0x1B) {
            push_key(kb.pend[0]);
            drop_pending(1);
            continue;
        }
        bool may_grow = false;
        const key_seq* match = nullptr;
        for (int i = 0; i < kb.nseqs; ++i) {
            const key_seq& seq = kb.seqs[i];
            const int n = seq.len < kb.npend ? seq.len : kb.npend;
            if (std::memcmp(seq.bytes, kb.pend, static_cast<size_t>(n)) != 0)
                continue;
            if (seq.len <= kb.npend)
                match = &seq;
            else
                may_grow = true;
        }
        if (match != nullptr) {
            push_key(0);
            if (match->scan_code != NO_SCAN_CODE)
                push_key(match->scan_code);
            drop_pending(match->len);
            continue;
        }
        if (kb.npend == 1) {
            if (!timed_out)
                return;
            push_key(0x1B);
            drop_pending(1);
            continue;
        }
        if (kb.pend[1] == '[' || kb.pend[1] == 'O') {
            int i = 2;
            while (i < kb.npend && kb.pend[i] >= 0x20 && kb.pend[i] <= 0x3F)
                ++i;
            if (i < kb.npend && kb.pend[i] >= 0x40 && kb.pend[i] <= 0x7E) {
                drop_pending(i + 1);
                continue;
            }
            if ((may_grow || i == kb.npend) && !timed_out)
                return;
            drop_pending(i < kb.npend ? i : kb.npend);
            continue;
        }
        if (may_grow && !timed_out)
            return;
        push_key(0x1B);
        drop_pending(1);
    }
}

// Takes what standard input holds now (readable said poll() found it ready): a
// terminal's bytes in one read, any other input one byte, which is one key.
void take_input(clock_type::time_point now)
{
    if (kb.tty) {
        const int room = static_cast<int>(sizeof kb.pend) - kb.npend;
        if (room <= 0)
            return;
        ssize_t n = read(KBD_FD, kb.pend + kb.npend, static_cast<size_t>(room));
        if (n > 0) {
            kb.npend += static_cast<int>(n);
            kb.pend_since = now;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            kb.ended = true;  // hung up
        }
        return;
    }
    unsigned char byte = 0;
    ssize_t n = read(KBD_FD, &byte, 1);
    if (n == 1)
        push_key(byte);
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        kb.ended = true;
}

// Waits in poll() for up to timeout_ms on the keyboard, the resize pipe and the extra
// descriptors, then takes and decodes what the keyboard has.
void wait_input(std::span<const int> extra_fds, int timeout_ms)
{
    std::array<pollfd, MAX_EXTRA_FDS + 2> fds{};
    int n = 0;
    const bool want_keys = !kb.ended && queue_has_room(2);
    if (want_keys)
        fds[n++] = {KBD_FD, POLLIN, 0};
    const int resize_fd = con_resize_fd();
    if (resize_fd >= 0)
        fds[n++] = {resize_fd, POLLIN, 0};
    for (int fd : extra_fds) {
        if (n == static_cast<int>(fds.size()))
            break;
        fds[n++] = {fd, POLLIN, 0};
    }
    if (kb.npend > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        kb.pend_since + ESC_DELAY - clock_type::now()).count() + 1;
        if (left < 1)
            left = 0;
        if (timeout_ms < 0 || left < timeout_ms)
            timeout_ms = static_cast<int>(left);
    }
    int ready = poll(fds.data(), static_cast<nfds_t>(n), timeout_ms);
    const auto now = clock_type::now();
    kb.last_look = now;
    kb.calls_to_clock = 0;
    if (ready > 0 && want_keys) {
        if (fds[0].revents & POLLNVAL)
            kb.ended = true;
        else if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            take_input(now);
    }
    decode_pending(now);
}

}  // namespace

void con_keyboard_arm()
{
    if (!kb.armed)
        arm_keyboard();
}

void con_keyboard_released()
{
    kb.armed = false;
}

int con_key_waiting()
{
    if (kb.key_count > 0)
        return 1;
    if (--kb.calls_to_clock > 0)
        return 0;
    kb.calls_to_clock = CLOCK_EVERY;
    const auto now = clock_type::now();
    con_present_if_due(now);
    if (kb.key_count > 0)
        return 1;
    if (!kb.armed)
        arm_keyboard();
    if (kb.ended && kb.npend == 0)
        return 0;
    if (now - kb.last_look < LOOK_INTERVAL)
        return 0;
    kb.last_look = now;
    if (!kb.ended && queue_has_room(2)) {
        pollfd fd = {KBD_FD, POLLIN, 0};
        if (poll(&fd, 1, 0) > 0) {
            if (fd.revents & POLLNVAL)
                kb.ended = true;
            else
                take_input(now);
        }
    }
    decode_pending(now);
    return kb.key_count > 0 ? 1 : 0;
}

int con_keys_ended()
{
    if (kb.key_count > 0 || kb.npend > 0)
        return 0;
    if (!kb.ended) {
        kb.calls_to_clock = 0;  // a look now, unless one was taken this millisecond
        con_key_waiting();
    }
    return kb.ended && kb.key_count == 0 && kb.npend == 0 ? 1 : 0;
}

int con_read_key()
{
    for (;;) {
        if (kb.key_count > 0)
            return pop_key();
        if (!kb.armed)
            arm_keyboard();
        if (kb.ended && kb.npend == 0)
            return ' ';
        con_present();
        wait_input({}, -1);
    }
}

int con_wait(std::span<const int> extra_fds, int timeout_ms)
{
    con_present();
    if (kb.key_count > 0)
        return 1;
    if (!kb.armed)
        arm_keyboard();
    // With the keyboard at its end and nothing else to wait for, a wait without a time
    // limit would never end: it ends at once, as a wait for a key does.
    if (kb.ended && kb.npend == 0 && extra_fds.empty() && timeout_ms < 0)
        return 0;
    wait_input(extra_fds, timeout_ms);
    return kb.key_count > 0 ? 1 : 0;
}

// The byte goes to the controlling terminal, else to standard output, in one write and
// unchanged by us; the terminal's own output settings (as the user has them) apply.
void con_put_char(unsigned char byte)
{
    con_put_chars(std::span<const unsigned char>(&byte, 1));
}

void con_put_chars(std::span<const unsigned char> bytes)
{
    std::fflush(stdout);  // what the program printed before comes first
    int fd = con_tty_fd();
    if (fd < 0)
        fd = STDOUT_FILENO;
    con_write_all(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
