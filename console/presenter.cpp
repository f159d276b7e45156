// The terminal presenter: the only code that draws on the terminal. It shows the cell
// buffer on the controlling terminal through ncurses (standard output and error stay
// free), sends only what changed, and puts the terminal back as it was found on every
// way out: normal exit, the exit signals and faults. Without a controlling terminal the
// screen lives in the buffer alone.
#include "console/console.h"
#include "console/con_internal.h"

#include <curses.h>
#include <term.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

volatile sig_atomic_t con_resized = 0;

void con_write_all(int fd, const char* bytes, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, bytes, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        len -= static_cast<size_t>(n);
    }
}

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto PRESENT_INTERVAL = std::chrono::milliseconds(20);

// ---- What every exit path puts back. Filled on the main thread before the terminal is
// changed; read by the signal handlers, which only write() and tcsetattr().

struct tty_record {
    int fd;
    termios modes;  // as found
    char on[32];    // what the console sent to it (keypad mode)
    int on_len;
    char off[32];   // what undoes that
    int off_len;
};

std::array<tty_record, 2> records{};
volatile sig_atomic_t nrecords = 0;
char screen_off[256];  // leaves the screen: colours, cursor, alternate screen
volatile sig_atomic_t screen_off_len = 0;
char screen_on[128];   // back to the screen after a stop: alternate screen, no cursor
int screen_on_len = 0;
int screen_off_fd = -1;
bool handlers_installed = false;
int resize_pipe[2] = {-1, -1};  // written by the resize and stop handlers

void wake_resize()
{
    const char byte = 1;
    if (resize_pipe[1] >= 0)
        [[maybe_unused]] ssize_t n = write(resize_pipe[1], &byte, 1);
}

constexpr std::array<int, 10> EXIT_SIGNALS = {SIGTERM, SIGHUP,  SIGINT, SIGQUIT, SIGSEGV,
                                             SIGBUS,  SIGFPE, SIGILL, SIGABRT, SIGTSTP};

// Async-signal-safe: each recorded terminal gets what undoes the console's strings and
// its modes as found, the latest record first so that the modes found first (before any
// change) are the ones left.
void restore_records()
{
    for (int i = nrecords - 1; i >= 0; --i) {
        const tty_record& rec = records[static_cast<size_t>(i)];
        con_write_all(rec.fd, rec.off, static_cast<size_t>(rec.off_len));
        tcsetattr(rec.fd, TCSANOW, &rec.modes);
    }
}

// Async-signal-safe: the screen first, then the modes.
void restore_from_handler()
{
    if (screen_off_len > 0)
        con_write_all(screen_off_fd, screen_off, static_cast<size_t>(screen_off_len));
    restore_records();
}

void on_exit_signal(int sig);
struct sigaction exit_action {};

// A stop (kill -TSTP; the suspend key is off) leaves the terminal as found while the
// program is stopped; on continuing the program's modes come back and the whole screen
// is drawn again.
void on_stop_signal(int sig)
{
    std::array<termios, 2> program{};
    const int n = nrecords;
    for (int i = 0; i < n; ++i)
        tcgetattr(records[static_cast<size_t>(i)].fd, &program[static_cast<size_t>(i)]);
    const bool screen_up = screen_off_len > 0;
    restore_from_handler();
    signal(sig, SIG_DFL);
    sigset_t stop{};
    sigemptyset(&stop);
    sigaddset(&stop, sig);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(sig);  // stopped here until SIGCONT
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    sigaction(sig, &exit_action, nullptr);
    for (int i = 0; i < n; ++i) {
        const tty_record& rec = records[static_cast<size_t>(i)];
        tcsetattr(rec.fd, TCSANOW, &program[static_cast<size_t>(i)]);
        con_write_all(rec.fd, rec.on, static_cast<size_t>(rec.on_len));
    }
    if (screen_up) {
        con_write_all(screen_off_fd, screen_on, static_cast<size_t>(screen_on_len));
        con_resized = 1;
        wake_resize();
    }
}

