// Line protocol, a point per sample: the series key (satellite, configuration, channel,
// name, and the bit of a status bit), the sample's place in its record, the value and raw
// fields, and the record's time in nanoseconds.
#include "exporter/formats.h"
#include "sat/sat_profile.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// Warns once for a name that InfluxDB 1.x cannot store exactly.
void influx_name(std::string& key, std::string_view name)
{
    if (!exp_influx_tag(key, name))
        std::fprintf(
            stderr,
            "orbexport: the name '%.*s' has a backslash at its end or before a blank, "
            "comma, equals sign or backslash: InfluxDB 1.x stores that backslash doubled\n",
            static_cast<int>(name.size()), name.data());
}

// One point: the series key, the sample tag, the fields and the time.
void influx_line(std::string& b, const std::string& key, int sample, const char* value,
                 size_t value_len, long long raw, const char* time)
{
    b += key;
    b += ",sample=";
    exp_int_text(b, sample);
    b += ' ';
    if (value != nullptr) {
        b += "value=";
        b.append(value, value_len);
        b += ',';
    }
    b += "raw=";
    exp_int_text(b, raw);
    b += "i ";
    b += time;
    b += '\n';
}

}  // namespace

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

void exp_influx_prepare(const sat_profile& sat, const rec_ident& id, exp_influx_texts& influx)
{
    std::string head = "orbtools,satellite=";
    exp_influx_tag(head, id.satellite);
    head += ",config=";
    influx_name(head, id.config);
    influx.position = "orbtools_position" + head.substr(std::string_view("orbtools").size());
    head += ",channel=";
    for (int c = 0; c < MAX_NCHANS; c++) {
        const tlm_channel& ch = sat.chan[c];
        if (ch.type == CHAN_UNDEFINED)
            continue;
        std::string& key = influx.chan[c];
        key = head;
        exp_int_text(key, c);
        key += ",name=";
        influx_name(key, ch.name);
        if (ch.type != CHAN_STATUS)
            continue;
        rec_each_bit(sat, c, [&](int k) {
            std::string& bk = influx.bit[k];
            bk = head;
            exp_int_text(bk, c);
            bk += ",name=";
            influx_name(bk, exp_bit_name(sat, c, k));
            // Two bits of one name in a word stay two series.
            bk += ",bit=";
            exp_int_text(bk, k);
        });
    }
}

// The record's time in nanoseconds, as text.
void influx_time(char (&time)[24], uint32_t t)
{
    char* end = std::to_chars(time, time + sizeof time, static_cast<long long>(t)).ptr;
    std::memcpy(end, "000000000", 10);  // nanoseconds, and the NUL
    if (t == 0)
        std::memcpy(time, "0", 2);
}

void exp_influx_position(std::string& b, const exp_influx_texts& influx, const rec_packet& p,
                         std::string_view fields)
{
    if (fields.empty())
        return;
    char time[24];
    influx_time(time, p.time);
    b += influx.position;
    b += ' ';
    b += fields;
    b += ' ';
    b += time;
    b += '\n';
}

// Every sample is a point of its own: the n-th sample of a channel in a record has the
// tag sample=n (from 0), and all keep the record's time, the only time the archive holds.
void exp_influx_packet(std::string& b, const exp_influx_texts& influx, const rec_packet& p)
{
    const sat_profile& sat = *p.sat;
    char time[24];
    influx_time(time, p.time);
    int seen[MAX_NCHANS] = {};
    for (int i = 0; i < p.count; i++) {
        const rec_sample& s = p.samples[i];
        const tlm_channel& ch = sat.chan[s.chan];
        int n = seen[s.chan]++;
        if (ch.type == CHAN_ANALOG) {
            char value[32];
            size_t len = static_cast<size_t>(
                std::to_chars(value, value + sizeof value, s.value).ptr - value);
            influx_line(b, influx.chan[s.chan], n, value, len, s.raw, time);
            continue;
        }
        // A status word has no value field; each of its bits is a line of its own.
        influx_line(b, influx.chan[s.chan], n, nullptr, 0, s.raw, time);
        rec_each_bit(sat, s.chan, [&](int k) {
            int state = rec_bit_state(k, s.raw);
            influx_line(b, influx.bit[k], n, state ? "1" : "0", 1, state, time);
        });
    }
}
