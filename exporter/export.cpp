// orbexport's reading, decoding and the four export formats. Records are decoded by the
// monitor's decode_std_packet into a sink, values by its calibrate and limit_test, so
// the export and the screen can never disagree.
#include "exporter/export.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>

#include "console/console.h"
#include "exporter/plot.h"
#include "monitor/core/config.h"
#include "monitor/core/limits.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "monitor/display/calibrate.h"

namespace {

const char* const USAGE =
    "Usage: orbexport [OPTION]... [ARCHIVE]...\n"
    "Writes the samples of orb5mon archive files as calibrated engineering values,\n"
    "with names, units, UTC times and limit states, through the monitor's own\n"
    "configuration reader, calibration, limits and packet decoder. ARCHIVE is a file\n"
    "or a folder (its archive files in name order); without one, the archive files\n"
    "of SATDATA. The configuration and limits are those of SATCFG.\n"
    "\n"
    "Options:\n"
    "      --format F       csv (default), wide, jsonl or influx\n"
    "      --output FILE    write to FILE (replaced only when the run succeeds)\n"
    "      --config PATH    the configuration file PATH (.cfg), its .lim beside it\n"
    "      --raw            raw counts as values (as orb5mon /u)\n"
    "      --channels LIST  channels to export, as 0-9,12\n"
    "      --from TIME      records from TIME on: 2026-12-20, 2026-12-20T14:02 or\n"
    "                       2026-12-20T14:02:05, with Z, an offset (+01:00) or\n"
    "                       neither (UTC); or seconds since 1970\n"
    "      --to TIME        records up to TIME, the whole day or minute it names\n"
    "      --plot DIR       an SVG picture per analog channel and index.html in DIR\n"
    "      --summary        a table per channel and per input instead of the samples\n"
    "      --verbose        show the configuration's progress lines (faults always\n"
    "                       show)\n"
    "  -h, --help           display this help and exit\n"
    "      --version        output version information and exit\n"
    "\n"
    "Environment:\n"
    "  SATCFG   directory of orb5mon.cfg and orb5mon.lim (default: the current one)\n"
    "  SATDATA  the folder whose archive files are read when no ARCHIVE is given\n"
    "\n"
    "Exit status:\n"
    "  0  every input read to its end\n"
    "  1  a bad command line\n"
    "  2  a file or the configuration could not be opened, or the output written, or\n"
    "     a folder holds no archive file\n"
    "  3  some input was corrupted (the rest exported)\n"
    "\n"
    "Full documentation: the manual page orbexport(1), shown by 'man orbexport'.\n";

// Buffered output: the export is appended to buf and written in large pieces.
struct exp_out {
    FILE* file = nullptr;
    std::string buf;
    bool failed = false;
};

constexpr size_t OUT_CHUNK = 1 << 16;

void out_flush(exp_out& out)
{
    if (!out.buf.empty() && std::fwrite(out.buf.data(), 1, out.buf.size(), out.file) != out.buf.size())
        out.failed = true;
    out.buf.clear();
}

void out_maybe_flush(exp_out& out)
{
    if (out.buf.size() >= OUT_CHUNK)
        out_flush(out);
}

void append_int(std::string& s, long long v)
{
    char text[24];
    auto r = std::to_chars(text, text + sizeof text, v);
    s.append(text, r.ptr);
}

// Per channel figures of the summary.
struct chan_stats {
    long long count = 0;
    uint32_t first = 0, last = 0;
    double min = 0, max = 0, sum = 0, last_value = 0;
    long long outside = 0;
    uint32_t first_outside = 0;
};

// Per input figures of the summary.
struct input_stats {
    std::string path;
    long long records = 0;
    uint32_t first = 0, last = 0;
    long long gaps = 0;
};

// Everything one run carries from record to record.
struct exp_state {
    const exp_options* opt;
    exp_out out;
    exp_ident id;
    // Wide: the channels that occur in the selected input (first pass).
    std::array<bool, MAX_NCHANS> present{};
    bool counting = false;  // first pass: only present and the series' spans are filled
    std::array<chan_stats, MAX_NCHANS> stats{};
    std::vector<input_stats> inputs;
    exp_series series[MAX_NCHANS];  // of the pictures
    exp_packet packet;
    char time_text[24] = {};     // exp_iso_time of time_of_text
    uint32_t time_of_text = 0;
    bool time_valid = false;
};

// Adds the sample of a defined channel to p, calibrated and tested.
void add_sample(exp_packet& p, int chan, int16_t raw)
{
    exp_sample& s = p.samples[p.count++];
    s.chan = static_cast<int16_t>(chan);
    s.raw = raw;
    s.value = 0;
    s.limit = LIM_NONE;
    if (tlm_chan[chan].type == CHAN_ANALOG) {
        s.value = calibrate(chan, raw);
        s.limit = exp_limit_state(chan, s.value);
    }
}

bool defined_channel(int chan)
{
    return chan >= 0 && chan < MAX_NCHANS && tlm_chan[chan].type != CHAN_UNDEFINED;
}

// The sink of decode_std_packet: keeps samples of defined, selected channels.
void sink_sample(void* ctx, int chan, int16_t raw)
{
    exp_state& st = *static_cast<exp_state*>(ctx);
    if (!defined_channel(chan))
        return;
    if (!st.opt->all_channels && !st.opt->channels[chan])
        return;
    add_sample(st.packet, chan, raw);
}

// The sink of exp_decode_packet: every defined channel.
void sink_any_sample(void* ctx, int chan, int16_t raw)
{
    if (defined_channel(chan))
        add_sample(*static_cast<exp_packet*>(ctx), chan, raw);
}

// The status bits of a status-word sample: calls f(k) for each defined bit k of it.
template <typename F>
void for_each_bit(int chan, F f)
{
    int k0 = exp_first_bit(chan);
    if (k0 < 0)
        return;
    for (int k = k0; k < k0 + 12 && k < MAX_SBITS; k++)
        if (status_bits[k].defined)
            f(k);
}

std::string bit_name(int chan, int k)
{
    return std::string(tlm_chan[chan].name) + "." + status_bits[k].name;
}

// ---- csv ----

// The fixed texts of CSV rows, made once after the configuration is loaded: every row is
// the packet's time followed by these pieces, so a row costs a few copies rather than
// quoting and number texts of names, units and bits each time.
struct csv_texts {
    std::array<std::string, MAX_NCHANS> head;   // ",<chan>,<name>,"
    std::array<std::string, MAX_NCHANS> units;  // analog ",<units>,"; status word ",,,\r\n"
    // The whole row after the time of status bit k in state 0 and 1.
    std::array<std::array<std::string, 2>, MAX_SBITS> bit_row;
};

csv_texts csv;

void csv_prepare()
{
    for (int c = 0; c < MAX_NCHANS; c++) {
        const tlm_channel& ch = tlm_chan[c];
        std::string& h = csv.head[c];
        h.clear();
        h += ',';
        append_int(h, c);
        h += ',';
        exp_csv_field(h, ch.name);
        h += ',';
        std::string& u = csv.units[c];
        u.clear();
        if (ch.type == CHAN_ANALOG) {
            u += ',';
            exp_csv_field(u, ch.units);
            u += ',';
        } else {
            u = ",,,\r\n";
        }
        if (ch.type == CHAN_ANALOG)
            continue;
        for_each_bit(c, [&](int k) {
            for (int state = 0; state < 2; state++) {
                std::string& r = csv.bit_row[k][state];
                r.clear();
                r += ',';
                append_int(r, c);
                r += ',';
                exp_csv_field(r, bit_name(c, k));
                r += state ? ",1,1," : ",0,0,";
                exp_csv_field(r, state ? status_bits[k].text1 : status_bits[k].text0);
                r += ",\r\n";
            }
        });
    }
}

// Copies text to p; returns the end.
inline char* put(char* p, const std::string& text)
{
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

// The longest CSV row: the time, a head of a quoted name (every character a doubled
// quote), a raw count, a value, quoted units and a limit word.
constexpr size_t CSV_ROW_MAX = 24 + 8 + 2 * sizeof(status_bit::name) + 2 * sizeof(tlm_channel::name) +
                               8 + 32 + 2 * sizeof(tlm_channel::units) + 16;

void csv_packet(exp_state& st, const char* time)
{
    std::string& b = st.out.buf;
    char row[CSV_ROW_MAX];
    for (int i = 0; i < st.packet.count; i++) {
        const exp_sample& s = st.packet.samples[i];
        char* p = row;
        std::memcpy(p, time, EXP_TIME_LEN);
        p = put(p + EXP_TIME_LEN, csv.head[s.chan]);
        p = std::to_chars(p, row + sizeof row, s.raw).ptr;
        if (tlm_chan[s.chan].type == CHAN_ANALOG) {
            *p++ = ',';
            p = std::to_chars(p, row + sizeof row, s.value).ptr;
            p = put(p, csv.units[s.chan]);
            std::string_view limit = exp_limit_text(s.limit);
            std::memcpy(p, limit.data(), limit.size());
            p += limit.size();
            *p++ = '\r';
            *p++ = '\n';
            b.append(row, p);
            continue;
        }
        p = put(p, csv.units[s.chan]);
        b.append(row, p);
        for_each_bit(s.chan, [&](int k) {
            const std::string& tail = csv.bit_row[k][exp_bit_state(k, s.raw)];
            b.append(time, EXP_TIME_LEN);
            b += tail;
        });
    }
}

// ---- wide ----

void wide_header(exp_state& st)
{
    std::string& b = st.out.buf;
    b += "time";
    for (int c = 0; c < MAX_NCHANS; c++) {
        if (!st.present[c])
            continue;
        const tlm_channel& ch = tlm_chan[c];
        b += ',';
        // A column without units is headed by the name alone.
        std::string head = ch.name;
        if (ch.type == CHAN_ANALOG && ch.units[0] != '\0')
            head += std::string(" [") + ch.units + "]";
        exp_csv_field(b, head);
        for_each_bit(c, [&](int k) {
            if (ch.type != CHAN_STATUS)
                return;
            b += ',';
            exp_csv_field(b, bit_name(c, k));
        });
    }
    b += "\r\n";
}

void wide_packet(exp_state& st, const char* time)
{
    // The last sample of a channel in the packet fills its column.
    int last[MAX_NCHANS];
    std::fill(std::begin(last), std::end(last), -1);
    for (int i = 0; i < st.packet.count; i++)
        last[st.packet.samples[i].chan] = i;
    std::string& b = st.out.buf;
    b += time;
    for (int c = 0; c < MAX_NCHANS; c++) {
        if (!st.present[c])
            continue;
        const exp_sample* s = last[c] >= 0 ? &st.packet.samples[last[c]] : nullptr;
        b += ',';
        if (tlm_chan[c].type == CHAN_ANALOG) {
            if (s != nullptr)
                exp_value_text(b, s->value);
            continue;
        }
        if (s != nullptr)
            append_int(b, s->raw);
        for_each_bit(c, [&](int k) {
            b += ',';
            if (s != nullptr)
                b += exp_bit_state(k, s->raw) ? '1' : '0';
        });
    }
    b += "\r\n";
}

// ---- jsonl ----

void jsonl_packet(exp_state& st)
{
    exp_packet_json(st.out.buf, st.packet, st.id);
    st.out.buf += '\n';
}

// ---- influx ----

// The series keys of line protocol up to the sample tag, made once after the
// configuration is loaded: "orbtools,satellite=..,config=..,channel=N,name=..".
struct influx_texts {
    std::array<std::string, MAX_NCHANS> chan;  // the channel's own line
    std::array<std::string, MAX_SBITS> bit;    // a status bit's line, with its bit tag
};

influx_texts influx;

// Warns once for a name that InfluxDB 1.x cannot store exactly.
void influx_name(std::string& key, std::string_view name)
{
    if (!exp_influx_tag(key, name))
        std::fprintf(stderr,
                     "orbexport: the name '%.*s' has a backslash at its end or before a blank, "
                     "comma, equals sign or backslash: InfluxDB 1.x stores that backslash doubled\n",
                     static_cast<int>(name.size()), name.data());
}

void influx_prepare(const exp_ident& id)
{
    std::string head = "orbtools,satellite=";
    exp_influx_tag(head, id.satellite);
    head += ",config=";
    influx_name(head, id.config);
    head += ",channel=";
    for (int c = 0; c < MAX_NCHANS; c++) {
        const tlm_channel& ch = tlm_chan[c];
        if (ch.type == CHAN_UNDEFINED)
            continue;
        std::string& key = influx.chan[c];
        key = head;
        append_int(key, c);
        key += ",name=";
        influx_name(key, ch.name);
        if (ch.type != CHAN_STATUS)
            continue;
        for_each_bit(c, [&](int k) {
            std::string& bk = influx.bit[k];
            bk = head;
            append_int(bk, c);
            bk += ",name=";
            influx_name(bk, bit_name(c, k));
            // Two bits of one name in a word stay two series.
            bk += ",bit=";
            append_int(bk, k);
        });
    }
}

// One point: the series key, the sample tag, the fields and the time.
void influx_line(std::string& b, const std::string& key, int sample, const char* value, size_t value_len,
                 long long raw, const char* time)
{
    b += key;
    b += ",sample=";
    append_int(b, sample);
    b += ' ';
    if (value != nullptr) {
        b += "value=";
        b.append(value, value_len);
        b += ',';
    }
    b += "raw=";
    append_int(b, raw);
    b += "i ";
    b += time;
    b += '\n';
}

// Every sample is a point of its own: the n-th sample of a channel in a record has the
// tag sample=n (from 0), and all keep the record's time, the only time the archive holds.
void influx_packet(exp_state& st)
{
    std::string& b = st.out.buf;
    char time[24];
    char* end = std::to_chars(time, time + sizeof time, static_cast<long long>(st.packet.time)).ptr;
    std::memcpy(end, "000000000", 10);  // nanoseconds, and the NUL
    if (st.packet.time == 0)
        std::memcpy(time, "0", 2);
    int seen[MAX_NCHANS] = {};
    for (int i = 0; i < st.packet.count; i++) {
        const exp_sample& s = st.packet.samples[i];
        const tlm_channel& ch = tlm_chan[s.chan];
        int n = seen[s.chan]++;
        if (ch.type == CHAN_ANALOG) {
            char value[32];
            size_t len = static_cast<size_t>(std::to_chars(value, value + sizeof value, s.value).ptr - value);
            influx_line(b, influx.chan[s.chan], n, value, len, s.raw, time);
            continue;
        }
        // A status word has no value field; each of its bits is a line of its own.
        influx_line(b, influx.chan[s.chan], n, nullptr, 0, s.raw, time);
        for_each_bit(s.chan, [&](int k) {
            int state = exp_bit_state(k, s.raw);
            influx_line(b, influx.bit[k], n, state ? "1" : "0", 1, state, time);
        });
    }
}

// ---- one record ----

void take_packet(exp_state& st)
{
    const exp_packet& p = st.packet;
    bool plots = !st.opt->plot_dir.empty();
    if (st.counting) {
        for (int i = 0; i < p.count; i++) {
            st.present[p.samples[i].chan] = true;
            if (plots && tlm_chan[p.samples[i].chan].type == CHAN_ANALOG)
                exp_plot_scan(st.series[p.samples[i].chan], p.time);
        }
        return;
    }
    // The per channel figures serve the summary and the pictures only.
    for (int i = 0; i < p.count && (st.opt->summary || plots); i++) {
        const exp_sample& s = p.samples[i];
        chan_stats& cs = st.stats[s.chan];
        double v = tlm_chan[s.chan].type == CHAN_ANALOG ? s.value : s.raw;
        if (cs.count == 0) {
            cs.first = p.time;
            cs.min = cs.max = v;
        }
        cs.count++;
        cs.last = p.time;
        cs.min = std::min(cs.min, v);
        cs.max = std::max(cs.max, v);
        cs.sum += v;
        cs.last_value = v;
        if (s.limit == LIM_LOW || s.limit == LIM_HIGH) {
            if (cs.outside == 0)
                cs.first_outside = p.time;
            cs.outside++;
        }
        if (plots && tlm_chan[s.chan].type == CHAN_ANALOG)
            exp_plot_add(st.series[s.chan], {p.time, s.value, s.limit});
    }
    if (st.opt->summary || st.out.file == nullptr)
        return;
    // Packets left without samples by the selection give no row or line.
    if (p.count == 0)
        return;
    // Records of one second share their time text.
    if (p.time != st.time_of_text || !st.time_valid) {
        exp_iso_time(st.time_text, p.time);
        st.time_of_text = p.time;
        st.time_valid = true;
    }
    const char* time = st.time_text;
    switch (st.opt->format) {
    case EXP_CSV:
        csv_packet(st, time);
        break;
    case EXP_WIDE:
        wide_packet(st, time);
        break;
    case EXP_JSONL:
        jsonl_packet(st);
        break;
    case EXP_INFLUX:
        influx_packet(st);
        break;
    }
    out_maybe_flush(st.out);
}

// Reads one archive file record by record. Returns EXP_OK at its end, EXP_CORRUPT after
// one line on stderr (unless quiet) at a record that is corrupted, cut short or holds an
// illegal entry type (3-15; orbconv stops at those too); nothing of it is exported.
int read_archive(exp_state& st, const std::string& path, FILE* file, bool quiet, input_stats& in)
{
    uint8_t record[EXP_RECORD_MAX];
    long long offset = 0;
    static const packet_sink sink = {nullptr, nullptr, sink_sample, nullptr};
    packet_sink my = sink;
    my.ctx = &st;
    const char* name = path.c_str();
    for (;;) {
        uint8_t head[2];
        size_t got = std::fread(head, 1, 2, file);
        if (got == 0)
            return EXP_OK;
        if (got == 1) {
            if (!quiet)
                std::fprintf(stderr, "orbexport: %s: byte %lld: record cut short\n", name, offset);
            return EXP_CORRUPT;
        }
        unsigned len = head[0] | head[1] << 8;
        // Shorter than its time field, or longer than any the monitor holds.
        if (len < 4 || len > EXP_RECORD_MAX) {
            if (!quiet)
                std::fprintf(stderr, "orbexport: %s: byte %lld: record length %u corrupted\n", name,
                             offset, len);
            return EXP_CORRUPT;
        }
        if (std::fread(record, 1, len, file) != len) {
            if (!quiet)
                std::fprintf(stderr, "orbexport: %s: byte %lld: record cut short\n", name, offset);
            return EXP_CORRUPT;
        }
        for (unsigned i = 4; i + 1 < len; i += 2) {
            int type = record[i + 1] >> 4;
            if (type > 2) {
                if (!quiet)
                    std::fprintf(stderr,
                                 "orbexport: %s: byte %lld: illegal entry type in record (0x%x)\n",
                                 name, offset + 2 + i, type);
                return EXP_CORRUPT;
            }
        }
        uint32_t t = static_cast<uint32_t>(std_packet_time(record));
        offset += 2 + len;
        if ((st.opt->has_from && t < st.opt->from) || (st.opt->has_to && t > st.opt->to))
            continue;
        if (in.records > 0 && static_cast<int64_t>(t) - in.last > EXP_GAP)
            in.gaps++;
        if (in.records == 0)
            in.first = t;
        in.last = t;
        in.records++;
        st.packet.time = t;
        st.packet.count = 0;
        decode_std_packet(record, static_cast<int16_t>(len), my);
        take_packet(st);
    }
}

bool ends_with_ci(std::string_view s, std::string_view end)
{
    if (s.size() < end.size())
        return false;
    for (size_t i = 0; i < end.size(); i++)
        if (tolower(static_cast<unsigned char>(s[s.size() - end.size() + i])) !=
            tolower(static_cast<unsigned char>(end[i])))
            return false;
    return true;
}

bool is_dir(const std::string& path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// The archive files of a folder: 9-digit names (years from 2000) after the 8-digit ones,
// so that name order is also time order across 1999/2000.
bool list_archives(const std::string& dir, std::vector<std::string>& files)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return false;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (exp_archive_name(e->d_name, mon.archive))
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
    for (const std::string& n : names)
        files.push_back(prefix + n);
    return true;
}

std::string time_text(uint32_t t)
{
    char text[24];
    exp_iso_time(text, t);
    return text;
}

std::string number_text(double v)
{
    std::string text;
    exp_value_text(text, v);
    return text;
}

// Aligned text of rows of cells: each column as wide as its widest cell, two blanks apart.
void write_table(std::string& b, const std::vector<std::vector<std::string>>& rows)
{
    std::vector<size_t> width;
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); i++) {
            if (width.size() <= i)
                width.push_back(0);
            width[i] = std::max(width[i], row[i].size());
        }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); i++) {
            line += row[i];
            if (i + 1 < row.size())
                line.append(width[i] - row[i].size() + 2, ' ');
        }
        b += line;
        b += '\n';
    }
}

