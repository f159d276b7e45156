#include "ports.h"

#include <fcntl.h>
#include <poll.h>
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

std::string read_within(int fd, size_t want)
{
    using namespace std::chrono;
    auto end = steady_clock::now() + 2s;
    std::string got;
    while (got.size() < want) {
        auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, static_cast<int>(left)) <= 0)
            continue;  // a signal or the deadline: the loop looks at the time again
        if (!(pf.revents & POLLIN))
            break;     // hung up or closed
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);  // poll said there is something: no wait
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}
