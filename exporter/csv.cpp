// CSV, a row per sample: the time, the channel, its name, the raw count, the value, the
// units and the limit state; a status word's row is followed by one per defined bit, with
// the bit's state as raw count and value and its text as units.
#include "exporter/formats.h"
#include "sat/sat_profile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "exporter/export.h"

#include "monitor/core/dates.h"

namespace {

// Copies text to p; returns the end.
inline char* put(char* p, const std::string& text)
{
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

// The longest CSV row: the time, a head of a quoted name (every character a doubled
// quote), a raw count, a value, quoted units and a limit word.
constexpr size_t CSV_ROW_MAX = 24 + 8 + 2 * sizeof(status_bit::name) +
                               2 * sizeof(tlm_channel::name) + 8 + 32 +
                               2 * sizeof(tlm_channel::units) + 16;

}  // namespace

void exp_value_text(std::string& out, double v)
{
    char text[32];
    auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}

// Room for "%.*f" of every finite double: a sign, 309 digits, the point, the decimals.
constexpr size_t FIXED_ROOM = 1 + 309 + 1 + EXP_DECIMALS_MAX + 8;

double exp_rounded(double v, int decimals)
{
    if (decimals < 0 || !std::isfinite(v))
        return v;
    char text[FIXED_ROOM];
    auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed,
                           std::min(decimals, EXP_DECIMALS_MAX));
    double back = v;
    if (r.ec == std::errc())
        std::from_chars(text, r.ptr, back);
    return back;
}

void exp_fixed_text(std::string& out, double v, int decimals)
{
    char text[FIXED_ROOM];
    auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed,
                           std::min(std::max(decimals, 0), EXP_DECIMALS_MAX));
    if (r.ec == std::errc())
        out.append(text, r.ptr);
    else
        exp_value_text(out, v);  // not finite: inf, -inf or nan, as the exact text
}

void exp_int_text(std::string& out, long long v)
{
    char text[24];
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

std::string exp_bit_name(const sat_profile& sat, int chan, int k)
{
    return std::string(sat.chan[chan].name) + "." + sat.bits[k].name;
}

void exp_csv_prepare(const sat_profile& sat, exp_csv_texts& csv)
{
    for (int c = 0; c < MAX_NCHANS; c++) {
        const tlm_channel& ch = sat.chan[c];
        std::string& h = csv.head[c];
        h.clear();
        h += ',';
        exp_int_text(h, c);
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
        rec_each_bit(sat, c, [&](int k) {
            for (int state = 0; state < 2; state++) {
                std::string& r = csv.bit_row[k][state];
                r.clear();
                r += ',';
                exp_int_text(r, c);
                r += ',';
                exp_csv_field(r, exp_bit_name(sat, c, k));
                r += state ? ",1,1," : ",0,0,";
                exp_csv_field(r, state ? sat.bits[k].text1 : sat.bits[k].text0);
                r += ",\r\n";
            }
        });
    }
}

void exp_csv_header(std::string& out, std::string_view more)
{
    out += "time,channel,name,raw,value,units,limit";
    if (!more.empty()) {
        out += ',';
        out += more;
    }
    out += "\r\n";
}

namespace {

// The rows of p, each with its line end.
void csv_rows(std::string& b, const exp_csv_texts& csv, const rec_packet& p, const char* time)
{
    const sat_profile& sat = *p.sat;
    char row[CSV_ROW_MAX];
    for (int i = 0; i < p.count; i++) {
        const rec_sample& s = p.samples[i];
        char* p = row;
        std::memcpy(p, time, DATE_ISO_LEN);
        p = put(p + DATE_ISO_LEN, csv.head[s.chan]);
        p = std::to_chars(p, row + sizeof row, s.raw).ptr;
        if (sat.chan[s.chan].type == CHAN_ANALOG) {
            *p++ = ',';
            p = std::to_chars(p, row + sizeof row, s.value).ptr;
            p = put(p, csv.units[s.chan]);
            std::string_view limit = rec_limit_text(s.limit);
            std::memcpy(p, limit.data(), limit.size());
            p += limit.size();
            *p++ = '\r';
            *p++ = '\n';
            b.append(row, p);
            continue;
        }
        p = put(p, csv.units[s.chan]);
        b.append(row, p);
        rec_each_bit(sat, s.chan, [&](int k) {
            const std::string& tail = csv.bit_row[k][rec_bit_state(k, s.raw)];
            b.append(time, DATE_ISO_LEN);
            b += tail;
        });
    }
}

}  // namespace

void exp_csv_packet(std::string& b, const exp_csv_texts& csv, const rec_packet& p, const char* time,
                    std::string_view more)
{
    if (more.empty()) {
        csv_rows(b, csv, p, time);
        return;
    }
    // The field after each row's last: names and units come from configuration lines and
    // never hold a line end, so each CR LF is the end of a row.
    static std::string rows;
    rows.clear();
    csv_rows(rows, csv, p, time);
    size_t at = 0;
    for (size_t end = rows.find("\r\n"); end != std::string::npos; end = rows.find("\r\n", at)) {
        b.append(rows, at, end - at);
        b += ',';
        b += more;
        b += "\r\n";
        at = end + 2;
    }
}
