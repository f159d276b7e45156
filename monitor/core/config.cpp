// Reader of the configuration file: finds it, splits it into lines, hands each line to
// the reader of its kind, which fills the channel tables or a setting, and finally reads
// the limits file beside it. What the readers have to say is added to a cfg_result.

#include "monitor/core/config.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "monitor/core/history.h"
#include "sat/sat_profile.h"

namespace {

// Scratch fields (names, units, the option value) are read into buffers of a whole line:
// a field can never be longer than the line it comes from, so the widths in the formats
// (99) never cut a field; they only make the bound visible. Fields with a width of their
// own in the file format (49 and 14 on a status-bit line) keep it, because a longer field
// must make the line fail.
constexpr int SCRATCH = CFG_LINE_MAX + 1;
static_assert(CFG_LINE_MAX == 99, "the field widths in the formats below are 99");

// A line as read: CFG_LINE_MAX characters, "\r\n" and the NUL.
constexpr int LINE_BUF = CFG_LINE_MAX + 3;

const char* const ANALOG_PLAIN =
    "%*c %d , %99[^,] , %lf , %lf , %lf , %d, %*f , %*f , %99[^,\n]";
const char* const ANALOG_LINEAR =
    "%*c %d , %99[^,], ( %*[Xx] * %lf ) %lf , %d , %*f , %*f , %99[^,\n]";
const char* const ANALOG_QUADRATIC =
    "%*c %d , %99[^,], ( %*[Xx] ^ 2 * %lf ) + ( %*[Xx] * %lf ) %lf , %d , %*f , %*f , "
    "%99[^,\n]";
const char* const STATUS_CHANNEL = "%*c %d , %99[^,] \n";
// The last text is read whole and cut to its field by copy_field, at a letter boundary.
const char* const STATUS_BIT = "%*c %d , %49[^,], %14[^,], %99[^,\n] \n";
const char* const ENG_CHANNEL = "%*c %d , %d , %99[^,] , %99s \n";
const char* const SLOT_NUMBER = "%*c %d";

// The option lines that set a number, tried in this order.
struct option_format {
    const char* format;
    int16_t monitor_settings::*setting;  // a setting of the screen or the link, or
    int16_t sat_profile::*sat_setting;   // one of the satellite's (the other one null)
    bool hex;  // %x (unsigned) rather than %d
};
constexpr option_format OPTION_NUMBERS[] = {
    {"o namecolor = %d", &monitor_settings::namecolor, nullptr, false},
    {"o valcolor = %d", &monitor_settings::valcolor, nullptr, false},
    {"o limcolor = %d", &monitor_settings::limcolor, nullptr, false},
    {"o 0color = %d", &monitor_settings::color0, nullptr, false},
    {"o 1color = %d", &monitor_settings::color1, nullptr, false},
    {"o fadsyn0 = %x", &monitor_settings::fadsyn0, nullptr, true},
    {"o fadsyn1 = %x", &monitor_settings::fadsyn1, nullptr, true},
    {"o satnum = %d", nullptr, &sat_profile::satnum, false},
    {"o status = %d", nullptr, &sat_profile::status, false},
};
const char* const OPTION_ARCHIVE = "o archive = %99s";
const char* const OPTION_NORAD = "o norad = %ld";
const char* const OPTION_BEACON = "o beacon_period = %lf %c";  // a second field: a fault
const char* const OPTION_SOURCE = "o source = %99s";
const char* const OPTION_DESTINATION = "o destination = %99s";

// Every option's format, for the names of the options: the word after "o " of each. A
// new option line gets its format here too, or its lines are told as unknown.
constexpr const char* const* OPTION_FORMATS_OTHER[] = {&OPTION_ARCHIVE, &OPTION_NORAD,
                                                       &OPTION_BEACON, &OPTION_SOURCE,
                                                       &OPTION_DESTINATION};

// The name of an option in its format: from after "o " to the next blank.
std::string_view format_name(const char* format)
{
    std::string_view f(format + 2);
    return f.substr(0, f.find(' '));
}

// Whether name (lower case) is that of an option.
bool option_known(std::string_view name)
{
    for (const option_format& option : OPTION_NUMBERS)
        if (format_name(option.format) == name)
            return true;
    for (const char* const* format : OPTION_FORMATS_OTHER)
        if (format_name(*format) == name)
            return true;
    return false;
}

// Copies the line without its line end ("\n" or "\r\n") into text (LINE_BUF bytes), so
// that no CR or LF ends up in the last field.
void strip_line_end(const char* line, char* text)
{
    size_t len = strnlen(line, LINE_BUF - 1);
    if (len > 0 && line[len - 1] == '\n')
        --len;
    if (len > 0 && line[len - 1] == '\r' && line[len] == '\n')
        --len;
    memcpy(text, line, len);
    text[len] = '\0';
}

// Copies at most size - 1 bytes of src into dst and ends it with a NUL. A cut never
// falls inside a UTF-8 sequence: a letter that would be split is left out whole.
void copy_field(char* dst, size_t size, const char* src)
{
    size_t len = strnlen(src, size - 1);
    auto byte = [&](size_t i) { return static_cast<unsigned char>(src[i]); };
    if ((byte(len) & 0xC0) == 0x80) {
        size_t lead = len;
        while (lead > 0 && len - lead < 3 && (byte(lead - 1) & 0xC0) == 0x80)
            lead--;
        if (lead > 0) {
            unsigned c = byte(lead - 1);
            size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (c < 0xF8 && lead - 1 + n > len)
                len = lead - 1;
        }
    }
    memcpy(dst, src, len);
    dst[len] = '\0';
}

// Appends printf-style text to out.
[[gnu::format(printf, 2, 3)]] void append_text(std::string& out, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof text) {
        out.append(text, static_cast<size_t>(n));
        return;
    }
    std::string longer(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    vsnprintf(longer.data(), longer.size(), format, args);
    va_end(args);
    out.append(longer, 0, static_cast<size_t>(n));
}

// The text of a line as a diagnostic shows it: without its line end, in quotes (its
// first character is what a reader looks at), every control character as '?' so that
// nothing of the line can move a cursor or end the diagnostic's line.
std::string quoted_line(const char* line)
{
    char text[LINE_BUF];
    strip_line_end(line, text);
    std::string q = "'";
    for (const char* c = text; *c != '\0'; ++c)
        q += static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F ? '?' : *c;
    q += '\'';
    return q;
}

void add_diag(cfg_result& result, int line_no, cfg_kind kind, bool fatal, bool on_stderr,
              std::string text, std::string what)
{
    result.diags.push_back({line_no, kind, fatal, on_stderr, std::move(text), {}, std::move(what)});
    if (fatal)
        result.status = 1;
}

// A line that took no effect: its one line only, nothing on the streams.
void add_note(cfg_result& result, int line_no, std::string what)
{
    add_diag(result, line_no, CFG_NOTE, false, true, "", std::move(what));
}

// The progress text of a record, shown on standard output.
void progress(cfg_result& result, int line_no, const char* format, int number)
{
    char text[40];  // the longest: "Engineering -2147483648\r"
    int n = snprintf(text, sizeof text, format, number);
    result.diags.push_back({line_no, CFG_PROGRESS, false, false,
                            std::string(text, static_cast<size_t>(n))});
}

// The progress text of channel chan (0 to MAX_NCHANS - 1), "Channel %03d" and then
// tail, shown on standard output. Made without a format: every channel line has one.
void channel_progress(cfg_result& result, int line_no, int chan, std::string_view tail)
{
    static_assert(MAX_NCHANS <= 1000, "three digits");
    std::string text = "Channel 000";
    text[8] = static_cast<char>('0' + chan / 100);
    text[9] = static_cast<char>('0' + chan / 10 % 10);
    text[10] = static_cast<char>('0' + chan % 10);
    text += tail;
    result.diags.push_back({line_no, CFG_PROGRESS, false, false, std::move(text)});
}

// The error report of a faulty line (shown on standard error): heading, the line as
// read and (assigned >= -1) the count of converted fields; what (the line's kind)
// starts its one line, the line itself follows.
constexpr int NO_COUNT = INT_MIN;
void report_line(cfg_result& result, const char* heading, int line_no, const char* line,
                 int assigned, const char* what)
{
    std::string text;
    append_text(text, heading, line_no);
    append_text(text, "Input buffer shows '%s'\n", line);
    if (assigned != NO_COUNT)
        append_text(text, "Only %d numbers assigned.\n", assigned);
    add_diag(result, line_no, CFG_FAULT, false, true, std::move(text),
             std::string(what) + ": " + quoted_line(line));
}

// A fault that stops loading: one message on standard output, status 1.
void config_fatal(cfg_result& result, int line_no, const char* message, std::string what)
{
    add_diag(result, line_no, CFG_FAULT, true, false, message, std::move(what));
}

// The fatal fault of a number past its table: "channel 80 past the table (0 to 79)".
void past_table(cfg_result& result, int line_no, const char* message, const char* thing,
                int number, int size)
{
    std::string what;
    append_text(what, "%s %d past the table (0 to %d)", thing, number, size - 1);
    config_fatal(result, line_no, message, std::move(what));
}

// The fatal fault of a channel whose arrays cannot be allocated (standard error).
void out_of_memory(cfg_result& result, int line_no, int chan)
{
    std::string text;
    append_text(text, "tlm_chan: Out of memory error at chan %d.\n", chan);
    std::string what;
    append_text(what, "out of memory at channel %d", chan);
    add_diag(result, line_no, CFG_FAULT, true, true, std::move(text), std::move(what));
}

// Gives channel chan a fresh samples array of n elements, all -1; false when there is no
// memory. An array of an earlier line of the same channel is released: it is still
// loading, so nothing else holds it.
bool alloc_samples(sat_profile& sat, int chan, int n)
{
    tlm_channel& ch = sat.chan[chan];
    if (sat.owns_samples)
        free(ch.samples);
    sat.owns_samples = true;
    ch.samples = static_cast<int16_t*>(calloc(static_cast<size_t>(n), sizeof(int16_t)));
    if (ch.samples == nullptr)
        return false;
    for (int i = 0; i < n; ++i)
        ch.samples[i] = -1;
    ch.nsamples = static_cast<int16_t>(n);
    ch.next_sample = 0;
    return true;
}

// True when a channel line of n samples at slot_counter keeps every slot and the sample
// count within their int16 fields. A count of 0 or less is not a channel.
bool slots_fit(int slot_counter, int n)
{
    return n > 0 && n <= INT16_MAX - slot_counter + 1;
}

// Lines p and +: the slot counter becomes value, unless it would leave 0..INT16_MAX
// (slots are int16 and never negative); such a line changes nothing, like one without a
// readable number.
void set_slot_counter(int& slot_counter, long value)
{
    if (value >= 0 && value <= INT16_MAX)
        slot_counter = static_cast<int>(value);
}

}  // namespace