void write_summary(exp_state& st)
{
    std::string& b = st.out.buf;
    if (st.opt->format == EXP_JSONL) {
        auto text = [&](const char* key, std::string_view v) {
            b += key;
            exp_json_string(b, v);
        };
        auto number = [&](const char* key, double v) {
            b += key;
            exp_json_value(b, v);
        };
        for (int c = 0; c < MAX_NCHANS; c++) {
            const chan_stats& cs = st.stats[c];
            if (cs.count == 0)
                continue;
            b += "{\"channel\":";
            append_int(b, c);
            text(",\"name\":", tlm_chan[c].name);
            text(",\"units\":", tlm_chan[c].type == CHAN_ANALOG ? tlm_chan[c].units : "");
            b += ",\"count\":";
            append_int(b, cs.count);
            text(",\"first\":", time_text(cs.first));
            text(",\"last\":", time_text(cs.last));
            number(",\"minimum\":", cs.min);
            number(",\"maximum\":", cs.max);
            number(",\"mean\":", cs.sum / static_cast<double>(cs.count));
            number(",\"last_value\":", cs.last_value);
            b += ",\"outside\":";
            append_int(b, cs.outside);
            if (cs.outside > 0)
                text(",\"first_outside\":", time_text(cs.first_outside));
            else
                b += ",\"first_outside\":null";
            b += "}\n";
        }
        for (const input_stats& in : st.inputs) {
            text("{\"input\":", in.path);
            b += ",\"records\":";
            append_int(b, in.records);
            if (in.records > 0) {
                text(",\"first\":", time_text(in.first));
                text(",\"last\":", time_text(in.last));
            } else {
                b += ",\"first\":null,\"last\":null";
            }
            b += ",\"gaps\":";
            append_int(b, in.gaps);
            b += "}\n";
        }
        return;
    }
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"channel", "name", "units", "count", "first", "last", "minimum", "maximum",
                    "mean", "last value", "outside", "first outside"});
    for (int c = 0; c < MAX_NCHANS; c++) {
        const chan_stats& cs = st.stats[c];
        if (cs.count == 0)
            continue;
        rows.push_back({std::to_string(c), tlm_chan[c].name,
                        tlm_chan[c].type == CHAN_ANALOG ? tlm_chan[c].units : "",
                        std::to_string(cs.count), time_text(cs.first), time_text(cs.last),
                        number_text(cs.min), number_text(cs.max),
                        number_text(cs.sum / static_cast<double>(cs.count)),
                        number_text(cs.last_value), std::to_string(cs.outside),
                        cs.outside > 0 ? time_text(cs.first_outside) : "-"});
    }
    write_table(b, rows);
    b += '\n';
    rows.clear();
    rows.push_back({"input", "records", "first", "last", "gaps"});
    for (const input_stats& in : st.inputs)
        rows.push_back({in.path, std::to_string(in.records),
                        in.records > 0 ? time_text(in.first) : "-",
                        in.records > 0 ? time_text(in.last) : "-", std::to_string(in.gaps)});
    write_table(b, rows);
}

