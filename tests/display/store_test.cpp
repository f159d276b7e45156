// The sample store: drawing kept back until the buffer is used leaves the screen, the
// position and the colours exactly as drawing every sample at once, also where fields of
// several channels cover the same cells; and a packet's samples stored at once
// (store_samples) leave the screen, the sample rings and the history as storing them one
// by one does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_sat.h"
#include "console/console.h"
#include "monitor/core/history.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "monitor/display/pages.h"
#include "monitor/display/views.h"

namespace {

// Characters and colours of every cell.
std::string screen_dump()
{
    std::string s;
    for (int row = 1; row <= CON_ROWS; row++)
        for (int col = 1; col <= CON_COLS; col++) {
            const con_cell cell = con_cell_at(row, col);
            s += static_cast<char>(cell.ch);
            s += static_cast<char>(cell.fg);
            s += static_cast<char>(cell.bg);
        }
    return s;
}

// The screen after one more character at the position and in the colours that the
// drawing left: the whole state a later output starts from.
std::string state_dump()
{
    con_output_text("@");
    return screen_dump();
}

// A small pseudo-random sequence, the same on every run.
struct lcg {
    uint32_t x;
    int next(int n)
    {
        x = x * 1664525u + 1013904223u;
        return static_cast<int>((x >> 8) % static_cast<uint32_t>(n));
    }
};

// One step of a sequence: a sample of chan, or (chan -1) a packet time.
struct step {
    int chan;
    int16_t raw;
};

class Store : public ::testing::Test {
protected:
    std::vector<std::vector<int16_t>> rings;

    void SetUp() override
    {
        rings.clear();
        rings.reserve(MAX_NCHANS);
        for (auto& ch : test_sat().chan)
            ch = tlm_channel{};
        for (auto& b : test_sat().bits)
            b = status_bit{};
        mon = monitor_settings{};
        test_sat_reset_settings();
        views.view = VIEW_PAGES;
        views.selected = -1;
        hist_sample_time = 1700000000;
        con_reset_buffer();
        con_set_window(1, 1, 24, 80);
        define();
    }

    void TearDown() override
    {
        hist_sample_time = 0;
        for (auto& ch : test_sat().chan)
            ch = tlm_channel{};
    }

    void channel(int c, int16_t type, int slot, int nsamples)
    {
        tlm_channel& ch = test_sat().chan[c];
        ch.type = type;
        std::snprintf(ch.name, sizeof ch.name, "CH%d", c);
        ch.coef_lin = 1;
        ch.slot = static_cast<int16_t>(slot);
        ch.nsamples = static_cast<int16_t>(nsamples);
        rings.emplace_back(nsamples > 0 ? nsamples : 1, int16_t{-1});
        ch.samples = nsamples > 0 ? rings.back().data() : nullptr;
        if (type == CHAN_ANALOG) {
            ASSERT_EQ(hist_alloc(test_sat(), c), 0);
        }
    }

    // Fields that share cells: two one-sample channels in one slot, a channel of three
    // samples across it, a status word there too (its bits cover the value's cells and
    // more), a channel of two samples across pages 0 and 1, limits, and status bits of
    // two words on the first status page, two of them in one bit slot.
    void define()
    {
        test_sat().status = 64;
        channel(0, CHAN_ANALOG, 5, 1);
        channel(1, CHAN_ANALOG, 5, 1);
        channel(2, CHAN_ANALOG, 4, 3);
        channel(3, CHAN_ANALOG, 68, 2);
        channel(4, CHAN_ANALOG, 9, 1);
        test_sat().chan[4].has_limits = 1;
        test_sat().chan[4].lo_limit = 100;
        test_sat().chan[4].hi_limit = 3000;
        channel(5, CHAN_ANALOG, 0, 0);  // no samples: never stored
        channel(6, CHAN_ANALOG, 12, 3);
        test_sat().chan[6].next_sample = 99;  // out of its ring: starts again at 0
        channel(64, CHAN_STATUS, 5, 1);
        channel(65, CHAN_STATUS, 70, 1);
        const int bits[][2] = {{0, 0}, {1, 1}, {11, 2}, {12, 2}, {13, 3}, {23, 45}};
        for (const auto& b : bits) {
            status_bit& s = test_sat().bits[b[0]];
            s.defined = 1;
            std::snprintf(s.name, sizeof s.name, "BIT%d", b[0]);
            std::snprintf(s.text0, sizeof s.text0, "OFF");
            std::snprintf(s.text1, sizeof s.text1, "ON");
            s.slot = static_cast<int16_t>(b[1]);
        }
    }

