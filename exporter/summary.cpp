// The pass summary: per channel the count, the first and last time, the least, greatest,
// mean and last value and the values outside the limits; per input its records, first and
// last time and gaps.
#include "exporter/summary.h"
#include "sat/sat_profile.h"

#include <algorithm>

#include "exporter/formats.h"
#include "monitor/core/dates.h"

namespace {

// Keeps running figures per channel and writes them out at the end, together with the figures of
// the inputs. exp_summary_add folds one decoded packet at a time into the caller's exp_stats;
// exp_write_summary later reads those and appends to the output text, as one JSON object per line
// for EXP_JSONL and as two aligned tables for any other format. Channels without samples are left
// out, which also keeps the mean from dividing by zero.
std::string time_text(uint32_t t)
{
    char text[DATE_ISO_LEN + 1];
    date_iso_text(text, t);
    return text;
}

// A value of the tables: with decimals places (the screen's when negative).
std::string number_text(double v, int decimals)
{
    std::string text;
    exp_fixed_text(text, v, decimals < 0 ? EXP_SCREEN_DECIMALS : decimals);
    return text;
}

// A raw count of a status word (a whole number kept as a double).
std::string count_text(double v)
{
    std::string text;
    exp_int_text(text, static_cast<long long>(v));
    return text;
}

// Aligned text of rows of cells: each column as wide as its widest cell, two blanks apart.
void write_table(std::string& b, const std::vector<std::vector<std::string>>& rows)
{
    // Widths are gathered over all rows before any is written, since a later row may hold the
    // widest cell. Rows may differ in length; the list of widths grows as needed.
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
            // The last cell of a row is not padded, so lines do not end in blanks. A cell of 2
            // bytes in a column 5 wide gets 3 + 2 blanks.
            if (i + 1 < row.size())
                line.append(width[i] - row[i].size() + 2, ' ');
        }
        b += line;
        b += '\n';
    }
}

}  // namespace

void exp_summary_add(exp_stats& stats, const rec_packet& p)
{
    const sat_profile& sat = *p.sat;
    for (int i = 0; i < p.count; i++) {
        const rec_sample& s = p.samples[i];
        exp_chan_stats& cs = stats[s.chan];
        // Analog channels are summed up by their converted value, the others by the raw count; the
        // choice of units and number form when writing follows the same test.
        double v = sat.chan[s.chan].type == CHAN_ANALOG ? s.value : s.raw;
        // The first sample seeds the least and greatest; starting both from 0 would report a least
        // of 0 for a channel whose values are 5 and 7.
        if (cs.count == 0) {
            cs.first = p.time;
            cs.min = cs.max = v;
        }
        cs.count++;
        // The sample added latest, not the one with the greatest time, so packets must be added in
        // time order for this and last_value to hold.
        cs.last = p.time;
        cs.min = std::min(cs.min, v);
        cs.max = std::max(cs.max, v);
        cs.sum += v;
        cs.last_value = v;
        if (s.limit == LIM_LOW || s.limit == LIM_HIGH) {
            // Tested before the increment, so the time is taken at the first value outside and
            // left alone afterwards.
            if (cs.outside == 0)
                cs.first_outside = p.time;
            cs.outside++;
        }
    }
}

void exp_write_summary(const sat_profile& sat, std::string& b, exp_format format,
                       const exp_stats& stats, const std::vector<exp_input>& inputs, int decimals)
{
    if (format == EXP_JSONL) {
        // The key passed in carries its own comma or brace, quotes and colon; the helper adds just
        // the escaped value.
        auto text = [&](const char* key, std::string_view v) {
            b += key;
            rec_json_string(b, v);
        };
        auto number = [&](const char* key, double v) {
            b += key;
            rec_json_value(b, exp_rounded(v, decimals));
        };
        for (int c = 0; c < MAX_NCHANS; c++) {
            const exp_chan_stats& cs = stats[c];
            if (cs.count == 0)
                continue;
            b += "{\"channel\":";
            exp_int_text(b, c);
            text(",\"name\":", sat.chan[c].name);
            text(",\"units\":", sat.chan[c].type == CHAN_ANALOG ? sat.chan[c].units : "");
            b += ",\"count\":";
            exp_int_text(b, cs.count);
            text(",\"first\":", time_text(cs.first));
            text(",\"last\":", time_text(cs.last));
            number(",\"minimum\":", cs.min);
            number(",\"maximum\":", cs.max);
            number(",\"mean\":", cs.sum / static_cast<double>(cs.count));
            number(",\"last_value\":", cs.last_value);
            b += ",\"outside\":";
            exp_int_text(b, cs.outside);
            // The key is written either way, so the channel objects share the same set of members.
            if (cs.outside > 0)
                text(",\"first_outside\":", time_text(cs.first_outside));
            else
                b += ",\"first_outside\":null";
            b += "}\n";
        }
        for (const exp_input& in : inputs) {
            text("{\"input\":", in.path);
            b += ",\"records\":";
            exp_int_text(b, in.records);
            // Without records in the span the times are still their initial 0, which would read as
            // a real date; null is written instead, and a dash in the table.
            if (in.records > 0) {
                text(",\"first\":", time_text(in.first));
                text(",\"last\":", time_text(in.last));
            } else {
                b += ",\"first\":null,\"last\":null";
            }
            b += ",\"gaps\":";
            exp_int_text(b, in.gaps);
            b += "}\n";
        }
        return;
    }
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"channel", "name", "units", "count", "first", "last", "minimum", "maximum",
                    "mean", "last value", "outside", "first outside"});
    for (int c = 0; c < MAX_NCHANS; c++) {
        const exp_chan_stats& cs = stats[c];
        if (cs.count == 0)
            continue;
        const bool analog = sat.chan[c].type == CHAN_ANALOG;
        auto value = [&](double v) { return analog ? number_text(v, decimals) : count_text(v); };
        // The mean goes through number_text even for raw counts, where value() would cut it to a
        // whole number: counts 1 and 2 have the mean 1.5.
        rows.push_back({std::to_string(c), sat.chan[c].name, analog ? sat.chan[c].units : "",
                        std::to_string(cs.count), time_text(cs.first), time_text(cs.last),
                        value(cs.min), value(cs.max),
                        number_text(cs.sum / static_cast<double>(cs.count), decimals),
                        value(cs.last_value), std::to_string(cs.outside),
                        cs.outside > 0 ? time_text(cs.first_outside) : "-"});
    }
    write_table(b, rows);
    b += '\n';
    // The inputs form a table of their own, with widths independent of the channels' columns.
    rows.clear();
    rows.push_back({"input", "records", "first", "last", "gaps"});
    for (const exp_input& in : inputs)
        rows.push_back({in.path, std::to_string(in.records),
                        in.records > 0 ? time_text(in.first) : "-",
                        in.records > 0 ? time_text(in.last) : "-", std::to_string(in.gaps)});
    write_table(b, rows);
}
