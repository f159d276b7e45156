// SVG pictures of one analog channel over time: a UTC time axis, a value axis in the
// channel's units with nice steps, the limits as dashed lines, values outside them in a
// warning colour, a legend. Written by hand: the pictures are a few fixed elements and a
// path of at most two points per pixel column.
#include "exporter/plot.h"
#include "sat/sat_profile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "record/packet_record.h"

namespace {

// Gathers a channel's samples into a series in two passes, then turns series into SVG text,
// picture files and an HTML index. The caller runs exp_plot_scan over the samples, exp_plot_ready
// once, then exp_plot_add over the same samples; exp_series carries the span, the gap and the
// columns from step to step. exp_plot_svg reads the finished series through drawn_points, which
// picks the values to draw and where the line breaks. exp_write_plots does this for the analog
// channels with samples.
constexpr double WIDTH = 900, HEIGHT = 420;
constexpr double LEFT = 80, RIGHT = 20, TOP = 50, BOTTOM = 60;
const char* const LINE_COLOUR = "#1f5fa8";
const char* const WARN_COLOUR = "#d62020";
const char* const LIMIT_COLOUR = "#808080";

// Tick steps of the time axis, in seconds.
constexpr double TIME_STEPS[] = {1,    2,    5,    10,    15,    30,    60,     120,    300,
                                 600,  900,  1800, 3600,  7200,  10800, 21600,  43200,  86400,
                                 172800, 604800, 1209600, 2592000, 7776000, 31536000};

// The apostrophe passes unescaped, so an attribute filled from here must stand in double quotes.
// Replacement is per byte: a two-byte UTF-8 letter becomes two question marks.
void xml_text(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Only ASCII goes into the picture: the configuration's text may be any bytes.
            out += static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F ? '?' : c;
        }
    }
}

std::string num(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

std::string tick_label(double v, double step)
{
    char text[32];
    // Just enough decimals for the step: 0.05 gives a -log10 of 1.30, so 2. The 1e-9 keeps 0.1 at
    // 1 decimal should its logarithm come out a hair above 1.
    int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    // Adding steps up from a negative start can leave a tiny remainder where zero is meant, which
    // could print as -0.0.
    std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(v) < step * 1e-6 ? 0.0 : v);
    return text;
}

std::string utc(uint32_t t, const char* format)
{
    time_t tt = t;
    struct tm tm;
    gmtime_r(&tt, &tm);
    char text[40];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

}  // namespace

std::string exp_plot_name(int chan, const char* name)
{
    // The channel number keeps files apart when two names become the same after replacement:
    // channel 7 named T/1 gives 7-T_1.svg. A slash is replaced too, so the name stays within the
    // folder.
    std::string file = std::to_string(chan) + "-";
    for (const char* p = name; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        file += (isalnum(c) && c < 0x80) || c == '.' || c == '_' || c == '-' ? static_cast<char>(c) : '_';
    }
    return file + ".svg";
}

double exp_nice_step(double span, int want)
{
    if (!(span > 0) || want < 1)
        return 1;
    double raw = span / want;
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    double m = raw / p;
    // Rounds up to 1, 2, 5 or 10 times the power: span 25 and want 6 give raw 4.17, power 1 and
    // step 5.
    double nice = m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10;
    return nice * p;
}

void exp_plot_scan(exp_series& s, uint32_t t)
{
    if (s.count == 0) {
        s.t0 = s.t1 = s.prev = t;
        s.intervals.assign(EXP_INTERVAL_MAX + 2, 0);
    } else if (t > s.prev) {
        // t is later than prev here, so the unsigned difference cannot wrap. Repeated times raise
        // count but not the intervals, or they would pull the median towards 0.
        s.intervals[std::min<uint32_t>(t - s.prev, EXP_INTERVAL_MAX + 1)]++;
        s.prev = t;
    }
    s.count++;
    s.t0 = std::min(s.t0, t);
    s.t1 = std::max(s.t1, t);
}