std::string cfg_diag_line(const cfg_diag& d)
{
    if (d.what.empty())
        return "";
    std::string line = d.file;
    if (d.line > 0)
        line += ":" + std::to_string(d.line);
    return line + ": " + d.what;
}

std::string config_path(const char* satcfg, const char* base, const char* ext)
{
    std::string path;
    // An empty SATCFG names no directory: the files are taken from the current one, as
    // without SATCFG (rather than from the root, which nobody means by it).
    if (satcfg != nullptr && satcfg[0] != '\0') {
        dir_value parts = split_dir_value(satcfg);
        path = dir_prefix(parts.drive, parts.dir);
    }
    path += base;
    path += ext;
    return path;
}

bool cfg_read_file(const char* path, std::string& text)
{
    FILE* file = fopen(path, "rb");
    if (file == nullptr)
        return false;
    text.clear();
    char chunk[8192];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    bool ok = !ferror(file);  // a directory opens but cannot be read
    fclose(file);
    return ok;
}

std::string_view cfg_next_line(std::string_view text, size_t& pos, int max)
{
    size_t start = pos;
    size_t end = start;
    size_t limit = start + static_cast<size_t>(max);
    while (end < text.size() && end < limit && text[end] != '\n') {
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            break;
        ++end;
    }
    // A line end right after the last character belongs to this line, also when the
    // line has the full length.
    if (end < text.size() && text[end] == '\n')
        end += 1;
    else if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n')
        end += 2;
    pos = end;
    return text.substr(start, end - start);
}

