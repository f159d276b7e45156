// orbconv: archive file to ASCII listing. One record is held at a time; the input is
// read and the output written strictly in sequence through two fixed 1 MiB buffers,
// and nothing is allocated per record. Sample lines are put together from two tables of
// decimal texts built at compile time; other integers are formatted with <charconv>.
#include "orbconv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ctime>

#include "codec/archive_format.h"

const sat_format_row sat_format[] = {
    {"???", "at", "unknown", "unknown"},
    {".2tp", "2at", "orb2mon", "Quill-2"},
    {".3tp", "3at", "orb3mon", "Quill-3"},
    {".5tp", "5at", "orb5mon", "Quill-5"},
    {".ktp", "kat", "kite", "HERON-16"},
    {".ttp", "tat", "tern", "HERON-18"},
    {".gtp", "gat", "gull", "HERON-19"},
    {"", "", "", ""},
};

namespace {

constexpr std::size_t IO_BUF_SIZE = 1 << 20;
// Longest body line: "4294967295, 4095\r\n" (a time line "$T 4294967295\r\n" is shorter).
constexpr std::size_t MAX_LINE = 18;

// The archive being read: a file descriptor and its read buffer.
struct conv_input {
    int fd = -1;
    std::size_t pos = 0;
    std::size_t len = 0;
    bool end = false;  // end of file or a read error seen: nothing more is read
    unsigned char buf[IO_BUF_SIZE];
};

// The listing being written: a file descriptor, its write buffer and the error flag.
struct conv_output {
    int fd = -1;
    std::size_t len = 0;
    bool error = false;  // a write failed; later output is dropped
    char buf[IO_BUF_SIZE];
};

// Copies up to n bytes of the input into dst; returns how many (fewer at the end).
std::size_t in_read(conv_input& in, unsigned char* dst, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        if (in.pos == in.len) {
            if (in.end)
                break;
            ssize_t r = read(in.fd, in.buf, sizeof in.buf);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                // A read error ends the input like its end: the record in hand is cut.
                in.end = true;
                break;
            }
            in.pos = 0;
            in.len = static_cast<std::size_t>(r);
        }
        std::size_t k = std::min(n - got, in.len - in.pos);
        std::memcpy(dst + got, in.buf + in.pos, k);
        got += k;
        in.pos += k;
    }
    return got;
}

