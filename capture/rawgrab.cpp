// rawgrab: copies every byte arriving at a COM port into a file, unchanged and in
// arrival order, until a key is pressed, echoing each byte on the console. The file
// is appended to, never truncated.
#include "console/console.h"
#include "serial/serial.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>

namespace {

// Bytes taken from the driver are written out when the line goes quiet or when this
// many have gathered, so a Ctrl-C loses at most what the ring had not handed over.
constexpr size_t CAPTURE_CHUNK = 16384;
// An idle capture sleeps this long at most between looks; a byte, a key or Ctrl-C
// ends the sleep at once.
constexpr int IDLE_WAIT_MS = 250;

unsigned char capture_buf[CAPTURE_CHUNK];
unsigned char echo_buf[CAPTURE_CHUNK];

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

// Takes bytes from the port until none is waiting, the chunk is full or a key is
// waiting; writes them to the file and echoes them. Returns how many were taken and
// sets key when a key ended the turn.
size_t capture_turn(int port, FILE* file, bool& key)
{
    size_t n = 0;
    key = false;
    while (n < CAPTURE_CHUNK) {
        int16_t c = com_getc(port, COM_NOWAIT);
        if (static_cast<uint16_t>(c) > 0xFF)
            break;
        capture_buf[n++] = static_cast<unsigned char>(c);
        if (con_key_waiting()) {
            key = true;
            break;
        }
    }
    if (n == 0)
        return 0;
    std::fwrite(capture_buf, 1, n, file);
    std::fflush(file);
    // One echo for the whole turn: a write per byte would hold a fast line back.
    for (size_t i = 0; i < n; ++i)
        echo_buf[i] = echo_of(capture_buf[i]);
    con_put_chars(std::span<const unsigned char>(echo_buf, n));
    return n;
}

// The help of --help: the usage line, then what the arguments mean.
void print_help()
{
    std::fputs("Useage: rawgrab <speed> <port> <file>\n"
               "Copies every byte arriving at a COM port into <file> until a key is pressed,\n"
               "echoing each byte on the terminal (0x20-0x7E as themselves, others as '.').\n"
               "  <speed>  line speed in baud (110 to 19200); 0 reads the raw file COMIN\n"
               "           (else ./comin) instead of the port\n"
               "  <port>   1 for COM1, 2 for COM2\n"
               "  <file>   capture file, appended to in binary or created\n"
               "Environment: COM1, COM2 name each port (a device, a pseudo-terminal or\n"
               "tcp:HOST:PORT; default /dev/ttyS0, /dev/ttyS1); COMIN the raw file of speed 0.\n"
               "Exit status: 0 after a capture, 255 usage, 1 port not served, 2 file not\n"
               "opened, 3 Ctrl-C.\n"
               "  --help     this text\n"
               "  --version  the version\n",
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

    com_set_ctrl_c_hook(con_restore_terminal);
    // The speed as the driver takes it: a 16-bit value, as typed on the PC.
    if (com_configure(port, static_cast<int16_t>(speed), 7) != 0 && *com_open_error()) {
        // The capture goes on (the next key ends it); the user learns why nothing comes.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", com_open_error());
    }
    std::printf("Type any key to stop the capture\n");
    std::fflush(stdout);

    for (;;) {
        if (con_key_waiting())
            break;
        bool key = false;
        size_t taken = capture_turn(port, file, key);
        if (key)
            break;
        if (taken == 0) {
            const int fd = com_wakeup_fd();
            con_wait(std::span<const int>(&fd, fd >= 0 ? 1 : 0), IDLE_WAIT_MS);
            com_wakeup_clear();
        }
    }
    swallow_key();
    con_restore_terminal();

    std::fflush(file);
    struct stat st {};
    long size = fstat(fileno(file), &st) == 0 ? static_cast<long>(st.st_size) : 0;
    std::printf("\nCapture file <%s> contains %ld bytes.\n\n", name, size);
    std::fclose(file);
    com_close(port);
    std::printf("ZX9QRT binary capture program.\n");
    // The exit status after a capture: 0. Nothing in the system reads it.
    return 0;
}