// Shows what loading the configuration said on standard error (standard output may be
// the export itself): the faults (and the fault that stopped it), with verbose also the
// headings and progress texts. A faulty line waits for no key. On a terminal a progress
// text is cleared to the end of its line before the next text and at the end; elsewhere
// a line end follows the texts, since the last progress text has none.
void show_config_diags(const cfg_result& result, bool verbose)
{
    const char* clear = con_clear_to_eol(STDERR_FILENO);
    bool standing = false;  // a progress text stands on the terminal's line
    for (const cfg_diag& d : result.diags) {
        if (!verbose && d.kind != CFG_FAULT)
            continue;
        if (standing) {
            std::fputs(clear, stderr);
            standing = false;
        }
        std::fputs(d.text.c_str(), stderr);
        standing = clear[0] != '\0' && d.kind == CFG_PROGRESS;
    }
    if (standing)
        std::fputs(clear, stderr);
    else if (verbose && clear[0] == '\0' && result.status == 0)
        std::fputc('\n', stderr);
}

// Loads the configuration and shows its messages. False when the configuration file
// cannot be read or a fatal fault stopped loading.
bool load_configuration(const exp_options& opt, exp_ident& id)
{
    std::string& name = id.config;
    std::string cfg, lim;
    if (opt.config.empty()) {
        const char* satcfg = std::getenv("SATCFG");
        cfg = config_path(satcfg, mon.cfg_name, ".cfg");
        lim = config_path(satcfg, mon.cfg_name, ".lim");
        name = mon.cfg_name;
    } else {
        cfg = opt.config;
        // The .lim beside it: its extension .cfg replaced, or .lim added.
        lim = ends_with_ci(cfg, ".cfg") ? cfg.substr(0, cfg.size() - 4) + ".lim" : cfg + ".lim";
        size_t sep = cfg.find_last_of('/');
        name = cfg.substr(sep == std::string::npos ? 0 : sep + 1);
        if (ends_with_ci(name, ".cfg"))
            name.resize(name.size() - 4);
    }
    mon.raw_counts = opt.raw;
    cfg_result result = load_config_files(cfg.c_str(), lim.c_str());
    show_config_diags(result, opt.verbose);
    if (result.status != 0)
        return false;
    id.satellite = exp_satellite_name(mon.satnum);
    return true;
}

}  // namespace

