// Archive playback: which records of a file reach the pages, and how the playback ends.
// Runs in a child whose keys come from a file that has ended, so that every key wait
// steps on as if a blank had been pressed.
#include "tests/support/test_sat.h"
#include "monitor/packets/packets.h"

#include "monitor/app/loops.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "support/bytes.h"
#include "support/channels.h"
#include "support/run.h"
#include "tools/frames.h"

#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using words = std::vector<uint16_t>;

int16_t store[10];

// Plays the file back in a child; its output names the channels that got a sample (each
// test record sets its own channel), the last packet time, whether the file was closed,
// and whether anything was archived.
std::string play(const bytes& file, const std::string& keys = "")
{
    temp_dir dir;
    write_file(dir.file("pass.tp"), std::string(file.begin(), file.end()));
    run_result r = run_in_child([&] {
        define_sample_channels(store);
        set_data_dir("", dir.path.c_str());
        mon.archiving = true;  // playback never archives
        FILE* f = std::fopen(dir.file("pass.tp").c_str(), "rb");
        int fd = fileno(f);
        play_archive(test_sat(), f, 0);
        bool closed = fcntl(fd, F_GETFD) == -1;
        std::printf("shown");
        for (int c = 0; c < 10; c++)
            if (store[c] != -1)
                std::printf(" %d=%d", c, store[c]);
        std::printf("; time %d; %s; %zu file(s)\n", mon.last_packet_time,
                    closed ? "closed" : "open",
                    static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.path),
                                                      std::filesystem::directory_iterator{})));
    }, keys);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

bytes rec(uint32_t time, words w) { return frame_archive_record(frame_packet(time, w)); }

TEST(PlayArchive, RecordsShownAndTheEnd)
{
    bytes r1 = rec(675266476, {0x2001, 0x0011});
    bytes r2 = rec(675266486, {0x2002, 0x0022});
    bytes r3 = rec(675266496, {0x2003, 0x0033});
    bytes big(2 + 276, 0xFF);  // the largest record the buffer holds; 0xFFFF words mean nothing
    big[0] = 276 & 0xFF, big[1] = 276 >> 8;
    bytes p = frame_packet(675266500, words{0x2004, 0x0044});
    std::copy(p.begin(), p.end(), big.begin() + 2);
    bytes too_big = big;
    too_big[0] = 277 & 0xFF;
    too_big.push_back(0);
    struct {
        const char* name;
        bytes file;
        std::string out;
    } cases[] = {
        {"an empty file", {}, "shown; time 630720000; closed; 1 file(s)\n"},
        {"three records", concat({r1, r2, r3}), "shown 1=17 2=34 3=51; time 675266496; closed; 1 file(s)\n"},
        {"the last record cut short", concat({r1, r2, bytes(r3.begin(), r3.end() - 1)}),
         "shown 1=17 2=34; time 675266486; closed; 1 file(s)\n"},
        {"a lone length byte at the end", concat({r1, {0x08}}), "shown 1=17; time 675266476; closed; 1 file(s)\n"},
        {"a record of 4 bytes changes only the time", concat({r1, rec(675266999, {})}),
         "shown 1=17; time 675266999; closed; 1 file(s)\n"},
        {"records shorter than 4 bytes are skipped", concat({{0x00, 0x00}, {0x03, 0x00, 1, 2, 3}, r2}),
         "shown 2=34; time 675266486; closed; 1 file(s)\n"},
        {"a record of 276 bytes is shown", concat({big, r3}), "shown 3=51 4=68; time 675266496; closed; 1 file(s)\n"},
        {"a record of 277 bytes ends the playback", concat({r1, too_big, r3}),
         "shown 1=17; time 675266476; closed; 1 file(s)\n"},
        {"a length of 0x8000 ends it too", concat({r1, {0x00, 0x80}, r3}),
         "shown 1=17; time 675266476; closed; 1 file(s)\n"},
        {"records out of order are shown in file order", concat({r3, r1}),
         "shown 1=17 3=51; time 675266476; closed; 1 file(s)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(play(c.file), c.out);
    }
}

// The file is read in blocks of 64 KiB: records of several lengths over more than two
// blocks, so that reads end inside records and inside length fields.
TEST(PlayArchive, RecordsAcrossReadBlocks)
{
    bytes file;
    int16_t last[10];
    const int records = 10000;
    for (int i = 0; i < records; i++) {
        const int c = i % 10;
        words w{static_cast<uint16_t>(0x2000 | c), static_cast<uint16_t>((i * 7) % 4096)};
        for (int k = 0; k < i % 5; k++)
            w.push_back(0x3000);  // words that mean nothing: records of 10 to 18 bytes
        const bytes r = rec(675266476 + static_cast<uint32_t>(i), w);
        file.insert(file.end(), r.begin(), r.end());
        last[c] = static_cast<int16_t>((i * 7) % 4096);
    }
    ASSERT_GT(file.size(), 2u * 65536);
    std::string out = "shown";
    for (int c = 0; c < 10; c++)
        out += " " + std::to_string(c) + "=" + std::to_string(last[c]);
    out += "; time " + std::to_string(675266476 + records - 1) + "; closed; 1 file(s)\n";
    EXPECT_EQ(play(file), out);
}

// From a pipe a read gives what has come: a record written in pieces is taken whole.
TEST(PlayArchive, RecordsThroughAPipeInPieces)
{
    const bytes file = concat({rec(675266476, {0x2001, 0x0011}), rec(675266486, {0x2002, 0x0022})});
    run_result r = run_in_child([&] {
        define_sample_channels(store);
        int fds[2];
        if (pipe(fds) != 0)
            std::_Exit(2);
        std::thread writer([&] {
            for (size_t at = 0; at < file.size(); at += 3) {
                const size_t n = std::min<size_t>(3, file.size() - at);
                if (write(fds[1], file.data() + at, n) != static_cast<ssize_t>(n))
                    std::_Exit(3);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            close(fds[1]);
        });
        play_archive(test_sat(), fdopen(fds[0], "rb"), 0);
        writer.join();
        std::printf("shown 1=%d 2=%d; time %d\n", store[1], store[2], mon.last_packet_time);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "shown 1=17 2=34; time 675266486\n");
}

// A stream without a descriptor (in memory) is read through stdio, to its end.
TEST(PlayArchive, RecordsFromAStreamInMemory)
{
    bytes file = concat({rec(675266476, {0x2001, 0x0011}), rec(675266486, {0x2002, 0x0022})});
    run_result r = run_in_child([&] {
        define_sample_channels(store);
        play_archive(test_sat(), fmemopen(file.data(), file.size(), "rb"), 0);
        std::printf("shown 1=%d 2=%d; time %d\n", store[1], store[2], mon.last_packet_time);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "shown 1=17 2=34; time 675266486\n");
}

TEST(PlayArchive, CommandKeysKeepTheRecordOthersStep)
{
    // 5 shows the status page of the first record, n changes a colour; the blank steps
    // to the second record, the end of the keys to the end of the file.
    bytes file = concat({rec(675266476, {0x2001, 0x0011}), rec(675266486, {0x2002, 0x0022})});
    EXPECT_EQ(play(file, "5n "), "shown 1=17 2=34; time 675266486; closed; 1 file(s)\n");
}

}  // namespace
