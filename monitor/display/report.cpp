// The snapshot dump and the printable channel report. Both files are DOS text files:
// every line end is written as CR LF, whatever the platform; both are opened for
// appending, created when missing, and closed before the call returns. Each goes out
// whole in one write: a full disk leaves no part of a snapshot or listing in its file.
#include "monitor/display/report.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "console/console.h"
#include "monitor/core/dates.h"
#include "monitor/core/files.h"
#include "monitor/core/messages.h"
#include "monitor/core/settings.h"
#include "monitor/display/views.h"
#include "sat/sat_profile.h"
#include "sat/sat_calibrate.h"

namespace {

constexpr char DUMP_NAME[] = "spool.tlm";
constexpr char REPORT_NAME[] = "cfgspool";
constexpr int FIELDS_PER_LINE = 3;

// Adds text with every '\n' as CR LF.
void dos_puts(std::string& f, const char* text)
{
    for (const char* p = text; *p; p++) {
        if (*p == '\n')
            f += '\r';
        f += *p;
    }
}

// Appends the whole text to the file at path: 0 written, -1 not opened, -2 not written
// (the file as it was); error is then the system's reason.
int append_file(const char* path, const std::string& text, int& error)
{
    int fd = file_open_append(path);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    int r = 0;
    if (file_append_whole(fd, text.data(), text.size()) != 0) {
        error = errno;
        r = -2;
    }
    if (close(fd) != 0 && r == 0) {
        error = errno;
        r = -2;
    }
    return r;
}

// A message of the keys 'd' and 'w'. Standard error that is the terminal of the screen
// (the controlling terminal) would be painted over the page behind the presenter's
// back: there it goes into the cell buffer at the text position, as the PC showed it,
// and the next redraw clears it. Any other standard error gets it as it is.
void tell(const char* text)
{
    if (isatty(STDERR_FILENO) && tcgetsid(STDERR_FILENO) != -1) {
        con_output_text(text);
        return;
    }
    std::fputs(text, stderr);
}

// What the key did, on the message line at once: what was written and where, or why
// not. A failure also keeps its own message (tell) and adds the file and the system's
// reason on the line after it.
void tell_result(int r, int error, const char* what, const char* path, const char* failure)
{
    char text[MSG_TEXT_SIZE];
    if (r == 0) {
        std::snprintf(text, sizeof text, "%s appended to %s", what, path);
        msg_post(text, MSG_NOW);
        return;
    }
    char reason[MSG_TEXT_SIZE];
    std::snprintf(reason, sizeof reason, "%s: %s", path, std::strerror(error));
    tell((std::string(failure) + reason + "\n").c_str());
    // The message line holds what fits; the rest of a long path is cut.
    if (std::snprintf(text, sizeof text, "%s not written: %s", what, reason) >= static_cast<int>(sizeof text))
        text[sizeof text - 1] = '\0';
    msg_post(text, MSG_NOW);
}

// The 24-character date text Www Mmm DD hh:mm:ss YYYY of t in UTC, day with a zero.
void date_text(char* text, size_t size, time_t t)
{
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) {
        std::snprintf(text, size, "%24s", "");
        return;
    }
    std::snprintf(text, size, "%s %s %02d %02d:%02d:%02d %d", DAYS[tm.tm_wday % 7],
                  MONTHS[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
}

// Writes the 26-character field of sample j of channel c: name, then value or bits.
void dump_field(std::string& f, int c, int j)
{
    const sat_profile& sat = *views.sat;
    const tlm_channel& ch = sat.chan[c];
    char value[VALUE_WIDTH + BITS_WIDTH + 1];
    char field[64];
    if (ch.type == CHAN_STATUS) {
        format_bits(value, ch.samples[j]);
        std::snprintf(field, sizeof field, "%-12.12s%s", ch.name, value);
    } else {
        format_value(value, sat, c, ch.samples[j]);
        std::snprintf(field, sizeof field, "%-16.16s%s", ch.name, value);
    }
    f += field;
}

}  // namespace

void filesave()
{
    const sat_profile& sat = *views.sat;
    time_t now = std::time(nullptr);
    // With several satellites each one's files are in its own folder.
    const char* folder = views.sat_folder != nullptr ? views.sat_folder : mon.archive_prefix;
    const char* config = views.sat_config != nullptr ? views.sat_config : mon.cfg_name;
    std::string path = std::string(folder) + DUMP_NAME;
    std::string f;
    char line[128];
    char date[32];
    date_text(date, sizeof date, now);
    std::snprintf(line, sizeof line, "Time       : %s\n", date);
    dos_puts(f, line);
    std::snprintf(line, sizeof line, "Config file: %s\n", config);
    dos_puts(f, line);
    int fields = 0;
    for (int c = 0; c < MAX_NCHANS; c++) {
        const tlm_channel& ch = sat.chan[c];
        if (ch.type == CHAN_UNDEFINED)
            continue;
        // The status words begin a line of their own.
        if (c == sat.status) {
            dos_puts(f, "\n");
            fields = 0;
        }
        if (ch.samples == nullptr)
            continue;
        for (int j = 0; j < ch.nsamples; j++) {
            dump_field(f, c, j);
            if (++fields == FIELDS_PER_LINE) {
                dos_puts(f, "\n");
                fields = 0;
            }
        }
    }
    dos_puts(f, "\n\n");
    int error = 0;
    int r = append_file(path.c_str(), f, error);
    tell_result(r, error, "Snapshot", path.c_str(),
                r == -1 ? "filesave: Couldn't open dump file. Disk probably full.\n"
                        : "filesave: Error text file.  Disk probably full.\n");
}

void write_report()
{
    const sat_profile& sat = *views.sat;
    std::string f;
    char line[160];
    std::snprintf(line, sizeof line, "Quill-%d TELEMETRY CHANNEL ALLOCATIONS\n", sat.satnum);
    dos_puts(f, line);
    std::snprintf(line, sizeof line, "From file %s.\n",
                  views.sat_config != nullptr ? views.sat_config : mon.cfg_name);
    dos_puts(f, line);
    dos_puts(f,
             "ANALOG CHANNELS.\n\nChannel\t        Name                  \tEquation\n"
             "-------\t------------------------------\t--------\n");
    for (int c = 0; c < MAX_NCHANS; c++) {
        const tlm_channel& ch = sat.chan[c];
        if (ch.type != CHAN_ANALOG)
            continue;
        char name_units[40];
        std::snprintf(name_units, sizeof name_units, "%.16s (%.14s)", ch.name, ch.units);
        char equation[96];
        if (ch.coef_sq != 0)
            std::snprintf(equation, sizeof equation, "(N^2 * %lg)+(N * %lg)%+lg\n", ch.coef_sq,
                          ch.coef_lin, ch.coef_const);
        else
            std::snprintf(equation, sizeof equation, "(N * %lg)%+lg\n", ch.coef_lin, ch.coef_const);
        std::snprintf(line, sizeof line, "%4d   \t%-30.30s\t%s", c, name_units, equation);
        dos_puts(f, line);
    }
    dos_puts(f, "\nDIGITAL STATUS POINTS\n");
    dos_puts(f,
             "Bit  \tMeaning                  \t         1          \t         0          \n"
             "-----\t-------------------------\t--------------------\t--------------------\n");
    for (int k = 0; k < MAX_SBITS; k++) {
        const status_bit& b = sat.bits[k];
        if (b.defined != 1)
            continue;
        std::snprintf(line, sizeof line, "%3d  \t%-25.25s\t%-20.20s\t%-20.20s\n", k, b.name,
                      b.text1, b.text0);
        dos_puts(f, line);
    }
    // Nothing is written when the file cannot be opened; the operator learns why the key
    // did nothing. A lost listing is told too, as for the dump.
    // One satellite's report is in the current directory, as it always was; with several
    // each one's is in its folder of the data directory, beside its dump.
    const std::string path =
        views.sat_folder != nullptr ? std::string(views.sat_folder) + REPORT_NAME : REPORT_NAME;
    int error = 0;
    int r = append_file(path.c_str(), f, error);
    tell_result(r, error, "Channel report", path.c_str(),
                r == -1 ? "write_report: Couldn't open report file cfgspool.\n"
                        : "write_report: Error writing report file cfgspool.\n");
}
