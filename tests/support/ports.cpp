#include "ports.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "serial/serial.h"

int pty_for_com1()
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        _exit(97);
    setenv("COM1", ptsname(master), 1);
    return master;
}

void raw_port_in(const std::string& dir)
{
    if (chdir(dir.c_str()) != 0)
        _exit(99);
    unsetenv("COMIN");
    pty_for_com1();
    if (com_configure(0, 0, 7) != 0)
        _exit(98);
}

bool eventually(const std::function<bool()>& done)
{
    using namespace std::chrono_literals;
    auto end = std::chrono::steady_clock::now() + 2s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