void exp_decode_packet(const uint8_t* packet, int16_t len, uint32_t time, exp_packet& p)
{
    p.time = time;
    p.count = 0;
    packet_sink sink = {&p, nullptr, sink_any_sample, nullptr};
    decode_std_packet(packet, len, sink);
}

// ---- helpers ----

bool exp_parse_channels(std::string_view text, std::array<bool, MAX_NCHANS>& set)
{
    if (text.empty())
        return false;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string_view item = text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos);
        size_t dash = item.find('-');
        std::string_view a = item.substr(0, dash);
        std::string_view z = dash == std::string_view::npos ? a : item.substr(dash + 1);
        int lo = -1, hi = -1;
        auto ra = std::from_chars(a.data(), a.data() + a.size(), lo);
        auto rz = std::from_chars(z.data(), z.data() + z.size(), hi);
        if (a.empty() || z.empty() || ra.ptr != a.data() + a.size() || rz.ptr != z.data() + z.size() ||
            lo < 0 || hi >= MAX_NCHANS || lo > hi)
            return false;
        for (int c = lo; c <= hi; c++)
            set[c] = true;
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    return true;
}

void exp_value_text(std::string& out, double v)
{
    char text[32];
    auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}

void exp_csv_field(std::string& out, std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

bool exp_influx_tag(std::string& out, std::string_view text)
{
    // Both versions read a backslash before an ordinary character as itself; before one
    // of these (or at the end) 1.x and 2.x read it differently, and 1.x has no form for it.
    bool exact = true;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == ',' || c == '=' || c == ' ') {
            out += '\\';
        } else if (c == '\\') {
            char next = i + 1 < text.size() ? text[i + 1] : '\0';
            if (next == '\0' || next == ',' || next == '=' || next == ' ' || next == '\\') {
                out += '\\';
                exact = false;
            }
        }
        out += c;
    }
    return exact;
}

