// Console output: single bytes shown on the console at once, as the capture program
// echoes what it receives. Apart from the screen: nothing here touches the cell buffer.
#include "console/console.h"
#include "console/con_internal.h"

#include <curses.h>
#include <fcntl.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// The controlling terminal through a description of its own whose writes never block
// (the terminal's other descriptors keep blocking).
int terminal_echo_fd()
{
    if (con_term.echo_fd == -2) {
        con_term.echo_fd = -1;
        if (const int tty = con_tty_fd(); tty >= 0) {
            char path[32];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", tty);
            con_term.echo_fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }
    }
    return con_term.echo_fd;
}

}  // namespace

// The byte goes to the controlling terminal, else to standard output, in one write and
// unchanged by us; the terminal's own output settings (as the user has them) apply.
void con_put_char(unsigned char byte)
{
    con_put_chars(std::span<const unsigned char>(&byte, 1));
}

// A terminal that does not read (a stalled link, a stopped emulator) takes what fits in
// its buffer, and the rest is left out: the echo is a view of the bytes, never a reason
// to hold up whoever echoes them. Standard output (no terminal: a file, a pipe, a
// journal) gets every byte.
size_t con_put_chars(std::span<const unsigned char> bytes)
{
    std::fflush(stdout);  // what the program printed before comes first
    if (con_tty_fd() < 0) {
        con_write_all(STDOUT_FILENO, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return bytes.size();
    }
    const int fd = terminal_echo_fd();
    if (fd < 0) {
        con_write_all(con_tty_fd(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return bytes.size();
    }
    size_t shown = 0;
    while (shown < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + shown, bytes.size() - shown);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        shown += static_cast<size_t>(n);
    }
    return shown;
}

namespace {

// Reads el from the description of the terminal at fd into to (size bytes), as the
// presenter reads its capabilities: the current terminfo entry is left as it was.
void look_up_clear_to_eol(int fd, char* to, int size)
{
    to[0] = '\0';
    if (!isatty(fd))
        return;
    TERMINAL* before = cur_term;
    int err = 0;
    if (setupterm(nullptr, fd, &err) != OK)
        return;
    TERMINAL* mine = cur_term;
    con_cap_copy("el", to, size);
    set_curterm(before);
    del_curterm(mine);
}

}  // namespace

const char* con_clear_to_eol(int fd)
{
    static char other[32];
    static char cached[3][32];
    static bool looked[3] = {false, false, false};
    if (fd < 0 || fd > 2) {
        look_up_clear_to_eol(fd, other, sizeof other);
        return other;
    }
    if (!looked[fd]) {
        look_up_clear_to_eol(fd, cached[fd], sizeof cached[fd]);
        looked[fd] = true;
    }
    return cached[fd];
}