    std::vector<step> sequence(uint32_t seed, int n)
    {
        const int chans[] = {0, 1, 2, 3, 4, 5, 6, 7, 64, 65, 80, -2};
        lcg r{seed};
        std::vector<step> s;
        for (int i = 0; i < n; i++) {
            if (r.next(10) == 0)
                s.push_back({-1, static_cast<int16_t>(r.next(3600))});
            else
                s.push_back({chans[r.next(12)], static_cast<int16_t>(r.next(4096))});
        }
        return s;
    }

    // Plays steps on page (in monochrome when mono), drawing what is owed after every
    // `every` steps (0: only at the end).
    std::string play(const std::vector<step>& steps, int page, int every, bool mono = false)
    {
        SetUp();
        if (mono) {
            mon.screen_mode = CON_MODE_MONO;
            mon.namecolor = mon.valcolor = mon.color1 = mon.color0 = 7;
        }
        mon.page = static_cast<int16_t>(page);
        redraw();
        for (size_t i = 0; i < steps.size(); i++) {
            if (steps[i].chan == -1)
                store_time(1700000000 + steps[i].raw);
            else
                store_sample(test_sat(), steps[i].chan, steps[i].raw);
            if (every > 0 && i % static_cast<size_t>(every) == static_cast<size_t>(every - 1))
                con_cell_at(1, 1);
        }
        return state_dump();
    }