std::string exp_satellite_name(int satnum)
{
    return (satnum >= 10 ? "HERON-" : "Quill-") + std::to_string(satnum);
}

const char* exp_limit_text(int8_t limit)
{
    switch (limit) {
    case LIM_OK:
        return "ok";
    case LIM_LOW:
        return "low";
    case LIM_HIGH:
        return "high";
    default:
        return "";
    }
}

bool exp_archive_name(std::string_view name, std::string_view ext)
{
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        digits++;
    if (digits != 8 && digits != 9)
        return false;
    std::string_view rest = name.substr(digits);
    if (ext.empty() || ext[0] != '.') {
        if (rest.empty() || rest[0] != '.')
            return false;
        rest.remove_prefix(1);
    }
    return rest.size() == ext.size() && ends_with_ci(rest, ext);
}

std::string exp_plot_name(int chan, const char* name)
{
    std::string file = std::to_string(chan) + "-";
    for (const char* p = name; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        file += (isalnum(c) && c < 0x80) || c == '.' || c == '_' || c == '-' ? static_cast<char>(c) : '_';
    }
    return file + ".svg";
}

int8_t exp_limit_state(int chan, double value)
{
    if (chan < 0 || chan >= MAX_NCHANS || tlm_chan[chan].type != CHAN_ANALOG || !tlm_chan[chan].has_limits)
        return LIM_NONE;
    if (limit_test(chan, value) == 0)
        return LIM_OK;
    return value > tlm_chan[chan].hi_limit ? LIM_HIGH : LIM_LOW;
}

