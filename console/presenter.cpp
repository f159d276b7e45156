// The terminal presenter: the only code that draws on the terminal. It shows the cell
// buffer on the controlling terminal through ncurses (standard output and error stay
// free) and sends only what changed. Without a controlling terminal the screen lives in
// the buffer alone. What every exit path puts back is the terminal guard's.
//
// The terminal never holds the program up: ncurses writes each update into a memory
// file, and the presenter passes it on to the terminal through a descriptor of its own
// that does not block, as far as the terminal takes it. While part of an update is still
// waiting, no new one is made; the cell buffer goes on changing, and once the terminal
// has taken the rest, the next update sends the difference between the buffer and what
// the terminal then shows. So at most one update (a whole screen at worst) ever waits.
#include "console/console.h"
#include "console/con_internal.h"
#include "console/glyphs.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <clocale>
#include <cstring>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto PRESENT_INTERVAL = std::chrono::milliseconds(20);
// How long the end of the screen may wait for a terminal that does not read, so that
// what leaves the screen reaches it whole.
constexpr int STOP_DRAIN_MS = 2000;
// How often a small terminal's last line is sent whole again (see draw_hint).
constexpr auto HINT_RESEND_INTERVAL = std::chrono::seconds(1);

// Everything the presenter knows about the screen it shows.
struct presenter_state {
    SCREEN* screen = nullptr;  // ncurses' screen while one is up
    FILE* out = nullptr;       // its streams, on descriptors of their own
    FILE* in = nullptr;
    int mode = CON_MODE_START;  // the video mode shown
    bool utf8 = false;          // the terminal's locale is UTF-8: graphics as Unicode
    bool colour_started = false;
    bool colours16 = false;
    std::array<std::array<short, 16>, 16> pair_of{};  // colour pair of (fg, bg); 0 none yet
    int next_pair = 1;
    std::array<std::array<con_cell, CON_COLS>, CON_ROWS> shown{};  // what the terminal shows
    bool shown_valid = false;  // false: draw every cell at the next showing
    clock_type::time_point last_present{};
    int resize_pipe[2] = {-1, -1};  // written by the resize handler and after a stop
    struct sigaction resize_old {};
    int notice_row = 0;  // the notice field (con_set_notice_field); row 0: none
    int notice_first = 0;
    int notice_last = 0;
    clock_type::time_point hint_resent{};  // when the last line was last sent whole
    int term_fd = -1;     // the terminal, a description of its own that never blocks
    int pending_fd = -1;  // the memory file ncurses writes its updates to
    off_t pending_sent = 0;  // how much of it the terminal has taken
};

presenter_state pr;

void on_resize(int)
{
    const int saved_errno = errno;
    con_term.resized = 1;
    const char byte = 1;
    if (pr.resize_pipe[1] >= 0)
        [[maybe_unused]] ssize_t n = write(pr.resize_pipe[1], &byte, 1);
    errno = saved_errno;
}

// Passes what waits in the memory file on to the terminal, as far as it takes it without
// blocking. True when nothing waits any more. A terminal that has gone (an error other
// than a full buffer) takes nothing again: what waited is dropped.
bool send_pending()
{
    if (pr.pending_fd < 0)
        return true;
    const off_t end = lseek(pr.pending_fd, 0, SEEK_CUR);  // where ncurses writes next
    char chunk[16384];
    while (pr.pending_sent < end) {
        const size_t want =
            static_cast<size_t>(std::min<off_t>(end - pr.pending_sent, sizeof chunk));
        const ssize_t got = pread(pr.pending_fd, chunk, want, pr.pending_sent);
        if (got <= 0)
            break;
        const ssize_t put = write(pr.term_fd, chunk, static_cast<size_t>(got));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (put <= 0)
            break;
        pr.pending_sent += put;
        if (put < got)
            return false;  // the terminal took a part: the rest waits for it
    }
    // All taken (or dropped): the file starts again empty.
    if (ftruncate(pr.pending_fd, 0) == 0)
        lseek(pr.pending_fd, 0, SEEK_SET);
    pr.pending_sent = 0;
    return true;
}

bool output_pending()
{
    return pr.pending_fd >= 0 && lseek(pr.pending_fd, 0, SEEK_CUR) > pr.pending_sent;
}

