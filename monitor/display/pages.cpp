// Telemetry and status pages. Row 1 is the heading, rows 2-24 the page; the telemetry
// pages hold 69 slots of 26 columns (23 rows of 3), the status pages 46 bits of 40
// columns (23 rows of 2). Each field is formatted whole into one buffer and output
// with one call; every element drawn on another background restores normal colours.
#include "monitor/display/pages.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "console/console.h"
#include "monitor/core/dates.h"
#include "monitor/core/history.h"
#include "sat/sat_calibrate.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "monitor/display/graph_page.h"
#include "monitor/display/stats_page.h"
#include "monitor/display/views.h"

namespace {

constexpr char HEADING_KEYS[] = "| Num. to change page | H for Help | S for status |      ";
constexpr int HEADING_KEYS_COL = 13;
constexpr int TIME_COL = 63;
constexpr int SLOT_WIDTH = 26;
constexpr int BIT_WIDTH = 40;
constexpr int ANALOG_NAME_WIDTH = 16;
constexpr int STATUS_NAME_WIDTH = 12;
constexpr int BIT_NAME_WIDTH = 30;  // "%-29.29s " and its blank

bool monochrome()
{
    return mon.screen_mode == CON_MODE_MONO;
}

// Row and column (from 1) of position p (0-68) of a telemetry page.
int slot_row(int p)
{
    return p / 3 + 2;
}

int slot_col(int p)
{
    return (p % 3) * SLOT_WIDTH + 1;
}

// A channel whose sample ring can be used: the configuration reader guarantees
// nsamples >= 1 and an array behind samples, but a channel without them is simply
// never stored nor drawn, so that nothing is read or written outside its array.
bool has_ring(const tlm_channel& ch)
{
    return ch.nsamples >= 1 && ch.samples != nullptr;
}

// Draws the value field of one sample of channel c at position p of the page shown.
void draw_value(int c, int16_t raw, int p)
{
    sat_profile& sat = *views.sat;
    const tlm_channel& ch = sat.chan[c];
    char text[VALUE_WIDTH + BITS_WIDTH + 1];
    double v = NO_VALUE;
    int col = slot_col(p);
    if (ch.type == CHAN_STATUS) {
        format_bits(text, raw);
        col += STATUS_NAME_WIDTH;
    } else {
        v = format_value(text, sat, c, raw);
        col += ANALOG_NAME_WIDTH;
    }
    con_set_position(slot_row(p), col);
    const bool outside = v != NO_VALUE && limit_test(sat, c, v);
    if (monochrome()) {
        // Every value is in reverse video here, so a value outside its limits is told
        // by its attributes: bold and underlined.
        reverse_colours();
        if (outside)
            con_set_attributes(CON_ATTR_BOLD | CON_ATTR_UNDERLINE);
        con_output_text(text);
        if (outside)
            con_set_attributes(0);
        normal_colours();
        return;
    }
    if (outside) {
        con_set_text_colour(mon.limcolor);
        con_set_background(mon.limbkcolor);
        con_output_text(text);
        normal_colours();
        return;
    }
    con_set_text_colour(mon.valcolor);
    con_output_text(text);
}

// Draws the name of channel c in the slot of its sample j, if that slot is on the page.
void draw_name(int c, int j)
{
    sat_profile& sat = *views.sat;
    const tlm_channel& ch = sat.chan[c];
    int s = ch.slot + j;
    if (s < 0 || s / SLOTS_PER_PAGE != mon.page)
        return;
    int p = s % SLOTS_PER_PAGE;
    char text[ANALOG_NAME_WIDTH + 1];
    if (ch.type == CHAN_STATUS)
        std::snprintf(text, sizeof text, "%-12.12s", ch.name);
    else
        std::snprintf(text, sizeof text, "%-16.16s", ch.name);
    con_set_position(slot_row(p), slot_col(p));
    // The selected slot's name in reverse video; without a selection nothing changes.
    if (p == views.selected && view_on_telemetry_page()) {
        reverse_colours();
        con_output_text(text);
        normal_colours();
        return;
    }
    con_set_text_colour(mon.namecolor);
    con_output_text(text);
}

// Whether the page shown has nothing on it: no channel has a sample slot there and, on
// a status page, no bit is drawn there (a defined bit whose status word is a channel).
bool page_is_empty()
{
    sat_profile& sat = *views.sat;
    for (int c = 0; c < MAX_NCHANS; c++) {
        const tlm_channel& ch = sat.chan[c];
        if (ch.type == CHAN_UNDEFINED || !has_ring(ch))
            continue;
        for (int j = 0; j < ch.nsamples; j++) {
            const int s = ch.slot + j;
            if (s >= 0 && s / SLOTS_PER_PAGE == mon.page)
                return false;
        }
    }
    if (mon.page < FIRST_STATUS_PAGE)
        return true;
    for (int k = 0; k < MAX_SBITS; k++) {
        const status_bit& b = sat.bits[k];
        if (!b.defined || b.slot < 0 || b.slot / BITS_PER_PAGE != mon.page - FIRST_STATUS_PAGE)
            continue;
        const int c = sat.status + k / BITS_PER_WORD;
        if (c >= 0 && c < MAX_NCHANS && sat.chan[c].type == CHAN_STATUS && has_ring(sat.chan[c]))
            return false;
    }
    return true;
}

// An empty page says so in the middle of the page window: row 13 of rows 2-24, the 24
// characters centred in columns 29-52, in normal colours.
void draw_empty_page_note()
{
    constexpr char NOTE[] = "No channels on this page";
    constexpr int NOTE_ROW = 13;
    constexpr int NOTE_COL = (CON_COLS - static_cast<int>(sizeof NOTE - 1)) / 2 + 1;
    con_set_position(NOTE_ROW, NOTE_COL);
    normal_colours();
    con_output_text(NOTE);
}

// A selected position that holds no channel shows as a reversed blank name field.
void draw_empty_selection()
{
    if (!view_on_telemetry_page() || views.selected < 0 ||
        view_channel_at(mon.page, views.selected) >= 0)
        return;
    con_set_position(slot_row(views.selected), slot_col(views.selected));
    reverse_colours();
    con_output_text("                ");
    normal_colours();
}

// Draws the defined bits of status word c that have their slots on the status page
// shown, with the state texts of raw (nine blanks while raw is -1).
void draw_bits(int c, int16_t raw)
{
    sat_profile& sat = *views.sat;
    int bit_page = mon.page - FIRST_STATUS_PAGE;
    for (int i = 0; i < BITS_PER_WORD; i++) {
        unsigned mask = 0x800u >> i;
        int k = (c - sat.status) * BITS_PER_WORD + i;
        if (k < 0 || k >= MAX_SBITS)
            continue;
        const status_bit& b = sat.bits[k];
        // A negative bit slot belongs to no page; without this test it would land on
        // the first status page above the window.
        if (!b.defined || b.slot < 0 || b.slot / BITS_PER_PAGE != bit_page)
            continue;
        int q = b.slot % BITS_PER_PAGE;
        int row = q / 2 + 2;
        int col = (q % 2) * BIT_WIDTH + 1;
        char text[BIT_NAME_WIDTH + 1];
        std::snprintf(text, sizeof text, "%-29.29s ", b.name);
        con_set_position(row, col);
        con_set_text_colour(mon.namecolor);
        con_output_text(text);
        con_set_position(row, col + BIT_NAME_WIDTH);
        if (raw == -1) {
            con_output_text("         ");
            continue;
        }
        if (static_cast<unsigned>(raw) & mask) {
            std::snprintf(text, sizeof text, "%-9.9s", b.text1);
            if (monochrome()) {
                reverse_colours();
                con_output_text(text);
                normal_colours();
            } else {
                con_set_text_colour(mon.color1);
                con_output_text(text);
            }
        } else {
            std::snprintf(text, sizeof text, "%-9.9s", b.text0);
            con_set_text_colour(mon.color0);
            con_output_text(text);
        }
    }
}

// Draws sample raw of channel c that belongs in slot s: its value when the slot is on
// the page shown, else its bits when a status page is shown and c is a status word.
// A negative slot is on no page; the bits of a status word keep their own bit slots.
void draw_sample(int c, int16_t raw, int s)
{
    sat_profile& sat = *views.sat;
    if (s >= 0 && s / SLOTS_PER_PAGE == mon.page)
        draw_value(c, raw, s % SLOTS_PER_PAGE);
    else if (mon.page >= FIRST_STATUS_PAGE && sat.chan[c].type == CHAN_STATUS)
        draw_bits(c, raw);
}

// Drawing kept back. A sample stored, or a packet's time, is not drawn at once: what it
// changed is marked owed, and the console calls draw_owed before the buffer is next used
// (above all at the present step, when about to wait or every 20 ms), so that a burst of
// packets formats each field once per showing. Every field covers the same cells
// whatever it shows, so drawing each owed field once, with what it was last given and
// in the order the fields were last marked, leaves every cell, the position and the
// colours as drawing each at once would have left them.
//
// A channel that keeps one sample (most do) has one field on any page, and the page and
// the view do not change while drawing is owed (each change redraws the window, which
// forgets what is owed): storing its sample marks the channel alone, and its field and
// value are found when it is drawn, from the slot and the sample kept. A channel of
// several samples marks the field of each sample it stores, with the sample. Both kinds
// of mark come from one running count, so the fields are drawn in the order of their
// last marks whichever way they were marked.
constexpr int OWED_VALUES = SLOTS_PER_PAGE * 2;  // a value field per position and kind
constexpr int OWED_BITS = OWED_VALUES;           // then the bits of each status word
constexpr int OWED_TIME = OWED_BITS + MAX_NCHANS;
constexpr int OWED_FIELDS = OWED_TIME + 1;
constexpr int OWED_CHANNEL = OWED_FIELDS;        // then one mark per channel

// A field or channel is owed while its mark is not 0. The marks count from 1 again after
// each drawing of what was owed (they only order what was owed at one time), so the
// count cannot wrap between two drawings.
struct owed_field {
    uint32_t mark;  // when it was last marked; 0 not owed
    int16_t chan;
    int16_t raw;
};

// What the screen owes, one record: the one screen's.
struct owed_state {
    std::array<owed_field, OWED_FIELDS> field{};
    std::array<uint16_t, OWED_FIELDS> list{};  // the owed fields, in no order
    int count = 0;
    std::array<uint32_t, MAX_NCHANS> chan{};  // marks of the one-sample channels
    uint32_t marks = 0;
    int32_t time = 0;  // what the owed heading's time field is to show
};
owed_state ow;

// One thing to draw: a field (below OWED_FIELDS) or a channel (OWED_CHANNEL + chan).
struct owed_item {
    uint32_t mark;
    uint16_t what;
};

void draw_owed()
{
    sat_profile& sat = *views.sat;
    std::array<owed_item, OWED_FIELDS + MAX_NCHANS> items;
    size_t n = 0;
    for (int i = 0; i < ow.count; i++) {
        const uint16_t f = ow.list[static_cast<size_t>(i)];
        items[n++] = {ow.field[f].mark, f};
    }
    for (int c = 0; c < MAX_NCHANS; c++)
        if (ow.chan[static_cast<size_t>(c)] != 0)
            items[n++] = {ow.chan[static_cast<size_t>(c)], static_cast<uint16_t>(OWED_CHANNEL + c)};
    std::sort(items.begin(), items.begin() + static_cast<ptrdiff_t>(n),
              [](const owed_item& a, const owed_item& b) { return a.mark < b.mark; });
    ow.count = 0;
    ow.marks = 0;
    ow.chan.fill(0);
    for (size_t i = 0; i < n; i++) {
        const int f = items[i].what;
        if (f >= OWED_CHANNEL) {
            const int c = f - OWED_CHANNEL;
            const tlm_channel& ch = sat.chan[c];
            // Still a channel with its sample: nothing but a new configuration changes it.
            if (ch.type != CHAN_UNDEFINED && has_ring(ch))
                draw_sample(c, ch.samples[0], ch.slot);
            continue;
        }
        owed_field& o = ow.field[static_cast<size_t>(f)];
        o.mark = 0;
        if (f == OWED_TIME)
            draw_time(ow.time);
        else if (f >= OWED_BITS)
            draw_bits(o.chan, o.raw);
        else
            draw_value(o.chan, o.raw, f / 2);
    }
}

// Marks field f owed with mark, to show raw of chan.
inline void owe(int f, uint32_t mark, int chan, int16_t raw)
{
    owed_field& o = ow.field[static_cast<size_t>(f)];
    if (o.mark == 0)
        ow.list[static_cast<size_t>(ow.count++)] = static_cast<uint16_t>(f);
    o.mark = mark;
    o.chan = static_cast<int16_t>(chan);
    o.raw = raw;
}

// What redraw draws whole needs nothing kept back: it is forgotten.
void forget_owed()
{
    for (int i = 0; i < ow.count; i++)
        ow.field[ow.list[static_cast<size_t>(i)]].mark = 0;
    ow.count = 0;
    ow.chan.fill(0);
    ow.marks = 0;
    con_draw_owed(nullptr);
}

}  // namespace