// Writes the buffered output to the file; a failed or empty write sets the error flag.
void out_flush(conv_output& out)
{
    std::size_t done = 0;
    while (!out.error && done < out.len) {
        ssize_t w = write(out.fd, out.buf + done, out.len - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            out.error = true;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    out.len = 0;
}

// Room for n more bytes at the end of the buffer (n at most IO_BUF_SIZE).
char* out_reserve(conv_output& out, std::size_t n)
{
    if (sizeof out.buf - out.len < n)
        out_flush(out);
    return out.buf + out.len;
}

// Appends text of any length to the output.
void out_text(conv_output& out, std::string_view text)
{
    while (!text.empty()) {
        if (out.len == sizeof out.buf)
            out_flush(out);
        std::size_t k = std::min(text.size(), sizeof out.buf - out.len);
        std::memcpy(out.buf + out.len, text.data(), k);
        out.len += k;
        text.remove_prefix(k);
    }
}

// A number's decimal text followed by its separator, in 8 bytes: always copied whole,
// then the output advances by len. The tail bytes past len are overwritten by the next
// text or lie inside the room reserved for the line.
struct conv_text {
    char text[7];
    std::uint8_t len;
};

// Decimal texts of 0 to N-1, each followed by the separator sep (two characters).
template <std::size_t N>
constexpr std::array<conv_text, N> conv_text_table(char sep0, char sep1)
{
    std::array<conv_text, N> table{};
    for (std::size_t n = 0; n < N; ++n) {
        char digits[5] = {};
        std::size_t k = 0;
        std::size_t v = n;
        do {
            digits[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        conv_text& t = table[n];
        for (std::size_t i = 0; i < k; ++i)
            t.text[i] = digits[k - 1 - i];
        t.text[k] = sep0;
        t.text[k + 1] = sep1;
        t.len = static_cast<std::uint8_t>(k + 2);
    }
    return table;
}

// "channel, " for channels below 10,000 (beyond, <charconv> writes it), and "value\r\n"
// for every 12-bit value: a sample line is two copies.
constexpr std::size_t CHANNEL_TEXTS = 10000;
constexpr auto channel_text = conv_text_table<CHANNEL_TEXTS>(',', ' ');
constexpr auto value_text = conv_text_table<4096>('\r', '\n');

// Result of one call of the record reader.
struct conv_record {
    std::uint32_t time = 0;
    const unsigned char* entries = nullptr;  // the entry words, little-endian, in raw
    unsigned char raw[ARC_LEN_SIZE + CONV_MAX_RECORD];  // the record as read
};

// Reads the next record into rec; returns its number of entry words, 0 when no further
// record is to be converted (end of file, a cut record, a corrupted length, no entries).
std::size_t conv_read_record(conv_input& in, conv_record& rec)
{
    if (in_read(in, rec.raw, ARC_LEN_SIZE) != ARC_LEN_SIZE)
        return 0;
    arc_record found;
    arc_status status = arc_parse(std::span(rec.raw, ARC_LEN_SIZE), found, CONV_MAX_RECORD);
    if (status == ARC_TOO_LONG) {
        std::fputs("ERROR: Frame too large. Input file probably corrupted.\n", stdout);
        return 0;
    }
    // A length below 4 cannot hold the time field: the file is corrupted at this point,
    // so the conversion ends here as for a length above 256, with status 0 and without
    // reading any byte after the length word.
    if (status == ARC_TOO_SHORT) {
        std::fputs("ERROR: Frame too short. Input file probably corrupted.\n", stdout);
        return 0;
    }
    if (in_read(in, rec.raw + ARC_LEN_SIZE, found.length) != found.length)
        return 0;
    if (arc_parse(std::span(rec.raw, found.size), found, CONV_MAX_RECORD) != ARC_OK)
        return 0;
    rec.time = found.time;
    rec.entries = found.packet.data() + ARC_TIME_SIZE;
    return (found.length - ARC_TIME_SIZE) / 2;
}

// Conversion state of one file.
struct conv_state {
    // Kept as 32 bits, so that neither wraps in a long file: the channel of a run of
    // type-0 entries without set-channel words, and the frame count of a large archive.
    std::uint32_t channel = 0;
    std::uint32_t frames = 0;
    std::uint32_t start_time = 0;  // 0: not yet set
    std::uint32_t end_time = 0;    // time of the last record converted
};

// Converts records until the reader reports 0 or an illegal entry appears; writes the
// body lines and prints the illegal-entry message. Returns CONV_OK or CONV_USAGE (1).
int conv_convert(conv_input& in, conv_output& out, conv_state& st)
{
    static conv_record rec;
    for (;;) {
        std::size_t words = conv_read_record(in, rec);
        if (words == 0)
            return CONV_OK;
        if (st.start_time == 0)
            st.start_time = rec.time;
        ++st.frames;
        st.end_time = rec.time;

        char time_line[16] = {'$', 'T', ' '};
        char* t_end = std::to_chars(time_line + 3, time_line + 13, rec.time).ptr;
        *t_end++ = '\r';
        *t_end++ = '\n';
        std::size_t time_len = static_cast<std::size_t>(t_end - time_line);

        // 8 bytes more than the lines can take: the last value text is copied whole.
        char* p = out_reserve(out, words * MAX_LINE + 8);
        std::uint32_t channel = st.channel;
        for (std::size_t i = 0; i < words; ++i) {
            unsigned word = rec.entries[2 * i] | (rec.entries[2 * i + 1] << 8);
            unsigned type = arc_entry_type(word);
            unsigned value = word & ARC_VALUE_MASK;
            if (type <= ARC_ENTRY_SAMPLE) {
                if (channel < CHANNEL_TEXTS) {
                    std::memcpy(p, channel_text[channel].text, 8);
                    p += channel_text[channel].len;
                } else {
                    p = std::to_chars(p, p + 10, channel).ptr;
                    *p++ = ',';
                    *p++ = ' ';
                }
                std::memcpy(p, value_text[value].text, 8);
                p += value_text[value].len;
                channel += (type == ARC_ENTRY_SAMPLE_NEXT);
            } else if (type == ARC_ENTRY_SET_CHANNEL) {
                channel = value;
                std::memcpy(p, time_line, time_len);
                p += time_len;
            } else {
                out.len = static_cast<std::size_t>(p - out.buf);
                st.channel = channel;
                std::printf("ERROR: Illegal entry type in standard packet (0x%x)\n", type);
                return CONV_USAGE;
            }
        }
        out.len = static_cast<std::size_t>(p - out.buf);
        st.channel = channel;
    }
}

void print_summary(const conv_state& st)
{
    std::printf("Frames     : %lu\n", static_cast<unsigned long>(st.frames));
    // With no record converted there is no time to show: both time lines are left out.
    if (st.frames == 0)
        return;
    char text[26];
    std::printf("Start time : %s", conv_date_text(st.start_time, text).data());
    std::printf("End time   : %s", conv_date_text(st.end_time, text).data());
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string conv_version(std::string_view date, std::string_view time)
{
    static constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (date.size() < 11 || time.size() < 2)
        return "?";
    std::size_t at = months.find(date.substr(0, 3));
    if (at == std::string_view::npos || at % 3 != 0)
        return "?";
    auto number = [](std::string_view text, int& value) {
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return ec == std::errc() && end == text.data() + text.size();
    };
    int day = 0, year = 0, hour = 0;
    if (!number(date.substr(4, 2), day) || !number(date.substr(7), year) ||
        !number(time.substr(0, 2), hour) || hour < 0 || hour > 23)
        return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d%c", year - 1900, static_cast<int>(at / 3 + 1),
                  day, 'a' + hour);
    return text;
}

conv_path conv_split_path(std::string_view path)
{
    conv_path parts;
    std::size_t start = 0;
    if (path.size() >= 2 && path[1] == ':') {
        parts.drive = path.substr(0, 2);
        start = 2;
    }
    std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string_view::npos && slash >= start) {
        parts.dir = path.substr(start, slash + 1 - start);
        start = slash + 1;
    }
    std::string_view rest = path.substr(start);
    std::size_t dot = rest.rfind('.');
    parts.name = rest.substr(0, dot);
    if (dot != std::string_view::npos)
        parts.ext = rest.substr(dot);
    return parts;
}

int conv_find_format(std::string_view ext)
{
    for (int row = 0; sat_format[row].in_ext[0] != '\0'; ++row)
        if (ext == sat_format[row].in_ext)
            return row;
    return 0;
}

std::string_view conv_date_text(std::uint32_t t, std::span<char, 26> out)
{
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Every 32-bit time has a breakdown (1970 to 2106): times before 1980 are shown
    // like any other.
    std::time_t when = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&when, &tm);
    int n = std::snprintf(out.data(), out.size(), "%s %s %02d %02d:%02d:%02d %d\n",
                          days[tm.tm_wday], months[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                          tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return {out.data(), static_cast<std::size_t>(std::clamp(n, 0, 25))};
}

void conv_usage()
{
    std::printf("orbconv.exe version [%s].\n", conv_version(__DATE__, __TIME__).c_str());
    std::fputs("usage: orbconv <infile> [<outfile> [<config file>]\n"
               "Converts telemetry files archived by CORVID into CHARTA-compatable ASCII files.\n"
               "If no <outfile> is given, an output file name is created by changing the\n"
               "file name extension of the input file. The following extensions are \n"
               "recognized and converted :\n",
               stdout);
    for (int row = 1; sat_format[row].in_ext[0] != '\0'; ++row)
        std::printf("                           %-9.9s *%s -> *.%s (%s.cfg)\n",
                    sat_format[row].sat_name, sat_format[row].in_ext, sat_format[row].out_ext,
                    sat_format[row].cfg_name);
    std::fputs("Any other input extension will result in .at as the output extension.\n",
               stdout);
    // Closing notice: the exit statuses, which scripts that call the converter test.
    std::fputs("Exit status: 0 converted, 1 usage or illegal entry, 2 file not opened, "
               "32 write error.\n",
               stdout);
}

int conv_main(int argc, char** argv)
{
    // One to three arguments; none, or more than three, is a usage error.
    if (argc < 2 || argc > 4) {
        conv_usage();
        return CONV_USAGE;
    }
    // The files of this call, made fresh: nothing of an earlier call in this process is
    // carried over (no buffered input bytes, no end of input, no output error). Their
    // buffers are too big for the stack.
    const std::unique_ptr<conv_input> in_holder(new conv_input);
    const std::unique_ptr<conv_output> out_holder(new conv_output);
    conv_input& in_file = *in_holder;
    conv_output& out_file = *out_holder;
    const char* in_name = argv[1];
    struct stat in_st {};
    in_file.fd = open(in_name, O_RDONLY | O_CLOEXEC);
    // A directory opens on this platform but holds no archive: it counts as not opened.
    if (in_file.fd < 0 || fstat(in_file.fd, &in_st) != 0 || S_ISDIR(in_st.st_mode)) {
        if (in_file.fd >= 0)
            close(in_file.fd);
        std::printf("Couldn't open <%s>\n", in_name);
        return CONV_OPEN_FAILED;
    }
    std::printf("Input from: <%s>\n", in_name);

    std::string lowered = in_name;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    conv_path parts = conv_split_path(lowered);
    const sat_format_row& row = sat_format[conv_find_format(parts.ext)];

    std::string out_name;
    if (argc > 2) {
        out_name = argv[2];
    } else {
        out_name.append(parts.name).append(".").append(row.out_ext);
    }
    std::printf("Output to : <%s>\n", out_name.c_str());

    // Opened without truncation first, so that an output that turns out to be the input
    // itself (same device and inode, whatever the name) is refused before a byte of it
    // is lost; only then is it truncated.
    out_file.fd = open(out_name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    struct stat out_st {};
    if (out_file.fd < 0 || fstat(out_file.fd, &out_st) != 0) {
        // An output that cannot be created ends the run like an input that cannot be
        // opened.
        if (out_file.fd >= 0)
            close(out_file.fd);
        close(in_file.fd);
        std::printf("Couldn't open <%s>\n", out_name.c_str());
        return CONV_OPEN_FAILED;
    }
    if (same_file(in_st, out_st)) {
        close(out_file.fd);
        close(in_file.fd);
        std::printf("ERROR: output file <%s> is the input file; nothing written.\n",
                    out_name.c_str());
        return CONV_OPEN_FAILED;
    }
    if (S_ISREG(out_st.st_mode) && ftruncate(out_file.fd, 0) != 0) {
        close(out_file.fd);
        close(in_file.fd);
        std::printf("Couldn't open <%s>\n", out_name.c_str());
        return CONV_OPEN_FAILED;
    }

    std::string_view cfg_name = argc > 3 ? argv[3] : row.cfg_name;
    cfg_name = cfg_name.substr(0, 8);

    out_text(out_file, "$H ASCII standard telemetry.\r\n$H Source file : ");
    out_text(out_file, parts.name);
    out_text(out_file, parts.ext);
    out_text(out_file, "\r\n$H Contains all channels.\r\n$I ");
    out_text(out_file, row.sat_name);
    out_text(out_file, "\r\n$F ");
    out_text(out_file, cfg_name);
    out_text(out_file, ".cfg\r\n");

    conv_state state;
    int status = conv_convert(in_file, out_file, state);
    print_summary(state);

    // The last buffer is written and the file closed before the error flag is looked at,
    // so a failure of the final write (or of the close) is reported too.
    out_flush(out_file);
    if (close(out_file.fd) != 0)
        out_file.error = true;
    close(in_file.fd);
    if (status == CONV_OK && out_file.error) {
        std::fputs("ERROR: file error on output file.\n", stdout);
        status = CONV_WRITE_ERROR;
    }
    return status;
}