// The end of the screen: what waits goes to the terminal, waiting for it to read for at
// most STOP_DRAIN_MS in all.
void drain_pending()
{
    const auto deadline = clock_type::now() + std::chrono::milliseconds(STOP_DRAIN_MS);
    while (!send_pending()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left.count() <= 0)
            return;
        pollfd p{pr.term_fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return;
    }
}

// A description of the terminal of its own, whose writes never block (the keyboard's
// and the guard's descriptors keep blocking); -1 when it cannot be had.
int open_term_fd(int tty_fd)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", tty_fd);
    return open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Updates go through the memory file from now on: the descriptor ncurses writes to
// becomes it. Without a memory file or a descriptor of its own for the terminal, ncurses
// keeps writing to the terminal itself.
void divert_output()
{
    pr.pending_sent = 0;
    if (pr.term_fd < 0)
        return;
    std::fflush(pr.out);
    pr.pending_fd = memfd_create("orb-screen", MFD_CLOEXEC);
    if (pr.pending_fd >= 0 && dup3(pr.pending_fd, fileno(pr.out), O_CLOEXEC) < 0) {
        close(pr.pending_fd);
        pr.pending_fd = -1;
    }
}

// Closes what divert_output and open_term_fd opened.
void close_output()
{
    if (pr.pending_fd >= 0)
        close(pr.pending_fd);
    if (pr.term_fd >= 0)
        close(pr.term_fd);
    pr.pending_fd = pr.term_fd = -1;
    pr.pending_sent = 0;
}

// What the terminal's description says, read without touching the terminal.
struct term_facts {
    bool known;   // the terminal's description was found
    bool usable;  // known, with cursor addressing
    int colours;
    char off[256];  // leaves the screen: colours, attributes, cursor, alternate screen
    int off_len;
    char on[128];   // back to the screen: alternate screen, no cursor
    int on_len;
};

term_facts look_up_terminal(int fd)
{
    term_facts facts{};
    TERMINAL* before = cur_term;
    int err = 0;
    if (setupterm(nullptr, fd, &err) != OK)
        return facts;
    TERMINAL* mine = cur_term;
    facts.known = true;
    const char* cup = tigetstr("cup");  // nullptr: absent, -1: not a string capability
    facts.usable = cup != nullptr && cup != reinterpret_cast<const char*>(-1) &&
                   tigetflag("gn") <= 0 && tigetflag("hc") <= 0;
    facts.colours = tigetnum("colors");
    for (const char* name : {"op", "sgr0", "cnorm", "rmcup"})
        facts.off_len += con_cap_copy(name, facts.off + facts.off_len,
                                      static_cast<int>(sizeof facts.off) - facts.off_len);
    for (const char* name : {"smcup", "civis"})
        facts.on_len += con_cap_copy(name, facts.on + facts.on_len,
                                     static_cast<int>(sizeof facts.on) - facts.on_len);
    set_curterm(before);
    del_curterm(mine);
    return facts;
}

void stop_resize_watch()
{
    if (pr.resize_pipe[0] >= 0) {
        sigaction(SIGWINCH, &pr.resize_old, nullptr);
        close(pr.resize_pipe[0]);
        close(pr.resize_pipe[1]);
        pr.resize_pipe[0] = pr.resize_pipe[1] = -1;
    }
    con_term.resized = 0;
}

}  // namespace

const char* con_screen_problem()
{
    const int fd = con_tty_fd();
    if (fd < 0)
        return nullptr;
    const term_facts facts = look_up_terminal(fd);
    if (facts.usable)
        return nullptr;
    static char text[192];
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0')
        std::snprintf(text, sizeof text, "TERM is not set: the screen needs the terminal's type");
    else if (!facts.known)
        std::snprintf(text, sizeof text, "TERM=%.64s: no terminfo entry for this terminal type", term);
    else
        std::snprintf(text, sizeof text,
                      "TERM=%.64s: this terminal cannot move its cursor, so the screen cannot be shown",
                      term);
    return text;
}

