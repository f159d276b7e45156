// The keyboard. Keys come from standard input: on a terminal in raw-ish mode (no echo,
// no line buffering, signal keys kept), its bytes decoded by the key decoder with the
// terminal's key sequences from its terminfo entry; from anything else each byte one key,
// read a queueful at a time. Works without the screen (the capture program never shows one).
#include "console/console.h"
#include "console/con_internal.h"
#include "console/key_decoder.h"

#include <curses.h>
#include <term.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// The keyboard is looked at no more often than this by con_key_waiting.
constexpr auto LOOK_INTERVAL = std::chrono::milliseconds(1);
// con_key_waiting reads the clock only on every CLOCK_EVERY-th call: the receive loops
// ask after every byte, and even a clock read costs more than a byte's whole work. A
// loop that takes bytes as fast as memory gives them still reads the clock every few
// microseconds; one that has nothing sleeps in con_wait, after which the next call
// looks at once.
constexpr int CLOCK_EVERY = 64;
constexpr int MAX_EXTRA_FDS = 8;

struct key_cap {
    char name[6];      // terminfo capability (the table holds its texts: nothing to relocate)
    int scan_code;     // PC scan code, or KEY_NO_SCAN_CODE
};

// The keys without a character code and their PC scan codes. PgDn's scan code 81 would
// read as 'Q', the quit key, so PgDn gives 0 alone.
constexpr std::array<key_cap, 20> KEY_CAPS = {{
    {"kcuu1", 72}, {"kcud1", 80}, {"kcub1", 75}, {"kcuf1", 77}, {"khome", 71},
    {"kend", 79},  {"kpp", 73},   {"knp", KEY_NO_SCAN_CODE},    {"kich1", 82},
    {"kdch1", 83}, {"kf1", 59},   {"kf2", 60},  {"kf3", 61},    {"kf4", 62},
    {"kf5", 63},   {"kf6", 64},   {"kf7", 65},  {"kf8", 66},    {"kf9", 67},
    {"kf10", 68},
}};
static_assert(KEY_CAPS.size() <= key_table{}.seqs.size());

struct keyboard_state {
    bool started = false;  // input examined
    bool tty = false;      // standard input is a terminal
    bool armed = false;    // the terminal's modes are set for us
    bool ended = false;    // standard input has ended: no key will ever come
    key_table table{};     // the terminal's key sequences
    char keypad_on[32] = {};
    char keypad_off[32] = {};
    // Decoded keys (codes 0-255), oldest first. Room for a block of piped input at a
    // time (a playback stepped by blanks reads them a block per read and shows what it
    // stepped to when the block is used up); on a terminal no one types that far ahead.
    std::array<int, 4096> keys{};
    int key_head = 0, key_count = 0;
    key_decoder decoder{};  // the start of a key sequence not yet complete
    key_clock::time_point last_look{};
    int calls_to_clock = 0;  // con_key_waiting calls left before it reads the clock
};

keyboard_state kb;
constexpr int KBD_FD = 0;

