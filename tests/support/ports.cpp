#include "ports.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

int pty_for_com1()
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        _exit(97);
    setenv("COM1", ptsname(master), 1);
    return master;
}