void exp_plot_ready(exp_series& s)
{
    long long total = 0;
    for (uint32_t n : s.intervals)
        total += n;
    s.gap = 0;
    long long seen = 0;
    for (size_t i = 1; i < s.intervals.size() && total > 0; i++) {
        seen += s.intervals[i];
        // The median is the first interval at which the running count reaches half the total.
        // Pauses of 10, 10, 10 and 60 s: the total is 4, at 10 the count is 3, and gap becomes 10
        // * 5 = 50 s. With one distinct time the total is 0 and gap stays 0.
        if (2 * seen >= total) {
            s.gap = static_cast<double>(i) * EXP_GAP_INTERVALS;
            break;
        }
    }
    s.intervals.clear();
    // Clearing alone would keep the memory. From here on exp_plot_scan must not be called for this
    // series, as it would index an empty vector.
    s.intervals.shrink_to_fit();
    // 800 samples are still kept as points, 801 go into columns. exp_plot_add goes by this flag.
    s.reduced = s.count > EXP_PLOT_COLUMNS;
    s.points.clear();
    s.columns.clear();
    if (s.reduced)
        s.columns.assign(EXP_PLOT_COLUMNS, exp_plot_column{});
    else
        s.points.reserve(static_cast<size_t>(s.count));
}

void exp_plot_add(exp_series& s, const exp_point& p)
{
    if (!s.reduced) {
        s.points.push_back(p);
        return;
    }
    double span = s.t1 > s.t0 ? static_cast<double>(s.t1 - s.t0) : 1.0;
    // With t0 = 0 and t1 = 1600, time 800 falls in column 400. Time t1 itself computes to 800, one
    // past the end, and the clamp brings it back to 799.
    double at = static_cast<double>(p.time >= s.t0 ? p.time - s.t0 : 0) / span * EXP_PLOT_COLUMNS;
    int c = std::clamp(static_cast<int>(at), 0, EXP_PLOT_COLUMNS - 1);
    exp_plot_column& col = s.columns[static_cast<size_t>(c)];
    if (col.count == 0) {
        col.first = p.time;
        col.min = col.max = p;
    }
    col.count++;
    col.last = p.time;
    // Strict comparisons keep the earliest sample among equal values, for the least and the
    // greatest alike.
    if (p.value < col.min.value)
        col.min = p;
    if (p.value > col.max.value)
        col.max = p;
}

namespace {

bool outside(const exp_point& p)
{
    return p.limit == LIM_LOW || p.limit == LIM_HIGH;
}

// The values drawn, in time order, and where the line breaks before one: every point,
// or the least and greatest of each column (the earlier first).
struct drawn_point {
    exp_point p;
    bool breaks;  // a gap (or nothing) before it: the line starts afresh here
};

std::vector<drawn_point> drawn_points(const exp_series& s)
{
    std::vector<drawn_point> out;
    bool have = false;
    uint32_t last = 0;
    // The first point counts as a break, so the path starts with a move. The test t > last guards
    // the unsigned subtraction; a pause of exactly gap seconds does not break the line.
    auto gap_before = [&](uint32_t t) {
        return !have || (s.gap > 0 && t > last && static_cast<double>(t - last) > s.gap);
    };
    if (!s.reduced) {
        out.reserve(s.points.size());
        for (const exp_point& p : s.points) {
            out.push_back({p, gap_before(p.time)});
            have = true;
            last = p.time;
        }
        return out;
    }
    for (const exp_plot_column& col : s.columns) {
        if (col.count == 0)
            continue;
        // Measured from the last sample of the previous filled column to the first of this one.
        // The extremes drawn may lie further apart than the samples do and would show gaps that
        // are not there.
        bool breaks = gap_before(col.first);
        const exp_point& a = col.min.time <= col.max.time ? col.min : col.max;
        const exp_point& b = col.min.time <= col.max.time ? col.max : col.min;
        out.push_back({a, breaks});
        if (col.count > 1)
            out.push_back({b, false});
        have = true;
        last = col.last;
    }
    return out;
}

}  // namespace

