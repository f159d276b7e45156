// Wide CSV, a row per record: the time, then a column per channel that occurs in the
// input, a status word's bits in columns after it; a channel without a sample in the
// record leaves its columns empty.
#include "exporter/formats.h"
#include "sat/sat_profile.h"

#include <algorithm>
#include <iterator>

void exp_wide_header(const sat_profile& sat, std::string& b,
                     const std::array<bool, MAX_NCHANS>& present, std::string_view more)
{
    b += "time";
    for (int c = 0; c < MAX_NCHANS; c++) {
        if (!present[c])
            continue;
        const tlm_channel& ch = sat.chan[c];
        b += ',';
        // A column without units is headed by the name alone.
        std::string head = ch.name;
        if (ch.type == CHAN_ANALOG && ch.units[0] != '\0')
            head += std::string(" [") + ch.units + "]";
        exp_csv_field(b, head);
        rec_each_bit(sat, c, [&](int k) {
            if (ch.type != CHAN_STATUS)
                return;
            b += ',';
            exp_csv_field(b, exp_bit_name(sat, c, k));
        });
    }
    if (!more.empty()) {
        b += ',';
        b += more;
    }
    b += "\r\n";
}

void exp_wide_packet(std::string& b, const rec_packet& p,
                     const std::array<bool, MAX_NCHANS>& present, const char* time,
                     std::string_view more)
{
    const sat_profile& sat = *p.sat;
    // The last sample of a channel in the packet fills its column.
    int last[MAX_NCHANS];
    std::fill(std::begin(last), std::end(last), -1);
    for (int i = 0; i < p.count; i++)
        last[p.samples[i].chan] = i;
    b += time;
    for (int c = 0; c < MAX_NCHANS; c++) {
        if (!present[c])
            continue;
        const rec_sample* s = last[c] >= 0 ? &p.samples[last[c]] : nullptr;
        b += ',';
        if (sat.chan[c].type == CHAN_ANALOG) {
            if (s != nullptr)
                exp_value_text(b, s->value);
            continue;
        }
        if (s != nullptr)
            exp_int_text(b, s->raw);
        rec_each_bit(sat, c, [&](int k) {
            b += ',';
            if (s != nullptr)
                b += rec_bit_state(k, s->raw) ? '1' : '0';
        });
    }
    if (!more.empty()) {
        b += ',';
        b += more;
    }
    b += "\r\n";
}