bool cfg_int_fits(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool minus = *text == '-';
    if (*text == '+' || *text == '-')
        ++text;
    const char* end = text;
    while (*end >= '0' && *end <= '9')
        ++end;
    if (end == text)
        return true;
    long long n = 0;
    auto [stop, ec] = std::from_chars(text, end, n);
    (void)stop;
    if (ec != std::errc())
        return false;
    return minus ? -n >= INT_MIN : n <= INT_MAX;
}

// The number after the line's first character (the line kind) fits an int: a channel or
// bit number past that range is a read error of its line, never a wrapped number.
static bool line_number_fits(const char* text)
{
    return text[0] != '\0' && cfg_int_fits(text + 1);
}

void read_analog_line(sat_profile& sat, const char* line, int line_no, int& slot_counter,
                      cfg_result& result)
{
    char text[LINE_BUF];
    strip_line_end(line, text);
    int chan = 0;
    int count = 0;
    char name[SCRATCH];
    char units[SCRATCH];
    double sq = 0.0;
    double lin = 0.0;
    double cst = 0.0;
    int n = sscanf(text, ANALOG_PLAIN, &chan, name, &sq, &lin, &cst, &count, units);
    bool ok = n == 7;
    if (!ok) {
        sq = 0.0;
        n = sscanf(text, ANALOG_LINEAR, &chan, name, &lin, &cst, &count, units);
        ok = n == 6;
    }
    if (!ok) {
        n = sscanf(text, ANALOG_QUADRATIC, &chan, name, &sq, &lin, &cst, &count, units);
        ok = n == 7;
    }
    ok = ok && line_number_fits(text);
    if (ok && chan >= MAX_NCHANS) {
        past_table(result, line_no, "ERROR: You must increase MAX_NCHANS and recompile.\n",
                   "channel", chan, MAX_NCHANS);
        return;
    }
    // A negative channel number and a sample count of 0 or less (or one whose slots
    // would not fit the int16 slot field) are read errors of the line.
    if (!ok || chan < 0 || !slots_fit(slot_counter, count)) {
        report_line(result, "Error reading analog channel.  File line %d.\n", line_no, line,
                    n, "error reading analog channel");
        return;
    }
    channel_progress(result, line_no, chan, "          \r");
    tlm_channel& ch = sat.chan[chan];
    ch.type = CHAN_ANALOG;
    copy_field(ch.name, sizeof ch.name, name);
    copy_field(ch.units, sizeof ch.units, units);
    if (mon.raw_counts) {
        ch.coef_sq = 0.0;
        ch.coef_lin = 1.0;
        ch.coef_const = 0.0;
    } else {
        ch.coef_sq = sq;
        ch.coef_lin = lin;
        ch.coef_const = cst;
    }
    ch.slot = static_cast<int16_t>(slot_counter);
    if (!alloc_samples(sat, chan, count) || hist_alloc(sat, chan) != 0) {
        out_of_memory(result, line_no, chan);
        return;
    }
    slot_counter += count;
}