// Puts the terminal back, then lets the signal do what it does by default.
void on_exit_signal(int sig)
{
    const int saved_errno = errno;
    if (sig == SIGTSTP) {
        on_stop_signal(sig);
        errno = saved_errno;
        return;
    }
    restore_from_handler();
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved_errno;
}

// Catches only what nobody else handles: a signal that is ignored (nohup) stays
// ignored, and a handler already there (a sanitizer's, the serial driver's) is kept.
void install_handlers()
{
    handlers_installed = true;
    std::atexit(con_restore_terminal);
    exit_action.sa_handler = on_exit_signal;
    sigemptyset(&exit_action.sa_mask);
    for (int sig : EXIT_SIGNALS)
        sigaddset(&exit_action.sa_mask, sig);
    for (int sig : EXIT_SIGNALS) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0)
            continue;
        if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL)
            sigaction(sig, &exit_action, nullptr);
    }
}

// ---- The screen.

int tty = -2;  // the controlling terminal; -2 before the first look, -1 when none
SCREEN* term_screen = nullptr;
FILE* screen_out = nullptr;
FILE* screen_in = nullptr;
int shown_mode = CON_MODE_START;
bool colour_started = false;
bool colours16 = false;
std::array<std::array<short, 16>, 16> pair_of{};  // colour pair of (fg, bg); 0 none yet
int next_pair = 1;
std::array<std::array<con_cell, CON_COLS>, CON_ROWS> shown{};
bool shown_valid = false;
clock_type::time_point last_present{};
struct sigaction resize_old {};

void on_resize(int)
{
    const int saved_errno = errno;
    con_resized = 1;
    wake_resize();
    errno = saved_errno;
}

bool valid_cap(const char* s)
{
    return s != nullptr && s != reinterpret_cast<const char*>(-1);
}

// Appends a terminfo string without its padding specifications ("$<5>").
void append_cap(char* to, int& len, int size, const char* name)
{
    const char* s = tigetstr(name);
    if (!valid_cap(s))
        return;
    int n = len;
    for (const char* p = s; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<' && std::strchr(p, '>') != nullptr) {
            p = std::strchr(p, '>');
            continue;
        }
        if (n >= size)
            return;
        to[n++] = *p;
    }
    len = n;
}

// What the terminal's description says, read without touching the terminal.
struct term_facts {
    bool usable;  // known, with cursor addressing
    int colours;
    char off[sizeof screen_off];
    int off_len;
    char on[sizeof screen_on];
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
    facts.usable = valid_cap(tigetstr("cup")) && tigetflag("gn") <= 0 && tigetflag("hc") <= 0;
    facts.colours = tigetnum("colors");
    append_cap(facts.off, facts.off_len, sizeof facts.off, "op");
    append_cap(facts.off, facts.off_len, sizeof facts.off, "sgr0");
    append_cap(facts.off, facts.off_len, sizeof facts.off, "cnorm");
    append_cap(facts.off, facts.off_len, sizeof facts.off, "rmcup");
    append_cap(facts.on, facts.on_len, sizeof facts.on, "smcup");
    append_cap(facts.on, facts.on_len, sizeof facts.on, "civis");
    set_curterm(before);
    del_curterm(mine);
    return facts;
}

void stop_resize_watch()
{
    if (resize_pipe[0] >= 0) {
        sigaction(SIGWINCH, &resize_old, nullptr);
        close(resize_pipe[0]);
        close(resize_pipe[1]);
        resize_pipe[0] = resize_pipe[1] = -1;
    }
    con_resized = 0;
}