    // The sample rings and every kept history entry.
    std::string kept()
    {
        std::string s;
        for (int c = 0; c < MAX_NCHANS; c++) {
            const tlm_channel& ch = test_sat().chan[c];
            s += std::to_string(ch.next_sample) + ":";
            for (int j = 0; j < ch.nsamples && ch.samples != nullptr; j++)
                s += std::to_string(ch.samples[j]) + ",";
            for (int i = 0; i < hist_count(test_sat(), c); i++)
                s += std::to_string(hist_at(test_sat(), c, i)->time) + "=" + std::to_string(hist_at(test_sat(), c, i)->raw) + ",";
            s += "\n";
        }
        return s;
    }
};

TEST_F(Store, KeptBackDrawingIsDrawingAtOnce)
{
    for (bool mono : {false, true})
        for (int page : {0, 1, 5, 6})
            for (uint32_t seed : {1u, 2u, 3u}) {
                SCOPED_TRACE("page " + std::to_string(page) + ", seed " + std::to_string(seed) +
                             (mono ? ", monochrome" : ""));
                const std::vector<step> steps = sequence(seed, 300);
                const std::string at_once = play(steps, page, 1, mono);
                EXPECT_EQ(play(steps, page, 0, mono), at_once);
                EXPECT_EQ(play(steps, page, 7, mono), at_once);  // in bursts
            }
}

TEST_F(Store, TheLastFieldDrawnLeavesItsColours)
{
    // A value outside its limits last, then one within them, then a status word.
    const std::vector<step> ends[] = {{{0, 7}, {64, 0x800}, {4, 3500}},
                                      {{4, 3500}, {0, 7}},
                                      {{4, 3500}, {64, 0x800}},
                                      {{0, 7}, {-1, 5}}};
    for (const auto& steps : ends)
        for (bool mono : {false, true})
            EXPECT_EQ(play(steps, 0, 0, mono), play(steps, 0, 1, mono));
}

TEST_F(Store, SamplesOfAPacketAtOnceAsOneByOne)
{
    const std::vector<step> steps = sequence(7, 400);
    for (int page : {0, 5}) {
        for (int view : {VIEW_PAGES, VIEW_STATS}) {
            SCOPED_TRACE("page " + std::to_string(page) + ", view " + std::to_string(view));
            // One by one.
            SetUp();
            mon.page = static_cast<int16_t>(page);
            redraw();
            views.view = view;
            for (const step& s : steps)
                if (s.chan != -1)
                    store_sample(test_sat(), s.chan, s.raw);
            const std::string one_state = kept();
            views.view = VIEW_PAGES;
            const std::string one_screen = state_dump();
            // The same samples in runs of up to 13, with the times between them.
            SetUp();
            mon.page = static_cast<int16_t>(page);
            redraw();
            views.view = view;
            std::vector<chan_sample> run;
            for (size_t i = 0; i <= steps.size(); i++) {
                if (i == steps.size() || run.size() == 13) {
                    store_samples(test_sat(), run);
                    run.clear();
                }
                if (i < steps.size() && steps[i].chan != -1)
                    run.push_back({steps[i].chan, steps[i].raw});
            }
            EXPECT_EQ(kept(), one_state);
            views.view = VIEW_PAGES;
            EXPECT_EQ(state_dump(), one_screen);
        }
    }
}

TEST_F(Store, HistoryOnlyWhileKeepingAndNeverOfMinusOne)
{
    store_samples(test_sat(), std::vector<chan_sample>{{0, 10}, {0, -1}, {64, 5}, {2, 20}});
    hist_keeping = false;
    store_samples(test_sat(), std::vector<chan_sample>{{0, 30}});
    hist_keeping = true;
    EXPECT_EQ(hist_count(test_sat(), 0), 1);
    EXPECT_EQ(hist_at(test_sat(), 0, 0)->raw, 10);
    EXPECT_EQ(hist_count(test_sat(), 2), 1);
    EXPECT_EQ(hist_count(test_sat(), 64), 0);
    EXPECT_EQ(test_sat().chan[0].samples[0], 30);
    // Without a packet time the clock is the samples' time.
    hist_sample_time = 0;
    const int32_t before = static_cast<int32_t>(std::time(nullptr));
    store_samples(test_sat(), std::vector<chan_sample>{{0, 40}, {2, 50}});
    const int32_t after = static_cast<int32_t>(std::time(nullptr));
    ASSERT_EQ(hist_count(test_sat(), 0), 2);
    EXPECT_GE(hist_at(test_sat(), 0, 1)->time, before);
    EXPECT_LE(hist_at(test_sat(), 0, 1)->time, after);
    EXPECT_EQ(hist_at(test_sat(), 2, 1)->raw, 50);
}

// A full ring keeps the newest HIST_SIZE entries, oldest first, and its count of
// entries written goes on, so that a refresh sees a change when the ring is full.
TEST_F(Store, AFullHistoryKeepsTheNewest)
{
    for (int i = 0; i < HIST_SIZE + 5; i++) {
        hist_sample_time = 1000 + i;
        store_samples(test_sat(), std::vector<chan_sample>{{0, static_cast<int16_t>(i & 0x0FFF)}});
    }
    ASSERT_EQ(hist_count(test_sat(), 0), HIST_SIZE);
    EXPECT_EQ(hist_written(test_sat(), 0), static_cast<uint64_t>(HIST_SIZE + 5));
    EXPECT_EQ(hist_at(test_sat(), 0, 0)->time, 1005);
    EXPECT_EQ(hist_at(test_sat(), 0, HIST_SIZE - 1)->time, 1000 + HIST_SIZE + 4);
    EXPECT_EQ(hist_at(test_sat(), 0, HIST_SIZE - 1)->raw, (HIST_SIZE + 4) & 0x0FFF);
    EXPECT_EQ(hist_at(test_sat(), 0, HIST_SIZE), nullptr);
    hist_clear(test_sat(), 0);
    EXPECT_EQ(hist_count(test_sat(), 0), 0);
    EXPECT_EQ(hist_written(test_sat(), 0), 0u);
    EXPECT_EQ(hist_at(test_sat(), 0, 0), nullptr);
}

}  // namespace