void read_status_channel_line(sat_profile& sat, const char* line, int line_no, int& slot_counter,
                              cfg_result& result)
{
    char text[LINE_BUF];
    strip_line_end(line, text);
    int chan = 0;
    char name[SCRATCH];
    int n = sscanf(text, STATUS_CHANNEL, &chan, name);
    bool ok = n == 2 && line_number_fits(text);
    if (ok && chan >= MAX_NCHANS) {
        past_table(result, line_no, "ERROR: You must increase MAX_NCHANS and recompile.\n",
                   "channel", chan, MAX_NCHANS);
        return;
    }
    // A negative channel number is a read error of the line.
    if (!ok || chan < 0 || !slots_fit(slot_counter, 1)) {
        report_line(result, "Error reading status channel.  File line %d.\n", line_no, line,
                    n, "error reading status channel");
        return;
    }
    channel_progress(result, line_no, chan, "\r");
    tlm_channel& ch = sat.chan[chan];
    copy_field(ch.name, sizeof ch.name, name);
    ch.slot = static_cast<int16_t>(slot_counter);
    ch.type = CHAN_STATUS;
    if (!alloc_samples(sat, chan, 1)) {
        out_of_memory(result, line_no, chan);
        return;
    }
    slot_counter += 1;
}

void read_status_bit_line(sat_profile& sat, const char* line, int line_no, int& bit_slot_counter,
                          cfg_result& result)
{
    char text[LINE_BUF];
    strip_line_end(line, text);
    int bit = 0;
    char name[sizeof sat.bits[0].name];
    char text0[sizeof sat.bits[0].text0];
    char text1[SCRATCH];
    int n = sscanf(text, STATUS_BIT, &bit, name, text0, text1);
    bool ok = n == 4 && line_number_fits(text);
    if (ok && bit >= MAX_SBITS) {
        past_table(result, line_no, "ERROR: You must increase MAX_SBITS and recompile.\n",
                   "status bit", bit, MAX_SBITS);
        return;
    }
    // A negative bit number is a read error of the line.
    if (!ok || bit < 0 || bit_slot_counter >= INT16_MAX) {
        report_line(result, "Error reading status bit.  File line %d.\n", line_no, line, n,
                    "error reading status bit");
        return;
    }
    status_bit& sb = sat.bits[bit];
    sb.defined = 1;
    copy_field(sb.name, sizeof sb.name, name);
    copy_field(sb.text0, sizeof sb.text0, text0);
    copy_field(sb.text1, sizeof sb.text1, text1);
    sb.slot = static_cast<int16_t>(bit_slot_counter);
    bit_slot_counter += 1;
}

