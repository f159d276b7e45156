// The tty kind of port: serial devices and pseudo-terminals through termios, taken
// exclusively while open (UUCP lock file, flock, TIOCEXCL), and their modem lines.
#include "serial/port_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string lock_dir()
{
    const char* dir = std::getenv("ORB_LOCK_DIR");
    return dir && *dir ? dir : "/var/lock";
}

// The lock file of a device: its real path below /dev with '/' made '_' (LCK..ttyS0,
// LCK..pts_3), so that every name of one device finds the same lock.
std::string lock_path_for(const std::string& device)
{
    char real[PATH_MAX];
    std::string path = realpath(device.c_str(), real) ? real : device;
    if (path.rfind("/dev/", 0) == 0)
        path.erase(0, 5);
    else if (auto slash = path.rfind('/'); slash != std::string::npos)
        path.erase(0, slash + 1);
    for (char& c : path)
        if (c == '/')
            c = '_';
    return lock_dir() + "/LCK.." + path;
}

// The process named in a lock file ("%10d\n", or an old binary int); -1 without file,
// 0 when it names none.
long lock_owner(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? -1 : 0;
    char text[32] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    long pid = std::strtol(text, &end, 10);
    if (end != text)
        return pid;
    if (n == static_cast<ssize_t>(sizeof(int))) {
        int binary;
        std::memcpy(&binary, text, sizeof binary);
        return binary;
    }
    return 0;
}

bool alive(long pid)
{
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Held when the lock file names a live process other than this one. A lock left by a
// process that has ended is removed.
bool lock_held(const std::string& path, long& owner)
{
    owner = lock_owner(path);
    if (owner < 0)
        return false;
    if (owner == getpid())
        return false;  // ours: the flock below decides
    if (alive(owner))
        return true;
    if (owner > 0)
        unlink(path.c_str());
    return false;
}

// Writes our lock file in one step (a private file linked into place). 0 done or not
// possible (a lock directory we may not write is no fault), -3 another process won.
int make_lock(const std::string& path, std::string& made, long& owner)
{
    std::string tmp = lock_dir() + "/LTMP." + std::to_string(getpid());
    unlink(tmp.c_str());  // left by an earlier process of the same number
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return 0;
    char text[16];
    int len = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
    bool written = write(fd, text, static_cast<size_t>(len)) == len;
    close(fd);
    int rc = written ? link(tmp.c_str(), path.c_str()) : -1;
    int link_errno = errno;
    unlink(tmp.c_str());
    if (rc == 0) {
        made = path;
        return 0;
    }
    if (link_errno == EEXIST && lock_held(path, owner))
        return -3;
    return 0;
}

speed_t speed_of(uint8_t init_byte)
{
    static constexpr speed_t speeds[8] = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};
    return speeds[init_byte >> 5];
}

void tty_set_dtr_rts(int fd, int on)
{
    int bits = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);  // ENOTTY on a pseudo-terminal: no lines
}

int tty_cts(int fd)
{
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0)
        return 1;  // no modem lines: nothing to wait for
    return (bits & TIOCM_CTS) != 0;
}

void tty_set_break(int fd, int on) { ioctl(fd, on ? TIOCSBRK : TIOCCBRK); }

}  // namespace

const com_line_control com_termios_lines = {tty_set_dtr_rts, tty_cts, tty_set_break};


void com_set_line_control(const com_line_control* lines) { com_drv.line_override = lines; }

