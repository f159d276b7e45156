// The snapshot dump and the printable channel report. Both files are DOS text files:
// every line end is written as CR LF, whatever the platform; both are opened for
// appending, created when missing, and closed before the call returns.
#include "monitor/display/report.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "monitor/core/settings.h"
#include "monitor/core/tables.h"
#include "monitor/display/calibrate.h"
#include "monitor/display/dates.h"

namespace {

constexpr char DUMP_NAME[] = "spool.tlm";
constexpr char REPORT_NAME[] = "cfgspool";
constexpr int FIELDS_PER_LINE = 3;

// Writes text with every '\n' as CR LF.
void dos_puts(FILE* f, const char* text)
{
    for (const char* p = text; *p; p++) {
        if (*p == '\n')
            std::fputc('\r', f);
        std::fputc(*p, f);
    }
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
void dump_field(FILE* f, int c, int j)
{
    const tlm_channel& ch = tlm_chan[c];
    char value[VALUE_WIDTH + BITS_WIDTH + 1];
    char field[64];
    if (ch.type == CHAN_STATUS) {
        format_bits(value, ch.samples[j]);
        std::snprintf(field, sizeof field, "%-12.12s%s", ch.name, value);
    } else {
        format_value(value, c, ch.samples[j]);
        std::snprintf(field, sizeof field, "%-16.16s%s", ch.name, value);
    }
    std::fputs(field, f);
}

}  // namespace

void filesave()
{
    time_t now = std::time(nullptr);
    std::string path = std::string(mon.archive_prefix) + DUMP_NAME;
    // Binary mode: the CR LF line ends are written here, not by the library.
    FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) {
        std::fputs("filesave: Couldn't open dump file. Disk probably full.\n", stderr);
        return;
    }
    char line[128];
    char date[32];
    date_text(date, sizeof date, now);
    std::snprintf(line, sizeof line, "Time       : %s\n", date);
    dos_puts(f, line);
    std::snprintf(line, sizeof line, "Config file: %s\n", mon.cfg_name);
    dos_puts(f, line);
    int fields = 0;
    for (int c = 0; c < MAX_NCHANS; c++) {
        const tlm_channel& ch = tlm_chan[c];
        if (ch.type == CHAN_UNDEFINED)
            continue;
        // The status words begin a line of their own.
        if (c == mon.status) {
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
    // A full disk shows up at the latest when the buffer is flushed.
    bool failed = std::fflush(f) != 0 || std::ferror(f) != 0;
    if (failed)
        std::fputs("filesave: Error text file.  Disk probably full.\n", stderr);
    if (std::fclose(f) != 0 && !failed)
        std::fputs("filesave: Error text file.  Disk probably full.\n", stderr);
}

void write_report()
{
    // Binary mode: the CR LF line ends are written here, not by the library.
    FILE* f = std::fopen(REPORT_NAME, "ab");
    if (f == nullptr) {
        // Nothing is written; the operator learns why the key did nothing.
        std::fputs("write_report: Couldn't open report file cfgspool.\n", stderr);
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "Quill-%d TELEMETRY CHANNEL ALLOCATIONS\n", mon.satnum);
    dos_puts(f, line);
    std::snprintf(line, sizeof line, "From file %s.\n", mon.cfg_name);
    dos_puts(f, line);
    dos_puts(f,
             "ANALOG CHANNELS.\n\nChannel\t        Name                  \tEquation\n"
             "-------\t------------------------------\t--------\n");
    for (int c = 0; c < MAX_NCHANS; c++) {
        const tlm_channel& ch = tlm_chan[c];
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
        const status_bit& b = status_bits[k];
        if (b.defined != 1)
            continue;
        std::snprintf(line, sizeof line, "%3d  \t%-25.25s\t%-20.20s\t%-20.20s\n", k, b.name,
                      b.text1, b.text0);
        dos_puts(f, line);
    }
    // The report has no message for a failed write in its layout; a lost listing is
    // still told, as for the dump.
    bool failed = std::fflush(f) != 0 || std::ferror(f) != 0;
    if (std::fclose(f) != 0)
        failed = true;
    if (failed)
        std::fputs("write_report: Error writing report file cfgspool.\n", stderr);
}