int exp_bit_state(int k, int16_t raw)
{
    return (raw >> (11 - k % 12)) & 1;
}

int exp_first_bit(int chan)
{
    int k = (chan - mon.status) * 12;
    return chan < mon.status || k >= MAX_SBITS ? -1 : k;
}

// ---- the program ----

int exp_parse_args(int argc, char** argv, exp_options& opt)
{
    for (int i = 1; i < argc; i++) {
        std::string_view a = argv[i];
        auto value = [&](std::string_view& v) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "orbexport: %s needs a value\n", argv[i]);
                return false;
            }
            v = argv[++i];
            return true;
        };
        std::string_view v;
        if (a == "--help" || a == "-h") {
            opt.help = true;
        } else if (a == "--version") {
            opt.version = true;
        } else if (a == "--raw") {
            opt.raw = true;
        } else if (a == "--summary") {
            opt.summary = true;
        } else if (a == "--verbose") {
            opt.verbose = true;
        } else if (a == "--format") {
            if (!value(v))
                return EXP_USAGE;
            if (v == "csv")
                opt.format = EXP_CSV;
            else if (v == "wide")
                opt.format = EXP_WIDE;
            else if (v == "jsonl")
                opt.format = EXP_JSONL;
            else if (v == "influx")
                opt.format = EXP_INFLUX;
            else {
                std::fprintf(stderr, "orbexport: unknown format '%s'\n", argv[i]);
                return EXP_USAGE;
            }
        } else if (a == "--output" || a == "--plot" || a == "--config") {
            if (!value(v))
                return EXP_USAGE;
            if (v.empty()) {
                std::fprintf(stderr, "orbexport: %s needs a value\n", argv[i - 1]);
                return EXP_USAGE;
            }
            (a == "--output" ? opt.output : a == "--plot" ? opt.plot_dir : opt.config) = v;
        } else if (a == "--channels") {
            if (!value(v))
                return EXP_USAGE;
            opt.all_channels = false;
            if (!exp_parse_channels(v, opt.channels)) {
                std::fprintf(stderr, "orbexport: bad channel list '%s'\n", argv[i]);
                return EXP_USAGE;
            }
        } else if (a == "--from" || a == "--to") {
            if (!value(v))
                return EXP_USAGE;
            int64_t first = 0, last = 0;
            if (!exp_parse_time(v, first, last)) {
                std::fprintf(stderr, "orbexport: bad time '%s' for %s: give %s\n", argv[i], argv[i - 1],
                             EXP_TIME_FORMS);
                return EXP_USAGE;
            }
            // --to takes in the whole day or minute it names.
            if (a == "--from")
                opt.has_from = true, opt.from = first;
            else
                opt.has_to = true, opt.to = last;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "orbexport: unknown option '%s'\n", argv[i]);
            return EXP_USAGE;
        } else {
            opt.inputs.emplace_back(a);
        }
    }
    return EXP_OK;
}