namespace {

// True when fd is the slave of a pseudo-terminal (majors 136-143).
bool is_pty_slave(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

// The process whose controlling terminal is the pseudo-terminal slave open on fd (the
// tty_nr field of /proc/PID/stat), or 0 when none is. A pseudo-terminal's number goes to
// the next program that asks for one once its master has closed: a stale path or link
// can then name a terminal window or a login, whose keys we would read and whose screen
// we would write into. A pseudo-terminal that a far end made for us is nobody's
// controlling terminal. Processes that /proc does not show us (hidepid) are not seen.
long pty_controller(int fd)
{
    struct stat st {};
    if (!is_pty_slave(fd) || fstat(fd, &st) != 0)
        return 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    long found = 0;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int sfd = open(path, O_RDONLY | O_CLOEXEC);
        if (sfd < 0)
            continue;  // ended meanwhile
        char text[1024];
        const ssize_t n = read(sfd, text, sizeof text - 1);
        close(sfd);
        if (n <= 0)
            continue;
        text[n] = '\0';
        // "pid (comm) state ppid pgrp session tty_nr ...": comm may hold blanks and ')'.
        const char* rest = std::strrchr(text, ')');
        char state = 0;
        long ppid = 0, pgrp = 0, session = 0;
        unsigned long tty_nr = 0;
        if (!rest || std::sscanf(rest + 1, " %c %ld %ld %ld %lu", &state, &ppid, &pgrp, &session,
                                 &tty_nr) != 5 || tty_nr == 0)
            continue;
        // The kernel's encoding of a device number: minor in bits 0-7 and 20-31, major in 8-19.
        const unsigned int tty_major = (tty_nr >> 8) & 0xfffu;
        const unsigned int tty_minor = (tty_nr & 0xffu) | ((tty_nr >> 12) & 0xfff00u);
        if (tty_major == major(st.st_rdev) && tty_minor == minor(st.st_rdev)) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

// Opens a device for a port: takes its UUCP lock file (where the lock directory is
// writable), the flock and TIOCEXCL. 0 ok, -3 held by another process, -4 cannot be
// opened (the reason in error).
int tty_open(com_port& p, const std::string& name, std::string& error)
{
    const std::string device = com_env_path(name.c_str());
    std::string lock = lock_path_for(device);
    long owner = 0;
    auto held = [&](const char* why) {
        error = device + ": " + why;
        if (owner > 0)
            error += " (process " + std::to_string(owner) + ")";
        return -3;
    };
    if (lock_held(lock, owner))
        return held("in use by another program");

    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == EBUSY)
            return held(std::strerror(e));  // TIOCEXCL of another process
        error = device + ": " + std::strerror(e);
        return -4;
    }
    // Looked at before anything is done to the device: no lock, no exclusive mode, no
    // line settings on another session's terminal.
    if (const long session = pty_controller(fd); session != 0) {
        close(fd);
        error = device + ": the terminal of another session (process " + std::to_string(session) + ")";
        return -4;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return held("in use by another program");
    }
    ioctl(fd, TIOCEXCL);  // where it works; it does not hold against root

    std::string made;
    if (make_lock(lock, made, owner) != 0) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        return held("in use by another program");
    }
    serial_icounter_struct icount {};
    p.fd = fd;
    p.lines = com_drv.line_override ? com_drv.line_override : &com_termios_lines;
    p.lock_path = made;
    p.has_icount = ioctl(fd, TIOCGICOUNT, &icount) == 0;
    p.marks = false;
    p.parity = 0;
    return 0;
}

// Sets the line from the BIOS initialisation byte (speed code, word length, stop bits,
// parity): raw, no modem hang-up on close, receiver on, errors marked. A pseudo-terminal
// has no line to make errors on, so its bytes are not marked: marking sends every byte
// through the kernel's slow path and held a pseudo-terminal to a third of its speed.
void line_setup(com_port& p, uint8_t init_byte)
{
    termios t {};
    if (tcgetattr(p.fd, &t) != 0)
        return;  // not a terminal: the bytes are taken as they come
    const bool marked = !is_pty_slave(p.fd);
    cfmakeraw(&t);
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | IXON | IXOFF | IXANY);
    if (marked)
        t.c_iflag |= PARMRK;
    static constexpr tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | HUPCL | CRTSCTS);
    t.c_cflag |= sizes[init_byte & 0x03] | CREAD | CLOCAL;
    if (init_byte & 0x04)
        t.c_cflag |= CSTOPB;
    int parity = 0;
    if (init_byte & 0x08) {
        parity = (init_byte & 0x10) ? 2 : 1;
        t.c_cflag |= PARENB | (parity == 1 ? PARODD : 0);
        t.c_iflag |= INPCK;
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed_of(init_byte));
    cfsetospeed(&t, speed_of(init_byte));
    if (tcsetattr(p.fd, TCSANOW, &t) == 0) {
        p.marks = marked;
        p.parity = parity;
    }
}

// The speeds a line can be set to: the PC's (110 to 19200) and termios's up to 115200,
// which today's TNCs use. 134.5 baud is left out: the speed is a whole number.
struct line_speed {
    int32_t baud;
    speed_t speed;
};
constexpr line_speed LINE_SPEEDS[] = {
    {50, B50},       {75, B75},       {110, B110},     {150, B150},     {200, B200},
    {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},
    {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600},
    {115200, B115200},
};

// The termios speed of baud, or B0 when the line cannot be set to it.
speed_t line_speed_of(int32_t baud)
{
    for (const line_speed& s : LINE_SPEEDS)
        if (s.baud == baud)
            return s.speed;
    return B0;
}

// Sets the line speed alone.
void set_speed(com_port& p, speed_t speed)
{
    termios t {};
    if (tcgetattr(p.fd, &t) != 0)
        return;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(p.fd, TCSANOW, &t);
}

// The line as the initialisation byte says, then at the speed asked for where the line
// can be set to it (19200 and above have no code of their own in the PC's table; a
// speed outside the list keeps the table's 1200).
void tty_setup(com_port& p, int32_t baud, uint8_t init_byte)
{
    line_setup(p, init_byte);
    const speed_t speed = line_speed_of(baud);
    if (speed != B0 && speed != speed_of(init_byte))
        set_speed(p, speed);
}

