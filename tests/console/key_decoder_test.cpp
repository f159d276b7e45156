// The key decoder fed byte vectors at chosen times: every key of the PC that the
// terminal sends as a sequence, sequences split across reads, a lone Escape before and
// after its wait, unknown sequences, a full output and a full pending buffer.
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The sequences of an xterm-like terminal, as its description gives them.
key_table xterm_keys()
{
    const struct {
        const char* bytes;
        int scan_code;
    } keys[] = {
        {"\x1bOA", 72},   {"\x1bOB", 80},   {"\x1bOD", 75},   {"\x1bOC", 77},
        {"\x1bOH", 71},   {"\x1bOF", 79},   {"\x1b[5~", 73},  {"\x1b[6~", KEY_NO_SCAN_CODE},
        {"\x1b[2~", 82},  {"\x1b[3~", 83},  {"\x1bOP", 59},   {"\x1bOQ", 60},
        {"\x1bOR", 61},   {"\x1bOS", 62},   {"\x1b[15~", 63}, {"\x1b[17~", 64},
        {"\x1b[18~", 65}, {"\x1b[19~", 66}, {"\x1b[20~", 67}, {"\x1b[21~", 68},
    };
    key_table table;
    for (const auto& k : keys) {
        key_seq& seq = table.seqs[static_cast<size_t>(table.count++)];
        seq.len = static_cast<int>(std::strlen(k.bytes));
        std::memcpy(seq.bytes, k.bytes, static_cast<size_t>(seq.len));
        seq.scan_code = k.scan_code;
    }
    return table;
}

struct feed {
    std::string bytes;  // what one read gave (empty: only time passed)
    int at_ms;          // when, from the start of the case
};

struct decode_case {
    const char* what;
    std::vector<feed> feeds;
    std::vector<int> keys;  // every code the calls gave, in order
    int pending;            // bytes still held after the last call
};

// Runs the feeds through one decoder with room for 64 codes a call.
std::vector<int> run_feeds(const std::vector<feed>& feeds, key_decoder& state)
{
    const key_table table = xterm_keys();
    const key_clock::time_point start{};
    std::vector<int> got;
    for (const feed& f : feeds) {
        int out[64];
        const auto* bytes = reinterpret_cast<const unsigned char*>(f.bytes.data());
        const int n = key_decode(state, table, {bytes, f.bytes.size()},
                                 start + std::chrono::milliseconds(f.at_ms), out);
        got.insert(got.end(), out, out + n);
    }
    return got;
}

TEST(KeyDecoder, EveryKeyInOneRead)
{
    const std::vector<decode_case> cases = {
        {"letters and Enter", {{"a\rQ", 0}}, {97, 13, 81}, 0},
        {"cursor keys", {{"\x1bOA\x1bOB\x1bOD\x1bOC", 0}}, {0, 72, 0, 80, 0, 75, 0, 77}, 0},
        {"Home End", {{"\x1bOH\x1bOF", 0}}, {0, 71, 0, 79}, 0},
        {"PgUp, PgDn alone, Ins, Del", {{"\x1b[5~\x1b[6~\x1b[2~\x1b[3~", 0}},
         {0, 73, 0, 0, 82, 0, 83}, 0},
        {"F1-F4", {{"\x1bOP\x1bOQ\x1bOR\x1bOS", 0}}, {0, 59, 0, 60, 0, 61, 0, 62}, 0},
        {"F5-F10", {{"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", 0}},
         {0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68}, 0},
        {"bytes above 127", {{"\xff\x80", 0}}, {255, 128}, 0},
    };
    for (const decode_case& c : cases) {
        key_decoder state;
        EXPECT_EQ(run_feeds(c.feeds, state), c.keys) << c.what;
        EXPECT_EQ(state.npend, c.pending) << c.what;
    }
}

TEST(KeyDecoder, SplitReadsEscapeAloneAndUnknownSequences)
{
    const std::vector<decode_case> cases = {
        {"sequence split across reads", {{"\x1bO", 0}, {"A", 10}}, {0, 72}, 0},
        {"sequence split in three", {{"\x1b", 0}, {"[2", 20}, {"1~q", 40}}, {0, 68, 113}, 0},
        {"the rest of a split sequence too late: the start is dropped",
         {{"\x1bO", 0}, {"", 50}, {"A", 60}}, {65}, 0},
        {"Escape alone waits", {{"\x1b", 0}, {"", 49}}, {}, 1},
        {"Escape alone after its wait", {{"\x1b", 0}, {"", 49}, {"", 50}}, {27}, 0},
        {"Escape then a letter", {{"\x1b", 0}, {"x", 10}}, {27, 120}, 0},
        {"the wait counts from the last read", {{"\x1b", 0}, {"[", 40}, {"", 60}}, {}, 2},
        {"unknown sequences dropped whole", {{"\x1b[23~\x1b[1;5Aq", 0}}, {113}, 0},
        {"unknown sequence split across reads", {{"\x1b[1;", 0}, {"5A", 10}, {"z", 11}},
         {122}, 0},
        {"unfinished unknown sequence dropped after the wait", {{"\x1b[1;5", 0}, {"", 50}},
         {}, 0},
    };
    for (const decode_case& c : cases) {
        key_decoder state;
        EXPECT_EQ(run_feeds(c.feeds, state), c.keys) << c.what;
        EXPECT_EQ(state.npend, c.pending) << c.what;
    }
}

// A two-code key is never split over calls: with room for three codes each call gives
// one key and holds the rest, so nothing is lost while the queue is nearly full.
TEST(KeyDecoder, StopsWhereTheNextKeyMayNotFit)
{
    const key_table table = xterm_keys();
    key_decoder state;
    const std::string bytes = "\x1bOA\x1bOBx";
    int out[3];
    const key_clock::time_point now{};
    EXPECT_EQ(key_decode(state, table,
                         {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()},
                         now, out),
              2);
    EXPECT_EQ(state.npend, 4);
    EXPECT_EQ(key_decode(state, table, {}, now, out), 2);
    EXPECT_EQ(std::vector<int>(out, out + 2), (std::vector<int>{0, 80}));
    EXPECT_EQ(state.npend, 1);
    EXPECT_EQ(key_decode(state, table, {}, now, out), 1);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(state.npend, 0);
}

// A full pending buffer can grow no further: it is decoded at once instead of waiting
// for its rest, so a poll on a readable keyboard never spins.
TEST(KeyDecoder, FullPendingBufferWaitsForNothing)
{
    key_decoder state;
    const std::string run = "\x1b[" + std::string(KEY_PENDING_MAX - 2, '1');
    EXPECT_EQ(run_feeds({{run, 0}}, state), std::vector<int>{});
    EXPECT_EQ(state.npend, 0);
    EXPECT_EQ(key_room(state), KEY_PENDING_MAX);
}

}  // namespace
