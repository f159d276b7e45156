// Start-up, command line and the single way out of orb5mon: options, configuration,
// port, screen, status line, first page, data directory, receive loop, shutdown.
#include "monitor/app/monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "console/console.h"
#include "monitor/app/listeners.h"
#include "monitor/app/loops.h"
#include "monitor/core/config.h"
#include "monitor/core/messages.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"
#include "monitor/display/views.h"
#include "monitor/links/kiss.h"
#include "serial/serial.h"

// The usage text that every quit_monitor prints; its last line says what orb5mon is.
const char usage_text[] =
    "corvid [options]\n"
    "Options:\n"
    "/b<speed>  Sets serial link speed.\n"
    "/mp         for QUILL AX.25 KISS mode.\n"
    "/ms         for QUILL VLSI serial mode.\n"
    "/c<comport> 1 for com1, etc.\n"
    "/g          forces 'Grey' (monochrome) screen.\n"
    "/a          turns on STANDARD ARCHIVING.\n"
    "/t <file>   Plays back from archive file.\n"
    "/r <file>   Plays back from raw data file.\n"
    "/u          Disable calibration equations. Display TLM counts.\n"
    "\nDefaults 19200 baud, COM1, Quill KISS mode, no archive.\n"
    "orb5mon is the reduced edition of corvid for housekeeping telemetry.\n";