// Opens the port's path again after the device went (a symbolic link is followed
// anew) and puts it under the port's descriptor number. Our lock file was kept the whole
// time and stays as it is; a device that another live process has locked meanwhile,
// holds by flock or TIOCEXCL, or that is not there yet, is left for the next try.
int tty_reopen(com_port& p)
{
    // A pseudo-terminal's number is no longer ours once its master has closed: the next
    // program that asks for a pseudo-terminal gets it. So the lock of a pseudo-terminal
    // that went is let go at once (a device of a fixed name keeps its lock while away),
    // and the one behind the path when it is back is locked anew.
    if (p.lock_path.find("/LCK..pts_") != std::string::npos) {
        unlink(p.lock_path.c_str());
        p.lock_path.clear();
    }
    const std::string device = com_env_path(p.name.c_str());
    // A pseudo-terminal named by its own number is not taken again: once its master
    // has closed, the number goes to the next program that asks for one (a login, a
    // terminal window), whose terminal we would set raw and read. A pseudo-terminal is
    // followed across a restart through a symbolic link, which its maker points anew.
    if (device.rfind("/dev/pts/", 0) == 0)
        return -1;
    long owner = 0;
    const std::string lock = lock_path_for(device);
    if (lock != p.lock_path && lock_held(lock, owner))
        return -1;
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // A link left behind by a far end that was killed names a number that may be
    // another session's terminal by now: it is left alone, and looked at again at the
    // next try (the maker may point the link anew).
    if (pty_controller(fd) != 0) {
        close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return -1;
    }
    ioctl(fd, TIOCEXCL);
    std::string made = p.lock_path;
    if (lock != p.lock_path) {
        made.clear();
        if (make_lock(lock, made, owner) != 0) {
            ioctl(fd, TIOCNXCL);
            close(fd);
            return -1;
        }
    }
    if (dup2(fd, p.fd) < 0) {
        if (made != p.lock_path && !made.empty())
            unlink(made.c_str());
        close(fd);
        return -1;
    }
    close(fd);  // the flock and the exclusive mode belong to the file, now under p.fd
    if (made != p.lock_path) {
        if (!p.lock_path.empty())
            unlink(p.lock_path.c_str());
        p.lock_path = made;
    }
    serial_icounter_struct icount {};
    p.has_icount = ioctl(p.fd, TIOCGICOUNT, &icount) == 0;
    return 0;
}

// Closes the device and removes our lock file.
void tty_close(com_port& p)
{
    if (p.fd >= 0) {
        ioctl(p.fd, TIOCNXCL);
        close(p.fd);  // releases the flock
    }
    if (!p.lock_path.empty())
        unlink(p.lock_path.c_str());
    p.lock_path.clear();
    p.fd = -1;
    p.has_icount = false;
    p.marks = false;
    p.lines = nullptr;
}

ssize_t tty_write(int fd, const uint8_t* byte) { return write(fd, byte, 1); }

// With hardware handshake on, waits for CTS before the byte goes out.
void tty_send(com_port& p, uint8_t byte)
{
    if (p.link_lost.load(std::memory_order_relaxed))
        return;
    if (com_handshake() && p.lines) {
        while (!p.lines->cts(p.fd) && !com_ctrl_c_pressed())
            com_short_wait(-1, 0, 1);
    }
    com_send_byte(p, byte, tty_write);
}

int tty_break(com_port& p, int on)
{
    if (!p.lines || p.fd < 0)
        return 0;
    p.lines->set_break(p.fd, on);
    return 1;
}

void tty_dtr_rts(com_port& p, int on)
{
    if (p.lines && p.fd >= 0)
        p.lines->set_dtr_rts(p.fd, on);
}

}  // namespace

const com_port_kind com_tty_kind = {
    "tty", tty_open, tty_setup, tty_close, tty_reopen, nullptr, tty_send, tty_break, tty_dtr_rts,
};

int32_t com_line_speed(int port)
{
    if (port < 0 || port > 1)
        return 0;
    const com_port& p = com_drv.ports[port];
    termios t {};
    if (p.device != &com_tty_kind || p.fd < 0 || tcgetattr(p.fd, &t) != 0)
        return 0;
    const speed_t speed = cfgetospeed(&t);
    for (const line_speed& s : LINE_SPEEDS)
        if (s.speed == speed)
            return s.baud;
    return 0;
}

int com_speed_settable(int32_t baud)
{
    return baud == 0 || line_speed_of(baud) != B0 ? 1 : 0;
}

const char* com_speed_list()
{
    return "50, 75, 110, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, "
           "57600 or 115200";
}