// Starts the screen on the controlling terminal. False (and nothing changed) when
// there is none, it is unknown or cannot address the cursor, or colour is wanted and
// it has none.
bool start_screen(bool want_colour)
{
    const int fd = con_tty_fd();
    if (fd < 0)
        return false;
    const term_facts facts = look_up_terminal(fd);
    if (!facts.usable || (want_colour && facts.colours < 8))
        return false;
    con_guard_tty(fd, "", "");
    con_keyboard_arm();
    std::memcpy(screen_on, facts.on, static_cast<size_t>(facts.on_len));
    screen_on_len = facts.on_len;
    std::memcpy(screen_off, facts.off, static_cast<size_t>(facts.off_len));
    screen_off_fd = fd;
    screen_off_len = facts.off_len;
    const int out_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int in_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    screen_out = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
    screen_in = in_fd >= 0 ? fdopen(in_fd, "r") : nullptr;
    // Resizes are caught before the screen starts, so that ncurses keeps out of it.
    if (pipe2(resize_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction act {};
        act.sa_handler = on_resize;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &act, &resize_old);
    }
    use_tioctl(TRUE);  // the terminal's own size wins over LINES and COLUMNS
    if (screen_out != nullptr && screen_in != nullptr)
        term_screen = newterm(nullptr, screen_out, screen_in);
    if (term_screen == nullptr) {
        stop_resize_watch();
        screen_off_len = 0;
        if (screen_out != nullptr)
            fclose(screen_out);
        else if (out_fd >= 0)
            close(out_fd);
        if (screen_in != nullptr)
            fclose(screen_in);
        else if (in_fd >= 0)
            close(in_fd);
        screen_out = screen_in = nullptr;
        return false;
    }
    noecho();
    nonl();
    typeahead(-1);  // draw every update whole, even while keys arrive
    curs_set(0);
    leaveok(stdscr, TRUE);
    colour_started = false;
    shown_valid = false;
    return true;
}

void stop_screen()
{
    if (term_screen == nullptr)
        return;
    endwin();
    delscreen(term_screen);
    term_screen = nullptr;
    fclose(screen_out);
    fclose(screen_in);
    screen_out = screen_in = nullptr;
    screen_off_len = 0;
    shown_mode = CON_MODE_START;
    shown_valid = false;
    stop_resize_watch();
}

void start_colour()
{
    if (colour_started)
        return;
    start_color();
    colour_started = true;
    colours16 = COLORS >= 16;
    for (auto& row : pair_of)
        row.fill(0);
    next_pair = 1;
}

// PC colours 0-7 as curses colours: PC 1 is blue and 4 red, curses the other way round.
constexpr std::array<short, 8> PC_TO_CURSES = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,
                                               COLOR_CYAN,  COLOR_RED,     COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};

// Pairs are made as colours are first used; a terminal with few pairs that runs out
// shows the rest in its default colours.
short pair_for(short fg, short bg)
{
    short& pair = pair_of[static_cast<size_t>(fg)][static_cast<size_t>(bg)];
    if (pair == 0 && next_pair < COLOR_PAIRS && next_pair <= 0x7FFF) {
        if (init_pair(static_cast<short>(next_pair), fg, bg) == OK)
            pair = static_cast<short>(next_pair++);
    }
    return pair;
}

// Monochrome: a cell with a background shows in reverse video and bright text in bold.
// Colour: sixteen colours where the terminal has them, else bright text in bold and the
// bright backgrounds 8-15 as their dark forms 0-7.
chtype cell_attributes(const con_cell& cell)
{
    if (shown_mode != CON_MODE_COLOUR || !colour_started)
        return (cell.bg != 0 ? A_REVERSE : A_NORMAL) | (cell.fg >= 8 ? A_BOLD : A_NORMAL);
    const short fg = PC_TO_CURSES[cell.fg & 7];
    const short bg = PC_TO_CURSES[cell.bg & 7];
    if (colours16)
        return COLOR_PAIR(pair_for(static_cast<short>(fg + (cell.fg & 8)),
                                   static_cast<short>(bg + (cell.bg & 8))));
    return COLOR_PAIR(pair_for(fg, bg)) | (cell.fg >= 8 ? A_BOLD : A_NORMAL);
}

// The screen shows printable ASCII; the PC's control and graphics characters, which the
// programs do not draw, show as a blank and as '?'.
chtype glyph(unsigned char ch)
{
    if (ch >= 0x20 && ch < 0x7F)
        return ch;
    return ch < 0x20 || ch == 0x7F ? ' ' : '?';
}