// Reads the key sequences and keypad strings of the terminal on standard input. Only
// sequences that start with Escape are taken: a terminal whose key sends a plain
// control character (Backspace as ^H) keeps that character. The keypad mode is used
// only when the terminal can also undo it.
void load_key_caps()
{
    TERMINAL* before = cur_term;
    int err = 0;
    if (setupterm(nullptr, KBD_FD, &err) != OK)
        return;
    TERMINAL* mine = cur_term;
    for (const key_cap& cap : KEY_CAPS) {
        key_seq& seq = kb.table.seqs[static_cast<size_t>(kb.table.count)];
        seq.len = con_cap_copy(cap.name, seq.bytes, sizeof seq.bytes);
        seq.scan_code = cap.scan_code;
        if (seq.len > 1 && seq.bytes[0] == '\033')
            ++kb.table.count;
    }
    if (con_cap_copy("smkx", kb.keypad_on, sizeof kb.keypad_on) == 0 ||
        con_cap_copy("rmkx", kb.keypad_off, sizeof kb.keypad_off) == 0)
        kb.keypad_on[0] = kb.keypad_off[0] = '\0';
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

// Feeds the terminal's bytes (none: only the clock moved on) to the decoder and queues
// the keys it gives, as many as the queue has room for.
void decode(std::span<const unsigned char> bytes, key_clock::time_point now)
{
    std::array<int, std::tuple_size_v<decltype(kb.keys)>> got{};
    const size_t room = kb.keys.size() - static_cast<size_t>(kb.key_count);
    const int n = key_decode(kb.decoder, kb.table, bytes, now, std::span<int>(got.data(), room));
    for (int i = 0; i < n; ++i)
        push_key(got[static_cast<size_t>(i)]);
}

// Bytes held by the decoder may have become keys by now (a lone Escape timed out).
void decode_pending(key_clock::time_point now)
{
    if (kb.decoder.npend > 0)
        decode({}, now);
}

// Takes what standard input holds now (poll() found it ready): a terminal's bytes in
// one read, as many as the decoder has room for; any other input as many bytes as the
// key queue has room for, each byte one key.
void take_input(key_clock::time_point now)
{
    if (kb.tty) {
        std::array<unsigned char, KEY_PENDING_MAX> buf{};
        const int room = key_room(kb.decoder);
        if (room <= 0)
            return;
        ssize_t n = read(KBD_FD, buf.data(), static_cast<size_t>(room));
        if (n > 0)
            decode(std::span<const unsigned char>(buf.data(), static_cast<size_t>(n)), now);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            kb.ended = true;  // hung up
        return;
    }
    // As many bytes as the queue has room for: later looks are answered from the queue,
    // so keys piped in by the thousand (a playback stepped by blanks) cost one read per
    // queueful, not a poll and a read each. Nothing else reads standard input.
    std::array<unsigned char, std::tuple_size_v<decltype(kb.keys)>> buf{};
    const size_t room = kb.keys.size() - static_cast<size_t>(kb.key_count);
    if (room == 0)
        return;
    ssize_t n = read(KBD_FD, buf.data(), room);
    if (n > 0)
        for (ssize_t i = 0; i < n; ++i)
            push_key(buf[static_cast<size_t>(i)]);
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        kb.ended = true;
}

// Waits in poll() for up to timeout_ms on the keyboard, the resize pipe and the extra
// descriptors (no longer than until the decoder's held bytes count as complete), then
// takes and decodes what the keyboard has.
void wait_input(std::span<const int> extra_fds, int timeout_ms)
{
    std::array<pollfd, MAX_EXTRA_FDS + 3> fds{};
    int n = 0;
    const bool want_keys = !kb.ended && queue_has_room(2);
    if (want_keys)
        fds[n++] = {KBD_FD, POLLIN, 0};
    const int resize_fd = con_resize_fd();
    if (resize_fd >= 0)
        fds[n++] = {resize_fd, POLLIN, 0};
    // Part of a screen update waits for the terminal: room there ends the wait too.
    const int output_fd = con_output_wait_fd();
    if (output_fd >= 0)
        fds[n++] = {output_fd, POLLOUT, 0};
    for (int fd : extra_fds) {
        if (n == static_cast<int>(fds.size()))
            break;
        fds[n++] = {fd, POLLIN, 0};
    }
    if (kb.decoder.npend > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        key_deadline(kb.decoder) - key_clock::now()).count() + 1;
        if (left < 1)
            left = 0;
        if (timeout_ms < 0 || left < timeout_ms)
            timeout_ms = static_cast<int>(left);
    }
    int ready = poll(fds.data(), static_cast<nfds_t>(n), timeout_ms);
    const auto now = key_clock::now();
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
    const auto now = key_clock::now();
    con_present_if_due(now);
    if (kb.key_count > 0)
        return 1;
    if (!kb.armed)
        arm_keyboard();
    if (kb.ended && kb.decoder.npend == 0)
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
    if (kb.key_count > 0 || kb.decoder.npend > 0)
        return 0;
    if (!kb.ended) {
        kb.calls_to_clock = 0;  // a look now, unless one was taken this millisecond
        con_key_waiting();
    }
    return kb.ended && kb.key_count == 0 && kb.decoder.npend == 0 ? 1 : 0;
}

int con_read_key()
{
    for (;;) {
        if (kb.key_count > 0)
            return pop_key();
        if (!kb.armed)
            arm_keyboard();
        if (kb.ended && kb.decoder.npend == 0)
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
    if (kb.ended && kb.decoder.npend == 0 && extra_fds.empty() && timeout_ms < 0)
        return 0;
    wait_input(extra_fds, timeout_ms);
    return kb.key_count > 0 ? 1 : 0;
}