namespace {

// Starts the screen on the controlling terminal. False (and nothing changed) when
// there is none, it is unknown or cannot address the cursor, or colour is wanted and
// it has none.
bool start_screen(bool want_colour)
{
    const int fd = con_tty_fd();
    if (fd < 0)
        return false;
    const term_facts facts = look_up_terminal(fd);
    // The character type alone follows the user's locale, so that the terminal gets the
    // graphics characters in its own encoding; numbers keep the C locale's form.
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    pr.utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    if (!facts.usable || (want_colour && facts.colours < 8))
        return false;
    con_guard_tty(fd, "", "");
    con_keyboard_arm();
    // Resizes are caught before the screen starts, so that ncurses keeps out of it.
    if (pipe2(pr.resize_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction act {};
        act.sa_handler = on_resize;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &act, &pr.resize_old);
    }
    // The guard writes what leaves the screen through the same descriptor that never
    // blocks, waiting a bounded time for a terminal that does not read.
    pr.term_fd = open_term_fd(fd);
    con_guard_screen(pr.term_fd >= 0 ? pr.term_fd : fd, facts.on, facts.on_len, facts.off,
                     facts.off_len, pr.resize_pipe[1]);
    const int out_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int in_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    pr.out = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
    pr.in = in_fd >= 0 ? fdopen(in_fd, "r") : nullptr;
    use_tioctl(TRUE);  // the terminal's own size wins over LINES and COLUMNS
    if (pr.out != nullptr && pr.in != nullptr)
        pr.screen = newterm(nullptr, pr.out, pr.in);
    if (pr.screen == nullptr) {
        con_unguard_screen();
        close_output();
        stop_resize_watch();
        if (pr.out != nullptr)
            fclose(pr.out);
        else if (out_fd >= 0)
            close(out_fd);
        if (pr.in != nullptr)
            fclose(pr.in);
        else if (in_fd >= 0)
            close(in_fd);
        pr.out = pr.in = nullptr;
        return false;
    }
    divert_output();
    noecho();
    nonl();
    typeahead(-1);  // draw every update whole, even while keys arrive
    curs_set(0);
    leaveok(stdscr, TRUE);
    pr.colour_started = false;
    pr.shown_valid = false;
    return true;
}

void start_colour()
{
    if (pr.colour_started)
        return;
    start_color();
    pr.colour_started = true;
    pr.colours16 = COLORS >= 16;
    for (auto& row : pr.pair_of)
        row.fill(0);
    pr.next_pair = 1;
}

// PC colours 0-7 as curses colours: PC 1 is blue and 4 red, curses the other way round.
constexpr std::array<short, 8> PC_TO_CURSES = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,
                                               COLOR_CYAN,  COLOR_RED,     COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};

// Pairs are made as colours are first used; a terminal with few pairs that runs out
// shows the rest in its default colours.
short pair_for(short fg, short bg)
{
    short& pair = pr.pair_of[static_cast<size_t>(fg)][static_cast<size_t>(bg)];
    if (pair == 0 && pr.next_pair < COLOR_PAIRS && pr.next_pair <= 0x7FFF) {
        if (init_pair(static_cast<short>(pr.next_pair), fg, bg) == OK)
            pair = static_cast<short>(pr.next_pair++);
    }
    return pair;
}

// Monochrome: a cell with a background shows in reverse video and bright text in bold.
// Colour: sixteen colours where the terminal has them, else bright text in bold and the
// bright backgrounds 8-15 as their dark forms 0-7. A cell's own attributes (bold,
// underline) come on top in either mode.
chtype cell_attributes(const con_cell& cell)
{
    const chtype own = ((cell.attr & CON_ATTR_BOLD) != 0 ? A_BOLD : A_NORMAL) |
                       ((cell.attr & CON_ATTR_UNDERLINE) != 0 ? A_UNDERLINE : A_NORMAL);
    if (pr.mode != CON_MODE_COLOUR || !pr.colour_started)
        return (cell.bg != 0 ? A_REVERSE : A_NORMAL) | (cell.fg >= 8 ? A_BOLD : A_NORMAL) | own;
    const short fg = PC_TO_CURSES[cell.fg & 7];
    const short bg = PC_TO_CURSES[cell.bg & 7];
    if (pr.colours16)
        return COLOR_PAIR(pair_for(static_cast<short>(fg + (cell.fg & 8)),
                                   static_cast<short>(bg + (cell.bg & 8)))) | own;
    return COLOR_PAIR(pair_for(fg, bg)) | (cell.fg >= 8 ? A_BOLD : A_NORMAL) | own;
}