void read_eng_line(const char* line, int line_no, int& eng_count, cfg_result& result)
{
    char text[LINE_BUF];
    strip_line_end(line, text);
    int number = 0;
    int aux = 0;
    char name[SCRATCH];
    char units[SCRATCH];
    int n = sscanf(text, ENG_CHANNEL, &number, &aux, name, units);
    if (n != 4) {
        report_line(result, "Error reading engineering channel.  File line %d.\n", line_no,
                    line, NO_COUNT, "error reading engineering channel");
        return;
    }
    if (eng_count >= MAX_ENG) {
        std::string what;
        append_text(what, "more than %d engineering channels", MAX_ENG);
        config_fatal(result, line_no, "ERROR: You must increase MAX_ENG and recompile.\n",
                     std::move(what));
        return;
    }
    // The line is checked and counted; nothing of it is kept, since nothing reads it.
    progress(result, line_no, "Engineering %03d\r", number);
    eng_count += 1;
}

cfg_option read_option_line(sat_profile& sat, const char* line)
{
    char text[LINE_BUF];
    strip_line_end(line, text);
    for (char* c = text; *c != '\0'; ++c)
        *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    for (const option_format& option : OPTION_NUMBERS) {
        int value = 0;
        unsigned int hex = 0;
        int got = option.hex ? sscanf(text, option.format, &hex)
                             : sscanf(text, option.format, &value);
        if (got == 1) {
            const auto v = static_cast<int16_t>(option.hex ? static_cast<int>(hex) : value);
            if (option.sat_setting != nullptr)
                sat.*option.sat_setting = v;
            else
                mon.*option.setting = v;
            return CFG_OPTION_SET;
        }
    }
    // The catalogue number outgrows a 16-bit setting, so it has a line of its own; a
    // number out of range (0 to 999999999) changes nothing, like any line that fits no form.
    long norad = 0;
    if (sscanf(text, OPTION_NORAD, &norad) == 1) {
        if (norad < 0 || norad > 999999999)
            return CFG_OPTION_BAD;
        sat.norad = static_cast<int32_t>(norad);
        return CFG_OPTION_SET;
    }
    // The seconds between two of the satellite's frames, for the frames a pass should
    // have brought: above 0, up to a day; anything else changes nothing.
    double period = 0;
    if (char end = '\0'; sscanf(text, OPTION_BEACON, &period, &end) >= 1) {
        if (end != '\0' || !(period > 0 && period <= 86400))
            return CFG_OPTION_BAD;
        sat.beacon_period = period;
        return CFG_OPTION_SET;
    }
    // The satellite's two addresses, kept in upper case as the link shows them; a text
    // that is no address changes nothing, like any line that fits no form.
    char value[SCRATCH];
    ax25_call call;
    if (sscanf(text, OPTION_SOURCE, value) == 1) {
        if (!ax25_parse_call(value, call))
            return CFG_OPTION_BAD;
        ax25_call_text(call, sat.source);
        return CFG_OPTION_SET;
    }
    if (sscanf(text, OPTION_DESTINATION, value) == 1) {
        if (!ax25_parse_call(value, call))
            return CFG_OPTION_BAD;
        ax25_call_text(call, sat.destination);
        return CFG_OPTION_SET;
    }
    if (sscanf(text, OPTION_ARCHIVE, value) == 1) {
        copy_field(sat.archive, sizeof sat.archive, value);
        return CFG_OPTION_SET;
    }
    // Nothing converted: the name (after the kind letter and blanks, up to a blank or
    // '=') tells an unknown option from a known one whose value is missing or wrong.
    const char* name = text + (text[0] != '\0' ? 1 : 0);
    while (*name == ' ' || *name == '\t')
        ++name;
    return option_known(std::string_view(name, strcspn(name, " \t=")))
               ? CFG_OPTION_BAD
               : CFG_OPTION_UNKNOWN;
}