namespace {

constexpr int SCAN_END = -1;   // the text ended before the value: accepted, no change
constexpr int SCAN_NONE = 0;   // the form does not fit
constexpr int SCAN_VALUE = 1;  // the value was read

// The forms "/<letter>%d": after the two characters optional blanks and a decimal
// number with an optional sign; what follows the number is ignored. A number outside
// low..high (what the setting holds) fits no form, so it is reported rather than wrapped.
int scan_number(std::string_view arg, char letter, long long low, long long high, int32_t& value)
{
    if (arg.empty() || (arg[0] == '/' && arg.size() == 1))
        return SCAN_END;
    if (arg[0] != '/' || arg[1] != letter)
        return SCAN_NONE;
    arg.remove_prefix(2);
    while (!arg.empty() && std::isspace(static_cast<unsigned char>(arg.front())))
        arg.remove_prefix(1);
    if (arg.empty())
        return SCAN_END;
    bool minus = false;
    if (arg.front() == '+' || arg.front() == '-') {
        minus = arg.front() == '-';
        arg.remove_prefix(1);
    }
    long long n = 0;
    auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
    if (ec != std::errc() || end == arg.data() || n < 0)
        return SCAN_NONE;
    if (minus)
        n = -n;
    if (n < low || n > high)
        return SCAN_NONE;
    value = static_cast<int32_t>(n);
    return SCAN_VALUE;
}

// The form "/m%c": the one character after the two (a blank included).
int scan_char(std::string_view arg, char letter, char& value)
{
    if (arg.empty() || (arg[0] == '/' && arg.size() == 1))
        return SCAN_END;
    if (arg[0] != '/' || arg[1] != letter)
        return SCAN_NONE;
    if (arg.size() == 2)
        return SCAN_END;
    value = arg[2];
    return SCAN_VALUE;
}

std::string lower_case(const char* text)
{
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Whether path names something that exists and is no folder.
bool names_a_file(const char* path)
{
    struct stat st {};
    return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

// Why the file at path cannot be read ("" when it can): a folder, or the system's
// reason for a failed open.
std::string unreadable(const char* path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st {};
    const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    close(fd);
    return folder ? std::strerror(EISDIR) : "";
}

// Keeps the first playback fault of the command line.
void playback_fault(mon_cmdline& cmd, const std::string& text)
{
    if (cmd.fault.empty())
        cmd.fault = text;
}

}  // namespace

const char* option_argument(int& i, int argc, char** argv)
{
    size_t len = std::strlen(argv[i]);
    if (len == 2) {
        // An argument that begins with "/" is an option unless it names an existing
        // file: so an absolute path after /t or /r is the file, and "/t /g" stays /g.
        if (i + 1 < argc && (argv[i + 1][0] != '/' || names_a_file(argv[i + 1])))
            return argv[++i];
        return nullptr;
    }
    if (len > 2)
        return argv[i] + 2;
    return nullptr;
}

void take_command_line(int argc, char** argv, mon_cmdline& cmd)
{
    for (int i = 1; i < argc; ++i) {
        std::string low = lower_case(argv[i]);
        int32_t number = 0;
        int r;
        if ((r = scan_number(low, 'c', INT16_MIN, INT16_MAX, number)) != SCAN_NONE) {
            if (r == SCAN_VALUE)
                cmd.port = number - 1;
            continue;
        }
        // The speed holds every line speed (115200 included); whether the line can be
        // set to it is asked of the driver at start-up.
        if ((r = scan_number(low, 'b', INT32_MIN, INT32_MAX, number)) != SCAN_NONE ||
            (r = scan_number(low, 's', INT32_MIN, INT32_MAX, number)) != SCAN_NONE) {
            if (r == SCAN_VALUE)
                cmd.speed = number;
            continue;
        }
        if ((r = scan_char(low, 'm', cmd.mode)) != SCAN_NONE)
            continue;
        if (low == "/g") {
            cmd.grey = true;
            continue;
        }
        if (low == "/u") {
            cmd.raw_counts = true;
            continue;
        }
        if (low == "/a") {
            cmd.archiving = true;
            continue;
        }
        // A /t or /r asks for a playback: without a file, or with one that cannot be
        // read, the run must not go on live, so the fault is kept for start-up to end
        // on (status 2) before any port is opened.
        if (low.starts_with("/r")) {
            const char* name = option_argument(i, argc, argv);
            if (name == nullptr) {
                playback_fault(cmd, "No file given after /r: nothing to replay.");
                continue;
            }
            if (std::string why = unreadable(name); !why.empty())
                playback_fault(cmd, std::string("Cannot replay ") + name + ": " + why + ".");
            cmd.speed = 0;
            cmd.replay = true;
            setenv("COMIN", name, 1);
            continue;
        }
        if (low.starts_with("/t")) {
            const char* name = option_argument(i, argc, argv);
            if (name == nullptr) {
                playback_fault(cmd, "No file given after /t: nothing to play back.");
                continue;
            }
            // The name is opened as typed; lower case serves matching only.
            if (cmd.playback)
                std::fclose(cmd.playback);
            cmd.playback_name = name;
            cmd.playback = nullptr;
            cmd.mode = 'p';
            if (std::string why = unreadable(name); !why.empty())
                playback_fault(cmd, std::string("Cannot play back ") + name + ": " + why + ".");
            else
                cmd.playback = std::fopen(name, "rb");
            continue;
        }
        char text[MSG_TEXT_SIZE];
        std::snprintf(text, sizeof text, "Unrecognized argument '%s'.", low.c_str());
        mon_tell(text, MSG_KEEP);
    }
    // A /m other than /mp after /t: the later option wins whole. Playback exists in
    // mode p only, so the file is closed and the run receives live in the mode asked
    // for, on a configured port, rather than running a link on a port never set up.
    if (cmd.playback && cmd.mode != 'p') {
        std::fclose(cmd.playback);
        cmd.playback = nullptr;
        std::fprintf(stderr, "Archive playback runs in mode p only; '%s' is not played back.\n",
                     cmd.playback_name);
    }
}

std::string status_line_text(const mon_cmdline& cmd)
{
    // A TCP port has no line speed: its kind stands there, and the peer in place of
    // the COM port where it fits, so the indicators keep their room on row 25.
    constexpr size_t ROOM_AFTER = sizeof "ARCHIVE ERR" - 1;
    const char* kind = cmd.playback ? "" : com_tcp_scheme(cmd.port);
    const std::string speed = *kind != '\0' ? kind : std::to_string(cmd.speed) + " baud";
    std::string port = "com" + std::to_string(cmd.port + 1);
    char satellite[16];
    // The satellite shown (the default profile's number before one is handed down).
    const int16_t satnum = views.sat != nullptr ? views.sat->satnum : sat_profile{}.satnum;
    std::snprintf(satellite, sizeof satellite, "%s-%2d", satnum >= 10 ? "HERON" : "Quill",
                  static_cast<int>(satnum));
    const std::string head_rest = std::string(" | ") + satellite + " | ";
    std::string line = "orb5mon  | " + speed + " | ";
    if (const char* peer = *kind != '\0' ? com_tcp_peer(cmd.port) : ""; *peer != '\0') {
        // The longest tail of the line: a mode label and ARCHIVE OFF.
        const size_t whole = line.size() + std::strlen(peer) + head_rest.size() +
                             std::strlen("PCE  | ARCHIVE OFF | ");
        if (whole + ROOM_AFTER <= CON_COLS)
            port = peer;
    }
    line += port + head_rest;
    switch (cmd.mode) {
    case 's': line += "VLSI | "; break;
    case 'f': line += "FAD  | "; break;
    case 'm': line += "MSAT | "; break;
    case 'p': line += "PCE  | "; break;
    default: break;
    }
    if (cmd.playback)
        line += "TLM PLAYBACK  | ";
    else
        line += mon.archiving ? "ARCHIVE ON  | " : "ARCHIVE OFF | ";
    if (cmd.speed == 0)
        line += "RAW PLAYBACK";
    return line;
}

void status_line(const mon_cmdline& cmd)
{
    con_output_text(status_line_text(cmd).c_str());
}

void select_screen_mode()
{
    if (!mon.grey && con_set_video_mode(CON_MODE_COLOUR)) {
        mon.screen_mode = CON_MODE_COLOUR;
        return;
    }
    con_set_video_mode(CON_MODE_MONO);
    mon.screen_mode = CON_MODE_MONO;
    mon.bkcolor = 0;
    mon.namecolor = 7;
    mon.valcolor = 7;
    mon.color1 = 7;
    mon.color0 = 7;
}

void set_up_screen(const mon_cmdline& cmd)
{
    select_screen_mode();
    reverse_colours();
    con_set_window(1, 1, CON_ROWS, CON_COLS);
    con_clear_screen();
    con_set_position(CON_ROWS, 1);
    status_line(cmd);
    mon_indicators_reset(status_line_text(cmd).c_str(), cmd.speed != 0 && cmd.playback == nullptr);
    con_set_window(1, 1, CON_ROWS - 1, CON_COLS);
    normal_colours();
    con_clear_window();
    redraw();
}

int16_t quit_hook()
{
    mon_poll_ctrl_c();
    return static_cast<int16_t>(mon_end_signal_seen());
}

void quit_monitor(int port)
{
    mon_run_end_hook();
    // The start mode is the terminal as it was found: the console puts back its modes,
    // alternate screen and cursor.
    con_clear_screen();
    con_set_video_mode(CON_MODE_START);
    // A KISS-only peer (tcp:) has no command mode to return to.
    if (com_kiss_only(port) == 0)
        for (unsigned char byte : KISS_RETURN)
            com_putc(port, byte);
    com_close(port);
    archive_close(archive_station());
    std::fputs(usage_text, stdout);
    mon.quit_flag = true;
    std::exit(0);
}

namespace {

// Whether the data folder named by SATDATA is there: told when it is not (the archive,
// the dump and the SiDS queue would go nowhere); start-up goes on.
void check_data_folder()
{
    const char* value = std::getenv("SATDATA");
    if (value == nullptr || *value == '\0')
        return;
    std::string dir = mon.archive_prefix;
    if (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (dir.empty())
        return;
    struct stat st {};
    char text[MSG_TEXT_SIZE];
    if (stat(dir.c_str(), &st) != 0)
        std::snprintf(text, sizeof text, "SATDATA %s: %s", dir.c_str(), std::strerror(errno));
    else if (!S_ISDIR(st.st_mode))
        std::snprintf(text, sizeof text, "SATDATA %s: %s", dir.c_str(), std::strerror(ENOTDIR));
    else
        return;
    mon_tell(text, MSG_KEEP);
}

}  // namespace

int orb5mon_main(int argc, char** argv)
{
    mon_cmdline cmd;
    take_command_line(argc, argv, cmd);
    // The one satellite of this run, handed to everything that needs it. It lives as long
    // as the process, never freed: quit_monitor ends the run from within the loops, and
    // an early return may leave an output's thread reading it until exit.
    sat_profile& sat = *new sat_profile;
    views.sat = &sat;
    // A playback asked for without its file ends here: nothing was opened yet.
    if (!cmd.fault.empty()) {
        std::fprintf(stderr, "%s\n", cmd.fault.c_str());
        return 2;
    }
    // A terminal that cannot show the screen (no terminfo entry, no cursor addressing)
    // would leave the operator with nothing to see. Without a controlling terminal the
    // monitor runs headless and none of this applies.
    if (const char* why = con_screen_problem()) {
        std::fprintf(stderr, "%s\n", why);
        return 1;
    }
    mon.grey = cmd.grey;
    mon.raw_counts = cmd.raw_counts;
    mon.archiving = cmd.archiving;

    if (int status = mon_show_config(load_config(sat, mon.cfg_name)); status != 0)
        return status;
    set_archive_dir();
    check_data_folder();
    if (mon_start_hook != nullptr) {
        if (int status = mon_start_hook(cmd, sat); status != 0)
            return status;
    }

    if (!cmd.playback) {
        // A speed the line cannot be set to is a fault of the port's set-up: the status
        // line shows only the speed the line really runs at.
        if (cmd.speed != 0 && com_speed_settable(cmd.speed) == 0) {
            std::fputs("Error configuring COM port.\n", stdout);
            std::printf("%ld baud: not a speed the line can be set to (%s).\n",
                        static_cast<long>(cmd.speed), com_speed_list());
            return 2;
        }
        // A replay reads and sends through its files alone: no device is opened.
        com_raw_without_device(cmd.replay ? 1 : 0);
        if (cmd.replay)
            mon_replay_of_r();
        orb_report why;
        const int16_t r = com_configure(cmd.port, cmd.speed, 7, &why);
        if (r != 0) {
            std::fputs("Error configuring COM port.\n", stdout);
            if (r == -3)
                std::fputs("XSERIO must be removed.\n", stdout);
            if (why.message[0] != '\0')
                std::printf("%s\n", why.message);
            return 2;
        }
        // A device that kept another speed than the one asked for: the status line would
        // show a speed the line does not have.
        const int32_t real = com_line_speed(cmd.port);
        if (cmd.speed != 0 && real != 0 && real != cmd.speed) {
            std::fputs("Error configuring COM port.\n", stdout);
            std::printf("The line runs at %ld baud, not %ld: the device did not take the speed.\n",
                        static_cast<long>(real), static_cast<long>(cmd.speed));
            com_close(cmd.port);
            return 2;
        }
        com_set_handshake(0);
        com_dtr_rts_off(cmd.port);
        com_flush(cmd.port);
    }
    mon_port_ready(cmd.playback ? -1 : cmd.port);

    // What loading printed reaches its file or pipe before the screen takes over, also
    // when the run later ends by Ctrl-C, which leaves without flushing the streams.
    std::fflush(nullptr);
    mon_take_end_signals(cmd.port);
    set_up_screen(cmd);
    set_archive_dir();

    if (cmd.mode == 'p')
        kiss_link_run(sat, cmd.port, cmd.playback);
    else if (cmd.mode == 's')
        vlsi_link_run(sat, cmd.port);
    quit_monitor(cmd.port);
}