int exp_run(const exp_options& opt)
{
    static exp_state st;  // large: the packet and the per-channel figures
    st = exp_state{};
    st.opt = &opt;
    if (!load_configuration(opt, st.id))
        return EXP_NO_FILE;
    if (opt.format == EXP_CSV)
        csv_prepare();
    if (opt.format == EXP_INFLUX)
        influx_prepare(st.id);

    // The inputs: files as given, folders by their archive files, none: SATDATA's.
    std::vector<std::string> files;
    std::vector<std::string> inputs = opt.inputs;
    bool satdata = inputs.empty();
    if (satdata) {
        set_archive_dir();
        std::string dir = mon.archive_prefix;
        inputs.push_back(dir.empty() ? "." : dir);
    }
    for (const std::string& in : inputs) {
        if (is_dir(in)) {
            size_t before = files.size();
            if (!list_archives(in, files)) {
                std::fprintf(stderr, "orbexport: cannot read folder %s\n", in.c_str());
                return EXP_NO_FILE;
            }
            // A folder without archives is a mistake (a wrong folder or extension), not
            // an empty export.
            if (files.size() == before) {
                std::fprintf(stderr, "orbexport: no archive files (YYMMDDHH%s%s) in %s%s\n",
                             mon.archive[0] == '.' ? "" : ".", mon.archive, in.c_str(),
                             satdata ? (std::getenv("SATDATA") ? " (SATDATA)" : " (SATDATA is not set)") : "");
                return EXP_NO_FILE;
            }
        } else {
            files.push_back(in);
        }
    }
    // Every input is opened before anything is written: a missing one fails the run.
    std::vector<FILE*> handles;
    auto close_all = [&] {
        for (FILE* f : handles)
            std::fclose(f);
    };
    for (const std::string& f : files) {
        FILE* h = std::fopen(f.c_str(), "rb");
        if (h == nullptr) {
            std::fprintf(stderr, "orbexport: cannot open %s: %s\n", f.c_str(), std::strerror(errno));
            close_all();
            return EXP_NO_FILE;
        }
        handles.push_back(h);
    }

    // The main output carries the summary, or the export unless only pictures were asked.
    bool main_out = opt.summary || opt.plot_dir.empty() || !opt.output.empty();
    std::string temp;
    if (main_out) {
        if (opt.output.empty()) {
            st.out.file = stdout;
        } else {
            temp = opt.output + ".XXXXXX";
            int fd = mkstemp(temp.data());
            st.out.file = fd < 0 ? nullptr : fdopen(fd, "wb");
            if (st.out.file == nullptr) {
                std::fprintf(stderr, "orbexport: cannot create %s: %s\n", temp.c_str(), std::strerror(errno));
                close_all();
                return EXP_NO_FILE;
            }
            // The file gets the permissions a new file would get, not mkstemp's 0600.
            mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
        }
    }

    // First pass: the columns of wide are the channels that occur; a picture needs the
    // span and the usual interval of its series before it takes the samples.
    bool wide = main_out && !opt.summary && opt.format == EXP_WIDE;
    if (wide || !opt.plot_dir.empty()) {
        st.counting = true;
        for (size_t i = 0; i < files.size(); i++) {
            input_stats ignored;
            read_archive(st, files[i], handles[i], true, ignored);
            std::rewind(handles[i]);
        }
        st.counting = false;
        for (exp_series& s : st.series)
            if (s.count > 0)
                exp_plot_ready(s);
    }
    if (main_out && !opt.summary) {
        if (opt.format == EXP_CSV)
            st.out.buf += "time,channel,name,raw,value,units,limit\r\n";
        if (wide)
            wide_header(st);
    }

    int status = EXP_OK;
    for (size_t i = 0; i < files.size(); i++) {
        input_stats in;
        in.path = files[i];
        if (read_archive(st, files[i], handles[i], false, in) != EXP_OK)
            status = EXP_CORRUPT;
        st.inputs.push_back(in);
    }
    close_all();

    if (main_out && opt.summary)
        write_summary(st);
    bool failed = false;
    if (st.out.file != nullptr) {
        out_flush(st.out);
        if (std::fflush(st.out.file) != 0 || st.out.failed)
            failed = true;
        if (!temp.empty()) {
            if (fsync(fileno(st.out.file)) != 0)
                failed = true;
            if (std::fclose(st.out.file) != 0)
                failed = true;
            if (!failed && std::rename(temp.c_str(), opt.output.c_str()) != 0)
                failed = true;
            if (failed)
                std::remove(temp.c_str());
        }
        if (failed) {
            std::fprintf(stderr, "orbexport: cannot write %s\n",
                         opt.output.empty() ? "standard output" : opt.output.c_str());
            return EXP_NO_FILE;
        }
    }
    if (!opt.plot_dir.empty() && !exp_write_plots(opt.plot_dir, st.series))
        return EXP_NO_FILE;
    return status;
}

int exp_main(int argc, char** argv)
{
    // --help and --version answer before anything else is looked at, as in the other
    // programs: the first of them on the line wins, whatever else the line holds.
    for (int i = 1; i < argc; i++) {
        std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return EXP_OK;
        }
        if (a == "--version") {
            std::printf("orbexport (orbtools) %s\n", ORB_VERSION);
            return EXP_OK;
        }
    }
    exp_options opt;
    if (exp_parse_args(argc, argv, opt) != EXP_OK) {
        std::fputs("Try 'orbexport --help'.\n", stderr);
        return EXP_USAGE;
    }
    if (opt.help) {
        std::fputs(USAGE, stdout);
        return EXP_OK;
    }
    if (opt.version) {
        std::printf("orbexport (orbtools) %s\n", ORB_VERSION);
        return EXP_OK;
    }
    return exp_run(opt);
}