void read_option_line(sat_profile& sat, const char* line, int line_no, cfg_result& result)
{
    cfg_option r = read_option_line(sat, line);
    if (r == CFG_OPTION_SET)
        return;
    // The name as written, for the operator to find it in the file.
    char text[LINE_BUF];
    strip_line_end(line, text);
    const char* name = text + 1;
    while (*name == ' ' || *name == '\t')
        ++name;
    std::string shown = quoted_line(std::string(name, strcspn(name, " \t=")).c_str());
    if (shown == "''")
        add_note(result, line_no, "option without a name: " + quoted_line(line));
    else if (r == CFG_OPTION_UNKNOWN)
        add_note(result, line_no, "unknown option " + shown + ": " + quoted_line(line));
    else
        add_note(result, line_no, "bad value of option " + shown + ": " + quoted_line(line));
}

cfg_result load_config_files(sat_profile& sat, const char* cfg_path, const char* lim_path)
{
    cfg_result result;
    sat_clear_channels(sat);
    for (status_bit& sb : sat.bits)
        sb = status_bit{};
    int slot_counter = 0;
    int bit_slot_counter = 0;
    int eng_count = 0;
    int line_no = 0;

    std::string content;
    if (!cfg_read_file(cfg_path, content)) {
        const int why = errno;
        std::string text;
        append_text(text, "ERROR: Configuration file %s doesn't exist.\n", cfg_path);
        add_diag(result, 0, CFG_FAULT, true, false, std::move(text),
                 std::string("cannot be read: ") + strerror(why));
        result.diags.back().file = cfg_path;
        return result;
    }
    std::string heading;
    append_text(heading, "Reading configuration data from %s.\n", cfg_path);
    add_diag(result, 0, CFG_HEADING, false, false, std::move(heading), "");

    size_t pos = 0;
    while (result.status == 0) {
        std::string_view piece = cfg_next_line(content, pos, CFG_LINE_MAX);
        if (piece.empty())
            break;
        char line[LINE_BUF];
        memcpy(line, piece.data(), piece.size());
        line[piece.size()] = '\0';
        ++line_no;
        int kind = tolower(static_cast<unsigned char>(line[0]));
        int number = 0;
        switch (kind) {
        case ':':
            break;
        case 'a': read_analog_line(sat, line, line_no, slot_counter, result); break;
        case 'd': read_status_channel_line(sat, line, line_no, slot_counter, result); break;
        case 's': read_status_bit_line(sat, line, line_no, bit_slot_counter, result); break;
        case 'e':
            read_eng_line(line, line_no, eng_count, result);
            break;
        case 'o': read_option_line(sat, line, line_no, result); break;
        case 'p':
            if (sscanf(line, SLOT_NUMBER, &number) == 1)
                set_slot_counter(slot_counter, number);
            break;
        case '+':
            if (sscanf(line, SLOT_NUMBER, &number) == 1)
                set_slot_counter(slot_counter, static_cast<long>(slot_counter) + number);
            break;
        default:
            report_line(result, "ERROR: bad first char.  File line %d.\n", line_no, line,
                        NO_COUNT, "unknown line kind");
            break;
        }
    }
    // The line readers know no path: their faults and notes are of this file.
    for (cfg_diag& d : result.diags)
        if (!d.what.empty() && d.file.empty())
            d.file = cfg_path;

    if (result.status == 0)
        load_limits(sat, lim_path, result);
    return result;
}

cfg_result load_config(sat_profile& sat, const char* base)
{
    const char* satcfg = getenv("SATCFG");
    return load_config_files(sat, config_path(satcfg, base, ".cfg").c_str(),
                             config_path(satcfg, base, ".lim").c_str());
}
