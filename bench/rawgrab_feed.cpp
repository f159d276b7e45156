// Feeds rawgrab as fast as a pseudo-terminal takes bytes and checks the capture.
// Usage: rawgrab_feed RAWGRAB SECONDS FILE null|tty|cat
// Makes a pseudo-terminal for COM1, starts RAWGRAB 19200 1 FILE with its echo going to
// /dev/null (no terminal) or to a terminal of its own that is read as fast as it comes,
// writes a pseudo-random byte stream for SECONDS, waits until the file holds every
// byte, stops the capture with a key and compares the file with the stream. Prints the
// rate and ends non-zero when a byte is missing, changed or out of order. With cat, the
// anchor runs instead: cat of the pseudo-terminal's slave into FILE, stopped by SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The byte stream: xorshift32, so that a lost, doubled or moved byte shows.
struct stream {
    uint32_t state = 2463534242u;
    uint8_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<uint8_t>(state >> 24);
    }
};

long file_size(const char* path)
{
    struct stat st {};
    return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: rawgrab_feed RAWGRAB SECONDS FILE null|tty|cat\n");
        return 2;
    }
    const char* rawgrab = argv[1];
    const int seconds = std::atoi(argv[2]);
    const char* file = argv[3];
    const bool on_tty = std::strcmp(argv[4], "tty") == 0;
    const bool anchor = std::strcmp(argv[4], "cat") == 0;
    unlink(file);

    int port_master, port_slave;
    char port_name[256];
    if (openpty(&port_master, &port_slave, port_name, nullptr, nullptr) != 0)
        return 2;
    termios t {};
    tcgetattr(port_slave, &t);
    cfmakeraw(&t);
    tcsetattr(port_slave, TCSANOW, &t);

    int term_master = -1, term_slave = -1;
    int key_pipe[2] = {-1, -1};
    if (on_tty) {
        if (openpty(&term_master, &term_slave, nullptr, nullptr, nullptr) != 0)
            return 2;
    } else if (pipe(key_pipe) != 0) {
        return 2;
    }

    pid_t child = fork();
    if (child == 0) {
        setsid();
        if (anchor) {
            int out = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            execlp("cat", "cat", port_name, static_cast<char*>(nullptr));
            _exit(127);
        }
        setenv("COM1", port_name, 1);
        if (on_tty) {
            ioctl(term_slave, TIOCSCTTY, 0);
            dup2(term_slave, 0);
            dup2(term_slave, 1);
        } else {
            dup2(key_pipe[0], 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
        }
        execl(rawgrab, rawgrab, "19200", "1", file, static_cast<char*>(nullptr));
        _exit(127);
    }
    std::atomic<bool> done{false};
    std::atomic<long> echoed{0};
    std::thread drain;
    if (on_tty) {
        close(term_slave);
        drain = std::thread([&] {
            char buf[65536];
            while (!done) {
                pollfd pf{term_master, POLLIN, 0};
                if (poll(&pf, 1, 50) > 0) {
                    ssize_t n = read(term_master, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    echoed += n;
                }
            }
        });
    }

    // The capture has begun once the driver has set the line (two stop bits).
    for (int i = 0; i < 500 && !anchor; ++i) {
        tcgetattr(port_master, &t);
        if (t.c_cflag & CSTOPB)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    stream gen;
    std::vector<uint8_t> chunk(4096);
    long total = 0;
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (auto& b : chunk)
            b = gen.next();
        size_t off = 0;
        while (off < chunk.size()) {
            ssize_t n = write(port_master, chunk.data() + off, chunk.size() - off);
            if (n <= 0)
                return 2;
            off += static_cast<size_t>(n);
        }
        total += static_cast<long>(chunk.size());
    }
    // Every byte in the file, or ten more seconds have gone.
    for (int i = 0; i < 1000 && file_size(file) < total; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long captured = file_size(file);

    if (anchor)
        kill(child, SIGTERM);
    else if (on_tty)
        (void)!write(term_master, "q", 1);
    else
        (void)!write(key_pipe[1], "q", 1);
    int status = 0;
    waitpid(child, &status, 0);
    done = true;
    if (drain.joinable())
        drain.join();

    // Compare the file with the stream, byte for byte.
    FILE* f = std::fopen(file, "rb");
    stream check;
    long same = 0;
    if (f) {
        for (int c; same < total && (c = std::fgetc(f)) != EOF && c == check.next();)
            ++same;
        std::fclose(f);
    }
    double rate = static_cast<double>(captured) / elapsed / 1e6;
    std::printf("%s, echo to %s: %ld bytes fed, %ld captured in %.2f s = %.2f MB/s; "
                "%s\n",
                anchor ? "cat" : "rawgrab", on_tty ? "a terminal" : "/dev/null", total, captured, elapsed, rate,
                same == total && captured == total ? "every byte in order"
                                                   : "BYTES LOST OR CHANGED");
    if (on_tty)
        std::printf("  echo bytes read from the terminal: %ld\n", echoed.load());
    if (!anchor && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
        std::printf("  rawgrab ended with status %d\n", status);
    return same == total && captured == total ? 0 : 1;
}