void reverse_colours()
{
    con_set_text_colour(mon.bkcolor);
    con_set_background(mon.namecolor);
}

void normal_colours()
{
    con_set_text_colour(mon.namecolor);
    con_set_background(mon.bkcolor);
}

namespace {

// What every sample stored in one call shares, read once for the call: nothing that
// storing does changes it.
struct store_context {
    sat_profile* sat;    // the satellite whose samples are stored
    tlm_channel* chan;   // its channel table
    int32_t t;           // the time of the history entries (the clock when none was set)
    bool keeping;        // hist_keeping
    bool pages;          // the telemetry or status pages are shown (no view page)
    bool status_page;    // mon.page is a status page
    int page_base;       // the first slot of mon.page
};

// The clock as the time of a sample's history entry; kept out of line so that the
// store itself needs no frame.
[[gnu::noinline]] int32_t sample_clock()
{
    return static_cast<int32_t>(std::time(nullptr));
}

// Samples without a packet time take the clock once per store: a sample stored alone
// reads it for itself, a packet's samples stored together share one reading.
store_context store_context_now(sat_profile& sat)
{
    const int32_t t = hist_sample_time != 0 || !hist_keeping ? hist_sample_time : sample_clock();
    return {&sat,
            sat.chan,
            t,
            hist_keeping,
            views.view == VIEW_PAGES,
            mon.page >= FIRST_STATUS_PAGE,
            mon.page * SLOTS_PER_PAGE};
}

// Marks the field that draw_sample would draw for sample raw of channel c (of type
// type) in slot s. The page test is one unsigned comparison against the first slot of
// the page shown: the same test as s >= 0 && s / SLOTS_PER_PAGE == mon.page, as slots
// and pages are 16-bit numbers.
[[gnu::always_inline]] inline void owe_sample(const store_context& k, uint32_t mark, int c,
                                  int16_t type, int16_t raw, int s)
{
    const unsigned p = static_cast<unsigned>(s - k.page_base);
    if (s >= 0 && p < static_cast<unsigned>(SLOTS_PER_PAGE))
        owe(static_cast<int>(p) * 2 + (type == CHAN_STATUS ? 1 : 0), mark, c, raw);
    else if (type == CHAN_STATUS && k.status_page)
        owe(OWED_BITS + c, mark, c, raw);
}

// Keeps raw in the history of analog channel chan, with the context's time, when the
// store keeps history (Keeping: hist_keeping, fixed for the store).
template <bool Keeping>
[[gnu::always_inline]] inline void keep_history(const store_context& k, int chan, int16_t raw)
{
    if (!Keeping || raw == -1)
        return;
    hist_ring& h = k.sat->hist[chan];
    if (h.entries != nullptr)
        hist_put(h, raw, k.t);
}

// store_sample's work for one sample of a channel that keeps one (chan, analog or not,
// with its ring): the sample, its history, and the channel's mark when the pages are
// shown (Pages: no view page, fixed for the store); marks counts the marks. Such a
// channel's next index is not kept: its one sample is always the next, and nothing
// reads it.
template <bool Keeping, bool Pages>
[[gnu::always_inline]] inline void store_single(const store_context& k, uint32_t& marks, int chan,
                                                bool analog, int16_t* ring, int16_t raw)
{
    ring[0] = raw;
    if (analog)
        keep_history<Keeping>(k, chan, raw);
    // The statistics page and the graph cover the slots: they are drawn whole instead.
    if (Pages)
        ow.chan[static_cast<size_t>(chan)] = ++marks;
}

// store_sample's work for one sample; marks counts the marks given.
template <bool Keeping, bool Pages>
[[gnu::always_inline]] inline void store_one(const store_context& k, uint32_t& marks, int chan,
                                             int16_t raw)
{
    if (static_cast<unsigned>(chan) >= static_cast<unsigned>(MAX_NCHANS))
        return;
    tlm_channel& ch = k.chan[chan];
    // Everything is read before the sample is written: the write through samples could
    // otherwise be taken to change the record.
    const int16_t type = ch.type;
    const int n = ch.nsamples;
    const int slot = ch.slot;
    int16_t* const samples = ch.samples;
    if (type == CHAN_UNDEFINED || n < 1 || samples == nullptr)
        return;
    if (n == 1) {
        store_single<Keeping, Pages>(k, marks, chan, type == CHAN_ANALOG, samples, raw);
        return;
    }
    int j = ch.next_sample;
    if (static_cast<unsigned>(j) >= static_cast<unsigned>(n))
        j = 0;
    ch.next_sample = static_cast<int16_t>(j + 1 < n ? j + 1 : 0);
    samples[j] = raw;
    if (type == CHAN_ANALOG)
        keep_history<Keeping>(k, chan, raw);
    // A sample owed with its value is drawn as it is: one of a satellite not shown is
    // kept without it. (A one-sample channel's mark needs no such test: draw_owed draws
    // what the shown satellite's own table holds.)
    if (Pages && k.sat == views.sat)
        owe_sample(k, ++marks, chan, type, raw, slot + j);
}

// Stores samples in order from marks; returns the count of marks. The two switches that
// no sample changes (history kept, pages shown) are taken out of the loop.
template <bool Keeping, bool Pages>
uint32_t store_run(const store_context& k, uint32_t marks, std::span<const chan_sample> samples)
{
    // Most channels keep one sample: those are stored here, the rest by store_one. The
    // commonest kind, a one-sample analog channel, is told by one comparison of its type
    // and sample count, and stored with its type known.
    for (const chan_sample& s : samples) {
        const int chan = s.chan;
        if (static_cast<unsigned>(chan) >= static_cast<unsigned>(MAX_NCHANS))
            continue;
        tlm_channel& ch = k.chan[chan];
        int16_t* const ring = ch.samples;
        if (ch.type == CHAN_ANALOG && ch.nsamples == 1 && ring != nullptr)
            store_single<Keeping, Pages>(k, marks, chan, true, ring, s.raw);
        else if (ch.nsamples == 1 && ch.type != CHAN_UNDEFINED && ring != nullptr)
            store_single<Keeping, Pages>(k, marks, chan, ch.type == CHAN_ANALOG, ring, s.raw);
        else
            store_one<Keeping, Pages>(k, marks, chan, s.raw);
    }
    return marks;
}

// Ends a store: the count of marks is kept, and drawing is owed if anything was marked.
inline void store_done(uint32_t marks)
{
    if (marks != ow.marks) {
        ow.marks = marks;
        con_draw_owed(draw_owed);
    }
}

}  // namespace