// The screen shows printable ASCII and the PC's graphics characters (as ASCII stand-ins
// on a terminal that is not UTF-8); the control characters show as a blank, every other
// byte from 0x80 on as '?'.
chtype glyph(unsigned char ch)
{
    if (ch >= 0x20 && ch < 0x7F)
        return ch;
    if (ch < 0x20 || ch == 0x7F)
        return ' ';
    const char stand_in = con_glyph_ascii(ch);
    return stand_in != 0 ? static_cast<chtype>(stand_in) : '?';
}

// Puts one cell on the screen at (r, c): a graphics character in its Unicode form on a
// UTF-8 terminal, any other through glyph().
void put_cell(int r, int c, const con_cell& cell)
{
    const chtype attrs = cell_attributes(cell);
    const wchar_t wide = pr.utf8 ? con_glyph_unicode(cell.ch) : 0;
    if (wide != 0) {
        const wchar_t text[2] = {wide, L'\0'};
        cchar_t cc{};
        if (setcchar(&cc, text, attrs & ~A_COLOR, static_cast<short>(PAIR_NUMBER(attrs)),
                     nullptr) == OK) {
            mvadd_wch(r, c, &cc);
            return;
        }
    }
    mvaddch(r, c, glyph(cell.ch) | attrs);
}

void handle_resize()
{
    con_term.resized = 0;
    char drain[64];
    while (read(pr.resize_pipe[0], drain, sizeof drain) > 0) {
    }
    winsize size{};
    if (ioctl(con_tty_fd(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    erase();
    clearok(curscr, TRUE);
    pr.shown_valid = false;
}

// A terminal smaller than the screen shows what fits, and on its last line the hint
// and, at the right end, what the notice field holds (its cells as they are, without
// the blanks on either side; cut to the line's width). The hint takes what is left: its
// long form, else its short one, else as much of the short one as fits.
void draw_hint()
{
    int first = pr.notice_first;
    int last = pr.notice_last;
    if (pr.notice_row > 0) {
        while (first <= last && con_cell_at(pr.notice_row, first).ch == ' ')
            ++first;
        while (last >= first && con_cell_at(pr.notice_row, last).ch == ' ')
            --last;
    }
    const int notice = pr.notice_row > 0 && first <= last ? std::min(last - first + 1, COLS) : 0;
    const int room = notice > 0 ? COLS - notice - 1 : COLS;
    char hint[96];
    std::snprintf(hint, sizeof hint,
                  "Terminal %dx%d is too small: the screen needs 80x25", COLS, LINES);
    if (static_cast<int>(std::strlen(hint)) > room)
        std::snprintf(hint, sizeof hint, "Too small: needs 80x25");
    move(LINES - 1, 0);
    clrtoeol();
    if (room > 0) {
        attrset(A_REVERSE);
        addnstr(hint, room);
        attrset(A_NORMAL);
    }
    for (int i = 0; i < notice; ++i)
        put_cell(LINES - 1, COLS - notice + i, con_cell_at(pr.notice_row, first + i));
    // Only changed cells are sent, and the hint seldom changes: what wrote over it
    // behind the presenter's back (another program's output, which lands at the cursor,
    // and the cursor is left on this line, the last one drawn) would stay for good. So
    // the line is sent whole again, at most once a second, at a showing.
    const clock_type::time_point now = clock_type::now();
    if (now - pr.hint_resent >= HINT_RESEND_INTERVAL) {
        wredrawln(stdscr, LINES - 1, 1);
        pr.hint_resent = now;
    }
    // Cells no buffer cell equals, so that the row is drawn again once it fits.
    if (LINES - 1 < CON_ROWS)
        pr.shown[static_cast<size_t>(LINES - 1)].fill({0, 0xFF, 0xFF, 0xFF});
}

}  // namespace

int con_cap_copy(const char* name, char* to, int size)
{
    const char* s = tigetstr(name);
    if (size <= 0)
        return 0;
    to[0] = '\0';
    if (s == nullptr || s == reinterpret_cast<const char*>(-1))
        return 0;
    int n = 0;
    for (const char* p = s; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end != nullptr) {
                p = end;
                continue;
            }
        }
        if (n + 1 >= size) {
            to[0] = '\0';
            return 0;  // too long to be sound: use none of it
        }
        to[n++] = *p;
    }
    to[n] = '\0';
    return n;
}

