// rawgrab: copies every byte arriving at a COM port into a file, unchanged and in
// arrival order, until a key is pressed (or SIGTERM or SIGHUP comes), echoing each byte
// on the console. The file is appended to, never truncated; a device that goes away is
// reopened by the driver and the capture goes on in the same file.
#include "console/console.h"
#include "serial/serial.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <span>

namespace {

// Bytes taken from the driver are written out when the line goes quiet, when this many
// have gathered or when Ctrl-C comes, so a Ctrl-C loses only what the ring had not
// handed over.
constexpr size_t CAPTURE_CHUNK = 16384;
// An idle capture sleeps until a byte, a key, Ctrl-C or an end signal wakes it: no
// periodic wake-up.
constexpr int IDLE_WAIT_MS = -1;
// The converter's status for a file that could not be written.
constexpr int WRITE_ERROR_STATUS = 32;

// SIGTERM or SIGHUP: the capture ends at the loop's next turn, as on a key. The one
// signal state of the process.
struct end_state {
    std::atomic<int> signal{0};
    int wake_fd = -1;
};
end_state ending;

void on_end_signal(int sig)
{
    int saved_errno = errno;
    ending.signal.store(sig, std::memory_order_relaxed);
    if (ending.wake_fd >= 0) {
        uint64_t one = 1;
        ssize_t n = write(ending.wake_fd, &one, sizeof one);
        (void)n;  // a full counter already wakes the loop
    }
    errno = saved_errno;
}

// Writes all n bytes to fd: 0, or the errno of the write that failed (what went before
// it stays in the file).
int write_all(int fd, const unsigned char* bytes, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, bytes, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return w < 0 ? errno : ENOSPC;
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// The capture's buffers and its echo's count, main's.
struct capture_run {
    unsigned char capture_buf[CAPTURE_CHUNK];
    unsigned char echo_buf[CAPTURE_CHUNK];
    // Bytes of the echo that the terminal could not take when they came (it was not
    // reading): left out of the echo, never out of the file.
    unsigned long long echo_skipped = 0;
};

// A number read from the leading digits of a text as atoi reads it (blanks, a sign,
// digits); text that is no number counts as 0.
long leading_number(const char* text)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    long value = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    (void)end;
    if (ec != std::errc())
        value = 0;
    return negative ? -value : value;
}

unsigned char echo_of(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E ? byte : '.'; }

// Takes bytes from the port, a burst at a time, until none is waiting, the chunk is full
// or a key is waiting (looked at after each burst); writes them to the file and echoes
// them. Returns how many were taken and sets key when a key ended the turn, write_error
// to the errno of a failed write.
size_t capture_turn(capture_run& run, int port, FILE* file, bool& key, int& write_error)
{
    size_t n = 0;
    key = false;
    while (n < CAPTURE_CHUNK) {
        const size_t got = com_read(port, std::span<uint8_t>(run.capture_buf + n, CAPTURE_CHUNK - n));
        if (got == 0)
            break;
        n += got;
        if (com_ctrl_c_pressed())
            break;  // what was taken is kept, and the loop ends
        if (con_key_waiting()) {
            key = true;
            break;
        }
    }
    if (n == 0)
        return 0;
    // Straight to the descriptor, past the stream's buffer: what a failed write left
    // out never reaches the file later, so the size told at the end is what was kept.
    write_error = write_all(fileno(file), run.capture_buf, n);
    // One echo for the whole turn: a write per byte would hold a fast line back. The
    // echo never waits for the terminal; what it cannot take is left out.
    for (size_t i = 0; i < n; ++i)
        run.echo_buf[i] = echo_of(run.capture_buf[i]);
    run.echo_skipped += n - con_put_chars(std::span<const unsigned char>(run.echo_buf, n));
    return n;
}

// The help of --help, for a Linux user; the one-line usage of a short command line
// stays as it is.
void print_help()
{
    std::fputs("Usage: rawgrab SPEED PORT FILE\n"
               "Copies every byte arriving at a serial port into FILE, unchanged and in order,\n"
               "until a key is pressed, echoing each byte on the terminal (0x20-0x7E as\n"
               "themselves, others as '.'). FILE is appended to, or created; 'orb5mon /r FILE'\n"
               "replays it. SIGTERM and SIGHUP end the capture as a key does.\n"
               "\n"
               "Arguments:\n"
               "  SPEED  line speed in baud: 50 to 115200 (the speeds the line can be set\n"
               "         to), another speed sets 1200; 0 reads the raw file of COMIN\n"
               "         instead of the port\n"
               "  PORT   1 for COM1, 2 for COM2\n"
               "  FILE   the capture file\n"
               "\n"
               "Options:\n"
               "      --help     display this help and exit\n"
               "      --version  output version information and exit\n"
               "Any argument that is exactly one of them counts; a file of that name is given\n"
               "as ./--help.\n"
               "\n"
               "Environment:\n"
               "  COM1, COM2    what each port reaches: a serial device (default /dev/ttyS0,\n"
               "                /dev/ttyS1), a pseudo-terminal, tcp:HOST:PORT (a\n"
               "                KISS-over-TCP server) or tnc+tcp:HOST:PORT (a TNC behind a\n"
               "                serial bridge)\n"
               "  COMIN         the raw file read at speed 0 (default ./comin)\n"
               "  ORB_LOCK_DIR  directory of the UUCP lock files (default /var/lock)\n"
               "\n"
               "Exit status:\n"
               "  0    after a capture\n"
               "  1    a port other than 1 or 2\n"
               "  2    FILE cannot be opened\n"
               "  3    Ctrl-C\n"
               "  32   FILE could not be written\n"
               "  255  fewer than three arguments\n"
               "\n"
               "Full documentation: the manual page rawgrab(1), shown by 'man rawgrab'.\n",
               stdout);
}

// The key that ended the capture is taken, so that it does not reach the shell.
void swallow_key()
{
    if (con_read_key() == 0 && con_key_waiting())
        con_read_key();  // the scan code of a key without a character code
}

}  // namespace