void handle_resize()
{
    con_resized = 0;
    char drain[64];
    while (read(resize_pipe[0], drain, sizeof drain) > 0) {
    }
    winsize size{};
    if (ioctl(tty, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    erase();
    clearok(curscr, TRUE);
    shown_valid = false;
}

// A terminal smaller than the screen shows what fits, and this on its last line.
void draw_hint()
{
    char hint[96];
    std::snprintf(hint, sizeof hint,
                  "Terminal %dx%d is too small: the screen needs 80x25", COLS, LINES);
    move(LINES - 1, 0);
    clrtoeol();
    attrset(A_REVERSE);
    addnstr(hint, COLS);
    attrset(A_NORMAL);
    for (int c = 0; c < CON_COLS; ++c)
        shown[static_cast<size_t>(LINES - 1)][static_cast<size_t>(c)] = {0, 0xFF, 0xFF};
}

}  // namespace

int con_tty_fd()
{
    if (tty == -2) {
        tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty < 0)
            tty = -1;
    }
    return tty;
}

int con_resize_fd()
{
    return term_screen != nullptr ? resize_pipe[0] : -1;
}

void con_guard_tty(int fd, const char* on, const char* off)
{
    if (!handlers_installed)
        install_handlers();
    for (int i = 0; i < nrecords; ++i)
        if (records[static_cast<size_t>(i)].fd == fd)
            return;
    if (nrecords >= static_cast<int>(records.size()))
        return;
    tty_record& rec = records[static_cast<size_t>(nrecords)];
    if (tcgetattr(fd, &rec.modes) != 0)
        return;
    rec.fd = fd;
    rec.on_len = rec.off_len = 0;
    const size_t on_len = std::strlen(on), off_len = std::strlen(off);
    if (on_len < sizeof rec.on && off_len < sizeof rec.off) {
        std::memcpy(rec.on, on, on_len);
        rec.on_len = static_cast<int>(on_len);
        std::memcpy(rec.off, off, off_len);
        rec.off_len = static_cast<int>(off_len);
    }
    nrecords = nrecords + 1;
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
        if (term_screen == nullptr && !start_screen(true))
            return 0;
        if (!has_colors())
            return 0;
        start_colour();
    } else if (mode == CON_MODE_MONO) {
        if (term_screen == nullptr)
            start_screen(false);
    } else {
        return 0;
    }
    shown_mode = mode;
    shown_valid = false;
    con_reset_buffer();
    con_present();
    return 1;
}

void con_present()
{
    if (term_screen == nullptr) {
        con_buffer_changed = false;
        return;
    }
    if (con_resized)
        handle_resize();
    if (!con_buffer_changed && shown_valid)
        return;
    const bool small = LINES < CON_ROWS || COLS < CON_COLS;
    const int rows = (LINES < CON_ROWS ? LINES : CON_ROWS) - (small ? 1 : 0);
    const int cols = COLS < CON_COLS ? COLS : CON_COLS;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const con_cell cell = con_cell_at(r + 1, c + 1);
            con_cell& was = shown[static_cast<size_t>(r)][static_cast<size_t>(c)];
            if (shown_valid && was.ch == cell.ch && was.fg == cell.fg && was.bg == cell.bg)
                continue;
            mvaddch(r, c, glyph(cell.ch) | cell_attributes(cell));
            was = cell;
        }
    }
    if (small && LINES > 0 && COLS > 0)
        draw_hint();
    refresh();
    last_present = clock_type::now();
    con_buffer_changed = false;
    shown_valid = true;
}

void con_present_if_due(std::chrono::steady_clock::time_point now)
{
    if ((con_buffer_changed || con_resized) && now - last_present >= PRESENT_INTERVAL)
        con_present();
}

void con_restore_terminal()
{
    stop_screen();
    restore_records();
    nrecords = 0;
    con_keyboard_released();
}