void store_sample(sat_profile& sat, int chan, int16_t raw)
{
    store_samples(sat, std::span<const chan_sample>(std::array{chan_sample{chan, raw}}));
}

void store_samples(sat_profile& sat, std::span<const chan_sample> samples)
{
    const store_context k = store_context_now(sat);
    const uint32_t marks = ow.marks;
    if (k.keeping)
        store_done(k.pages ? store_run<true, true>(k, marks, samples)
                           : store_run<true, false>(k, marks, samples));
    else
        store_done(k.pages ? store_run<false, true>(k, marks, samples)
                           : store_run<false, false>(k, marks, samples));
}

void draw_time(int32_t t)
{
    // Every time goes through the UTC breakdown, those before 1980 (and before 1970)
    // included; 0 alone stands for the clock.
    time_t when = t == 0 ? std::time(nullptr) : static_cast<time_t>(t);
    std::tm tm{};
    char text[24];
    if (gmtime_r(&when, &tm) != nullptr)
        std::snprintf(text, sizeof text, "| %s %02d %02d:%02d:%02d ", MONTHS[tm.tm_mon % 12],
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    else
        std::snprintf(text, sizeof text, "| %15s ", "");
    reverse_colours();
    con_set_position(1, TIME_COL);
    con_output_text(text);
    normal_colours();
}

void store_time(int32_t t)
{
    // The help screen covers the heading: the page drawn after it shows the time.
    if (views.view == VIEW_HELP)
        return;
    // 0 is the clock when stored, not when drawn.
    ow.time = t != 0 ? t : static_cast<int32_t>(std::time(nullptr));
    owe(OWED_TIME, ++ow.marks, 0, 0);
    con_draw_owed(draw_owed);
}

void redraw()
{
    sat_profile& sat = *views.sat;
    forget_owed();
    // The window is cleared in the screen background, whatever was set before.
    normal_colours();
    con_clear_window();
    char text[16];
    std::snprintf(text, sizeof text, "  Page = % 3d", mon.page);
    reverse_colours();
    con_set_position(1, 1);
    con_output_text(text);
    con_set_position(1, HEADING_KEYS_COL);
    con_output_text(HEADING_KEYS);
    normal_colours();
    draw_time(mon.last_packet_time);
    if (views.view == VIEW_STATS) {
        draw_stats_page(views.link, com_port_name(views.port), static_cast<int64_t>(std::time(nullptr)));
        return;
    }
    if (views.view == VIEW_GRAPH) {
        draw_graph_page(views.graph_chan);
        return;
    }
    for (int c = 0; c < MAX_NCHANS; c++) {
        const tlm_channel& ch = sat.chan[c];
        if (ch.type == CHAN_UNDEFINED || !has_ring(ch))
            continue;
        for (int j = 0; j < ch.nsamples; j++) {
            draw_name(c, j);
            draw_sample(c, ch.samples[j], ch.slot + j);
        }
    }
    if (page_is_empty())
        draw_empty_page_note();
    draw_empty_selection();
}
