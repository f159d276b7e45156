// Console output: single bytes shown on the console at once, as the capture program
// echoes what it receives. Apart from the screen: nothing here touches the cell buffer.
#include "console/console.h"
#include "console/con_internal.h"

#include <unistd.h>

#include <cstdio>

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