int con_resize_fd()
{
    return pr.screen != nullptr ? pr.resize_pipe[0] : -1;
}

void con_stop_screen()
{
    if (pr.screen == nullptr)
        return;
    endwin();
    delscreen(pr.screen);
    pr.screen = nullptr;
    std::fflush(pr.out);
    drain_pending();
    con_unguard_screen();
    fclose(pr.out);
    fclose(pr.in);
    pr.out = pr.in = nullptr;
    close_output();
    pr.mode = CON_MODE_START;
    pr.shown_valid = false;
    stop_resize_watch();
}

// Without a controlling terminal colour is refused and monochrome is set on the buffer
// alone. Setting mode 3 or 7 gives a fresh 80x25 screen: blank, whole-screen window,
// colours 7 on 0.
int con_set_video_mode(int mode)
{
    if (mode == CON_MODE_START) {
        con_restore_terminal();
        return 1;
    }
    if (mode == CON_MODE_COLOUR) {
        const char* no_colour = std::getenv("NO_COLOR");
        if (no_colour != nullptr && no_colour[0] != '\0')
            return 0;
        if (pr.screen == nullptr && !start_screen(true))
            return 0;
        if (!has_colors())
            return 0;
        start_colour();
    } else if (mode == CON_MODE_MONO) {
        if (pr.screen == nullptr)
            start_screen(false);
    } else {
        return 0;
    }
    pr.mode = mode;
    pr.shown_valid = false;
    con_reset_buffer();
    con_present();
    return 1;
}

void con_present()
{
    con_pay_owed();
    if (pr.screen == nullptr) {
        // Nothing to show on, but the 20 ms step of con_present_if_due still holds, so
        // that drawing kept back is done no more often headless than on a terminal.
        pr.last_present = clock_type::now();
        con_term.changed = false;
        return;
    }
    // While the terminal has not taken the last update whole, no new one is made: the
    // buffer's changes wait, and then go out as one difference.
    if (!send_pending()) {
        pr.last_present = clock_type::now();
        return;
    }
    if (con_term.resized)
        handle_resize();
    if (!con_term.changed && pr.shown_valid)
        return;
    // A small terminal keeps its last line for the hint: the screen's rows go above it.
    const bool small = LINES < CON_ROWS || COLS < CON_COLS;
    const int rows = small ? std::min(LINES - 1, CON_ROWS) : CON_ROWS;
    const int cols = COLS < CON_COLS ? COLS : CON_COLS;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const con_cell cell = con_cell_at(r + 1, c + 1);
            con_cell& was = pr.shown[static_cast<size_t>(r)][static_cast<size_t>(c)];
            if (pr.shown_valid && was.ch == cell.ch && was.fg == cell.fg && was.bg == cell.bg &&
                was.attr == cell.attr)
                continue;
            put_cell(r, c, cell);
            was = cell;
        }
    }
    if (small && LINES > 0 && COLS > 0)
        draw_hint();
    refresh();
    std::fflush(pr.out);
    send_pending();
    pr.last_present = clock_type::now();
    con_term.changed = false;
    pr.shown_valid = true;
}

void con_set_notice_field(int row, int first, int last)
{
    first = std::max(first, 1);
    last = std::min(last, CON_COLS);
    if (row < 1 || row > CON_ROWS || first > last)
        row = 0;
    pr.notice_row = row;
    pr.notice_first = first;
    pr.notice_last = last;
    pr.shown_valid = false;
}

int con_output_wait_fd()
{
    return pr.screen != nullptr && output_pending() ? pr.term_fd : -1;
}

void con_present_if_due(std::chrono::steady_clock::time_point now)
{
    if (now - pr.last_present < PRESENT_INTERVAL)
        return;
    con_pay_owed();
    if (con_term.changed || con_term.resized || output_pending())
        con_present();
}