std::string exp_plot_svg(const sat_profile& sat, int chan, const exp_series& series)
{
    const tlm_channel& ch = sat.chan[chan];
    std::vector<drawn_point> points = drawn_points(series);
    uint32_t t0 = series.t0, t1 = series.t1;
    double v0 = points.front().p.value, v1 = v0;
    bool any_outside = false;
    for (const drawn_point& d : points) {
        v0 = std::min(v0, d.p.value);
        v1 = std::max(v1, d.p.value);
        any_outside = any_outside || outside(d.p);
    }
    if (ch.has_limits) {
        v0 = std::min(v0, ch.lo_limit);
        v1 = std::max(v1, ch.hi_limit);
    }
    // A flat line gets a band around it; the range a margin beyond the values and the
    // limits, so that neither lies on the frame; a single time a span of a minute.
    if (v1 - v0 < 1e-9 * std::max(1.0, std::fabs(v0)))
        v0 -= 1, v1 += 1;
    double margin = (v1 - v0) * 0.05;
    double step = exp_nice_step(v1 - v0 + 2 * margin, 6);
    // Both ends move outwards to a multiple of the step, so ticks fall on the frame. A flat value
    // of 5 without limits: range 4 to 6, margin 0.1, step 0.5, axis 3.5 to 6.5.
    double y0 = std::floor((v0 - margin) / step) * step, y1 = std::ceil((v1 + margin) / step) * step;
    double span = t1 > t0 ? static_cast<double>(t1 - t0) : 60.0;

    // pw comes to 800, equal to EXP_PLOT_COLUMNS, which makes a column one pixel wide; a change to
    // the margins must keep the two in step.
    double pw = WIDTH - LEFT - RIGHT, ph = HEIGHT - TOP - BOTTOM;
    auto x = [&](uint32_t t) { return LEFT + (static_cast<double>(t - t0) / span) * pw; };
    // SVG counts y downwards, so the value is subtracted from the lower edge: y0 lands at 360 and
    // y1 at 50.
    auto y = [&](double v) { return TOP + ph - (v - y0) / (y1 - y0) * ph; };
    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"420\" viewBox=\"0 0 900 420\" "
         "font-family=\"sans-serif\" font-size=\"12\">\n";
    s += "<rect width=\"900\" height=\"420\" fill=\"white\"/>\n";
    s += "<text x=\"450\" y=\"22\" text-anchor=\"middle\" font-size=\"15\">";
    xml_text(s, std::to_string(chan) + " " + ch.name);
    s += "</text>\n<text x=\"450\" y=\"40\" text-anchor=\"middle\">";
    xml_text(s, utc(t0, "%Y-%m-%d %H:%M:%S") + " to " + utc(t1, "%Y-%m-%d %H:%M:%S") + " UTC");
    s += "</text>\n";
    s += "<rect x=\"" + num(LEFT) + "\" y=\"" + num(TOP) + "\" width=\"" + num(pw) + "\" height=\"" + num(ph) +
         "\" fill=\"none\" stroke=\"black\"/>\n";

    // Value axis.
    for (double v = y0; v <= y1 + step * 1e-6; v += step) {
        std::string yy = num(y(v));
        s += "<line x1=\"" + num(LEFT) + "\" y1=\"" + yy + "\" x2=\"" + num(LEFT + pw) + "\" y2=\"" + yy +
             "\" stroke=\"#e0e0e0\"/>\n";
        s += "<text x=\"" + num(LEFT - 6) + "\" y=\"" + num(y(v) + 4) + "\" text-anchor=\"end\">" +
             tick_label(v, step) + "</text>\n";
    }
    s += "<text transform=\"translate(18," + num(TOP + ph / 2) + ") rotate(-90)\" text-anchor=\"middle\">";
    xml_text(s, ch.units[0] ? ch.units : "value");
    s += "</text>\n";

    // Time axis: a step from the table for about six ticks, on multiples of the step.
    double want = span / 6;
    // The longest step stands if no other reaches want. A span of an hour wants 600 s and gets a
    // tick every ten minutes.
    double tstep = TIME_STEPS[std::size(TIME_STEPS) - 1];
    for (double st : TIME_STEPS)
        if (st >= want) {
            tstep = st;
            break;
        }
    const char* format = span > 86400 ? "%m-%d %H:%M" : tstep < 60 ? "%H:%M:%S" : "%H:%M";
    // Rounds t0 up to a multiple of the step: 1000 with step 600 gives 1599 / 600 = 2, so 1200. In
    // 64 bits neither this sum nor the loop's counter wraps near the top of the 32-bit time.
    uint64_t first = (static_cast<uint64_t>(t0) + static_cast<uint64_t>(tstep) - 1) /
                     static_cast<uint64_t>(tstep) * static_cast<uint64_t>(tstep);
    for (uint64_t t = first; t <= static_cast<uint64_t>(t0) + static_cast<uint64_t>(span);
         t += static_cast<uint64_t>(tstep)) {
        std::string xx = num(x(static_cast<uint32_t>(t)));
        s += "<line x1=\"" + xx + "\" y1=\"" + num(TOP) + "\" x2=\"" + xx + "\" y2=\"" + num(TOP + ph) +
             "\" stroke=\"#e0e0e0\"/>\n";
        s += "<text x=\"" + xx + "\" y=\"" + num(TOP + ph + 16) + "\" text-anchor=\"middle\">" +
             utc(static_cast<uint32_t>(t), format) + "</text>\n";
    }
    s += "<text x=\"" + num(LEFT + pw) + "\" y=\"" + num(HEIGHT - 14) + "\" text-anchor=\"end\">UTC</text>\n";

    // Limits.
    if (ch.has_limits)
        for (double lim : {ch.lo_limit, ch.hi_limit}) {
            std::string yy = num(y(lim));
            s += "<line x1=\"" + num(LEFT) + "\" y1=\"" + yy + "\" x2=\"" + num(LEFT + pw) + "\" y2=\"" + yy +
                 "\" stroke=\"" + LIMIT_COLOUR + "\" stroke-dasharray=\"6,4\"/>\n";
        }

    // The values, a new piece of line after each gap, then the ones outside the limits.
    s += "<path fill=\"none\" stroke=\"";
    s += LINE_COLOUR;
    s += "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"";
    for (size_t i = 0; i < points.size(); i++) {
        const drawn_point& d = points[i];
        if (i > 0)
            s += ' ';
        // A lone point between two gaps is drawn as a dot: a zero-length line with round caps.
        bool lone = d.breaks && (i + 1 == points.size() || points[i + 1].breaks);
        std::string at = num(x(d.p.time)) + "," + num(y(d.p.value));
        s += (d.breaks ? "M" : "L") + at;
        if (lone)
            s += " L" + at;
    }
    s += "\"/>\n";
    // SVG paints in document order, so the circles come after the path to lie on top of it.
    for (const drawn_point& d : points)
        if (outside(d.p))
            s += "<circle cx=\"" + num(x(d.p.time)) + "\" cy=\"" + num(y(d.p.value)) + "\" r=\"3\" fill=\"" +
                 WARN_COLOUR + "\"/>\n";

    // The legend, bottom left: what this picture draws.
    double ly = HEIGHT - 14, lx = LEFT;
    auto key_text = [&](double at, const char* text) {
        s += "<text x=\"" + num(at) + "\" y=\"" + num(ly + 4) + "\" font-size=\"11\">" + text + "</text>\n";
    };
    s += "<line x1=\"" + num(lx) + "\" y1=\"" + num(ly) + "\" x2=\"" + num(lx + 20) + "\" y2=\"" + num(ly) +
         "\" stroke=\"" + LINE_COLOUR + "\" stroke-width=\"1.5\"/>\n";
    key_text(lx + 25, series.reduced ? "values (least to greatest of each pixel column)" : "values");
    lx += series.reduced ? 290 : 75;
    if (ch.has_limits) {
        s += "<line x1=\"" + num(lx) + "\" y1=\"" + num(ly) + "\" x2=\"" + num(lx + 20) + "\" y2=\"" +
             num(ly) + "\" stroke=\"" + LIMIT_COLOUR + "\" stroke-dasharray=\"6,4\"/>\n";
        key_text(lx + 25, "limits");
        lx += 70;
    }
    if (any_outside) {
        s += "<circle cx=\"" + num(lx + 10) + "\" cy=\"" + num(ly) + "\" r=\"3\" fill=\"" + WARN_COLOUR + "\"/>\n";
        key_text(lx + 25, "outside the limits");
    }
    s += "</svg>\n";
    return s;
}

static bool write_file(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may be written out only at fclose, so a full disk can show up here even after
    // fwrite reported success.
    if (f != nullptr && std::fclose(f) != 0)
        ok = false;
    if (!ok)
        std::fprintf(stderr, "orbexport: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return ok;
}

bool exp_write_plots(const sat_profile& sat, const std::string& dir,
                     const exp_series (&series)[MAX_NCHANS])
{
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "orbexport: cannot make %s: %s\n", dir.c_str(), std::strerror(errno));
        return false;
    }
    std::string index = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>orbexport</title></head>\n<body>\n";
    for (int c = 0; c < MAX_NCHANS; c++) {
        if (series[c].count == 0 || sat.chan[c].type != CHAN_ANALOG)
            continue;
        std::string name = exp_plot_name(c, sat.chan[c].name);
        // The first failure ends the run: pictures already written stay, and the index is not
        // written.
        if (!write_file(dir + "/" + name, exp_plot_svg(sat, c, series[c])))
            return false;
        index += "<p><img src=\"";
        xml_text(index, name);
        index += "\" alt=\"";
        xml_text(index, sat.chan[c].name);
        index += "\"></p>\n";
    }
    index += "</body></html>\n";
    return write_file(dir + "/index.html", index);
}
