// orb5mon: the live telemetry monitor, with the station's outputs.
#include <cstdio>
#include <cstring>
#include <vector>

#include "monitor/app/listeners.h"
#include "monitor/app/monitor.h"
#include "share/share_station.h"

namespace {

// The help of --help, for a Linux user: the usage text that quit_monitor prints stays
// the monitor's own, with its DOS options only.
const char HELP_TEXT[] =
    "Usage: orb5mon [OPTION]...\n"
    "Live monitor of the housekeeping telemetry of low-orbit amateur satellites.\n"
    "It reads a packet TNC in KISS mode, or the satellite's direct (VLSI) serial\n"
    "stream, on a serial port, a pseudo-terminal or over TCP; checks every frame,\n"
    "calibrates the channels with the equations of its configuration, flags values\n"
    "outside their limits and pages them on an 80x25 text screen driven by single\n"
    "keys (key h lists them). Without a controlling terminal it runs headless, as\n"
    "under systemd. A station file with satellite lines has it receive up to 8\n"
    "satellites at once, told apart by their source addresses: the screen shows one,\n"
    "Tab the next.\n"
    "\n"
    "Options begin with a slash and may be given in upper or lower case; a later one\n"
    "overrides an earlier one, an unknown one is reported and skipped.\n"
    "  /c1, /c2          read port COM1 (the default) or COM2\n"
    "  /bSPEED, /sSPEED  line speed in baud, a standard one from 50 to 115200\n"
    "                    (default 19200); 0 replays the raw file of COMIN instead\n"
    "  /mp               a packet TNC in KISS mode (the default)\n"
    "  /ms               the satellite's direct serial stream (VLSI frames)\n"
    "  /mf, /mm          draw the first page and quit\n"
    "  /g                monochrome screen\n"
    "  /u                raw counts instead of calibrated values\n"
    "  /a                archive every packet to SATDATA/YYMMDDHH.ext\n"
    "  /t FILE           play the archive FILE back, a record a key; no port opened\n"
    "  /r FILE           replay the raw capture FILE of rawgrab instead of the port\n"
    "      --check       read the configuration, limits and station files, print\n"
    "                    each of their faults as one line (file:line: what) and\n"
    "                    exit; opens no port and no screen. The other options are\n"
    "                    read as a start reads them\n"
    "      --help        display this help and exit\n"
    "      --version     output version information and exit\n"
    "\n"
    "Environment:\n"
    "  SATCFG            directory of orb5mon.cfg and orb5mon.lim (default: the\n"
    "                    current directory)\n"
    "  SATDATA           directory of the archives and spool.tlm (default: the\n"
    "                    current directory)\n"
    "  COM1, COM2        what each port reaches: a serial device (default\n"
    "                    /dev/ttyS0, /dev/ttyS1), a pseudo-terminal, tcp:HOST:PORT\n"
    "                    (a KISS-over-TCP server) or tnc+tcp:HOST:PORT (a TNC\n"
    "                    behind a serial bridge)\n"
    "  COMIN             the raw file read at speed 0 (default ./comin)\n"
    "  ORB_LOCK_DIR      directory of the UUCP lock files (default /var/lock)\n"
    "  ORBSTATION        the station file (default ~/.config/orbtools/station.cfg,\n"
    "                    then /etc/orbtools/station.cfg)\n"
    "  NOTIFY_SOCKET, WATCHDOG_USEC  set by systemd: tell it when ready, ping its\n"
    "                    watchdog from the receive loop\n"
    "  NO_COLOR          any non-empty value forces the monochrome screen\n"
    "  TERM              the terminal's type\n"
    "  LC_ALL, LC_CTYPE, LANG  a UTF-8 locale shows the graphics characters as such\n"
    "\n"
    "Files:\n"
    "  SATCFG/orb5mon.cfg     channels, calibrations, status bits and options\n"
    "  SATCFG/orb5mon.lim     the limits of the channels\n"
    "  SATDATA/YYMMDDHH.ext   the archives of /a (ext: option archive, default tp)\n"
    "  SATDATA/spool.tlm      snapshots of key d\n"
    "  ./cfgspool             channel reports of key w\n"
    "  SATDATA/CONFIG/        with several satellites, each one's archives, spool.tlm\n"
    "                         and cfgspool, in the folder of its configuration\n"
    "  /var/lock/LCK..DEVICE  the lock file of the open port\n"
    "\n"
    "Exit status:\n"
    "  0  normal end: the quit key, SIGTERM, SIGHUP, the end of a playback, /mf\n"
    "  1  a configuration fault, a faulty station file, or a terminal that cannot\n"
    "     show the screen; with --check, any fault found\n"
    "  2  the port cannot be configured, another program holds it, or its line\n"
    "     cannot take the speed; a file of /t or /r missing or unreadable\n"
    "  3  Ctrl-C\n"
    "\n"
    "Full documentation: the manual page orb5mon(1), shown by 'man orb5mon'.\n";

}  // namespace

// Scans the whole command line for the three double-dash options first and only then starts the
// monitor, so a plain run reaches orb5mon_main with both hooks set and argc and argv just as they
// came in. Slash options are not looked at here; they pass through untouched.
int main(int argc, char** argv)
{
    // --help, --version and --check answer before anything is opened; the first of them
    // on the line wins, and every other argument keeps its meaning.
    for (int i = 1; i < argc; ++i) {
        // The comparison is exact and minds the case, unlike the slash options: --HELP matches
        // nothing here and goes on to orb5mon_main as an ordinary argument. The scan does not know
        // which arguments belong to an option either, so a --help that follows /t is answered as
        // help and not taken as a file name.
        if (std::strcmp(argv[i], "--help") == 0) {
            // fputs adds no newline, so the text has to end with its own. It goes to standard
            // output, where it can be piped into a pager.
            std::fputs(HELP_TEXT, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            // ORB_VERSION has to be a macro that expands to a string literal, because the compiler
            // joins it to the text before it; a number or a variable would not compile. puts adds
            // the newline.
            std::puts("orb5mon (orbtools) " ORB_VERSION);
            return 0;
        }
        // Options before --check have been passed over by the scan without effect, and those after
        // it have not been looked at. Both kinds go to station_check, so in "--check --help" the
        // second word is left to that function and no help is printed from here.
        if (std::strcmp(argv[i], "--check") == 0) {
            // Only the pointers are copied; the strings stay those of argv, which last as long as
            // the program. The null pointer that ends argv is not copied, so the list must be read
            // by its count and not up to a null.
            std::vector<char*> rest(argv, argv + argc);
            // Takes out --check itself, so that the rest reads like the command line of a normal
            // start. For "orb5mon /c2 --check /a", i is 2 and what remains is orb5mon, /c2 and /a,
            // a count of 3. As i starts at 1, the program name keeps its place at index 0.
            rest.erase(rest.begin() + i);
            // The result becomes the exit status of the program. This path leaves both hooks null
            // and never enters orb5mon_main.
            return station_check(static_cast<int>(rest.size()), rest.data());
        }
    }
    // Both hooks start as null and have to be set before orb5mon_main is called, as start-up runs
    // inside that call; a hook set after it would come too late.
    mon_names_hook = station_satellites;
    // A non-zero result from this hook ends start-up with that value as the exit status, before
    // the port and the screen are set.
    mon_start_hook = station_start;
    // This returns only for a fault met before the screen was set. Otherwise the program exits
    // from inside the call, through quit_monitor, so clean-up placed after this line would not run
    // at a normal end; it belongs in the end hook.
    return orb5mon_main(argc, argv);
}