int main(int argc, char** argv)
{
    // --help and --version are answered before anything is opened. Any argument that is
    // exactly one of them counts, the first one found decides; a file of that name is
    // still reached as ./--help.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            print_help();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("rawgrab (orbtools) %s\n", ORB_VERSION);
            return 0;
        }
    }
    if (argc < 4) {
        std::printf("Useage: rawgrab <speed> <port> <file>\n");
        return -1;  // 255 as the system reports it
    }
    const long speed = leading_number(argv[1]);
    const long port_number = leading_number(argv[2]);
    const char* name = argv[3];

    // Only COM1 and COM2 are served: say so before anything is opened or captured.
    if (port_number != 1 && port_number != 2) {
        std::fprintf(stderr, "rawgrab: port %s is not served; use 1 (COM1) or 2 (COM2)\n",
                     argv[2]);
        return 1;
    }
    const int port = static_cast<int>(port_number - 1);

    if (FILE* probe = std::fopen(name, "r")) {
        std::fclose(probe);
        std::printf("Appending to <%s>.\n", name);
    } else {
        std::printf("Capturing to <%s>.\n", name);
    }
    FILE* file = std::fopen(name, "ab");
    if (!file) {
        // A capture that cannot be kept is not started.
        std::fflush(stdout);
        std::fprintf(stderr, "rawgrab: cannot open <%s>: %s\n", name, std::strerror(errno));
        return 2;
    }

    // The speed as typed; one the line cannot be set to is set as 1200 by the driver (a
    // number beyond 32 bits is such a speed too, not a wrapped one).
    const int32_t baud = speed < 0 || speed > INT32_MAX ? 1 : static_cast<int32_t>(speed);
    orb_report why;
    if (com_configure(port, baud, 7, &why) != 0 && why.message[0]) {
        // The capture goes on (the next key ends it); the user learns why nothing comes.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", why.message);
    }
    // SIGTERM and SIGHUP (a stopped service, a closed session) end the capture as a key
    // does; the console ignores SIGXFSZ, so a file-size limit is a write error.
    ending.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    con_set_end_signal_hook(on_end_signal);
    std::printf("Type any key to stop the capture\n");
    std::fflush(stdout);

    bool key = false;
    int write_error = 0;
    capture_run run;
    while (!ending.signal.load(std::memory_order_relaxed) && !com_ctrl_c_pressed()) {
        if (con_key_waiting()) {
            key = true;
            break;
        }
        size_t taken = capture_turn(run, port, file, key, write_error);
        if (key || write_error)
            break;  // a capture that can no longer be kept ends here
        if (taken == 0) {
            std::array<int, 2> fds{};
            size_t nfds = 0;
            if (com_wakeup_fd() >= 0)
                fds[nfds++] = com_wakeup_fd();
            if (ending.wake_fd >= 0)
                fds[nfds++] = ending.wake_fd;
            con_wait(std::span<const int>(fds.data(), nfds), IDLE_WAIT_MS);
            com_wakeup_clear();
        }
    }
    // Ctrl-C ends the capture at once with status 3: the port closed, the terminal put
    // back, nothing more printed.
    if (com_ctrl_c_pressed()) {
        com_ctrl_c_close();
        con_restore_terminal();
        _exit(3);
    }
    if (key)
        swallow_key();
    con_restore_terminal();
    if (write_error) {
        std::fflush(stdout);
        // After the echo of the turn that failed, on a line of its own.
        std::fprintf(stderr, "\nrawgrab: cannot write <%s>: %s\n", name,
                     std::strerror(write_error));
    }

    // Said once, when the capture is over and the terminal is back: a message during the
    // capture would meet the same terminal that was not reading.
    if (run.echo_skipped > 0) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "\nrawgrab: the terminal did not take %llu bytes of the echo; the file holds every byte\n",
                     run.echo_skipped);
    }

    std::fflush(file);
    struct stat st {};
    long size = fstat(fileno(file), &st) == 0 ? static_cast<long>(st.st_size) : 0;
    std::printf("\nCapture file <%s> contains %ld bytes.\n\n", name, size);
    std::fclose(file);
    com_close(port);
    std::printf("ZX9QRT binary capture program.\n");
    // The exit status after a capture: 0, but 32 (the converter's write error) when the
    // file could not be written; the size above is then what reached it.
    return write_error ? WRITE_ERROR_STATUS : 0;
}
