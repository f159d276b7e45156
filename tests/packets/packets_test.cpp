// The packet decoder, the archive writer and its file names, and the builder that packs
// VLSI samples into packets.
#include "tests/support/test_sat.h"
#include "monitor/packets/packets.h"

#include "monitor/app/loops.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "support/run.h"
#include "tools/frames.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using words = std::vector<uint16_t>;

// Channels 0-9 analog (channel 0 keeps two samples), so stored samples can be read back.
int16_t store[11];
void define_channels()
{
    int16_t* next = store;
    for (int c = 0; c < 10; c++) {
        test_sat().chan[c] = {};
        test_sat().chan[c].type = CHAN_ANALOG;
        std::snprintf(test_sat().chan[c].name, sizeof test_sat().chan[c].name, "CH%d", c);
        test_sat().chan[c].nsamples = c == 0 ? 2 : 1;
        test_sat().chan[c].slot = static_cast<int16_t>(c + 1);
        test_sat().chan[c].samples = next;
        next += test_sat().chan[c].nsamples;
    }
    std::fill(std::begin(store), std::end(store), -1);
}

// store[] as {channel 0 sample 0, channel 0 sample 1, channel 1, ..., channel 9}.
std::vector<int16_t> stored() { return {std::begin(store), std::end(store)}; }

void decode(const bytes& p)
{
    decode_std_packet(p.data(), static_cast<int16_t>(p.size()), page_sink(test_sat()));
}

TEST(DecodeStdPacket, Entries)
{
    constexpr int16_t _ = -1;
    struct {
        const char* name;
        words entries;
        std::vector<int16_t> expect;  // channel 0 (two samples), then channels 1-9
    } cases[] = {
        {"set channel 5, two samples, next is 7", {0x2005, 0x0123, 0x0456, 0x0007},
         {_, _, _, _, _, _, 291, 1110, 7, _, _}},
        {"type 1 keeps the channel, type 0 then advances", {0x1ABC, 0x0DEF, 0x0001},
         {2748, 3567, 1, _, _, _, _, _, _, _, _}},
        {"types 3-15 change nothing", {0x2003, 0x3000, 0x3FFF, 0x8123, 0xFFFF, 0x0011, 0x0022},
         {_, _, _, _, 17, 34, _, _, _, _, _}},
        {"channel 100 and beyond are ignored", {0x2064, 0x0001, 0x1002, 0x2FFF, 0x0003},
         {_, _, _, _, _, _, _, _, _, _, _}},
        {"a packet starts at channel 0", {0x0FFF, 0x0000}, {4095, _, 0, _, _, _, _, _, _, _, _}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        define_channels();
        decode(frame_packet(675266476, c.entries));
        EXPECT_EQ(stored(), c.expect);
    }
}

// The decoder hands the time and every sample entry to its sink in packet order, with the
// sink's own context; a sink without callbacks takes nothing.
TEST(DecodeStdPacket, IntoASink)
{
    struct record {
        std::string events;
    } rec;
    packet_sink sink = {
        &rec,
        [](void* ctx, int32_t t) {
            static_cast<record*>(ctx)->events += "t" + std::to_string(t) + " ";
        },
        [](void* ctx, int chan, int16_t raw) {
            static_cast<record*>(ctx)->events +=
                std::to_string(chan) + "=" + std::to_string(raw) + " ";
        },
        nullptr,
        nullptr,
    };
    bytes p = frame_packet(0xFFFFFFFE, words{0x0007, 0x2064, 0x1ABC, 0x0001, 0x3FFF, 0x0002});
    decode_std_packet(p.data(), static_cast<int16_t>(p.size()), sink);
    EXPECT_EQ(rec.events, "t-2 0=7 100=2748 100=1 101=2 ");
    EXPECT_EQ(std_packet_time(p.data()), -2);

    define_channels();
    decode_std_packet(p.data(), static_cast<int16_t>(p.size()),
                      packet_sink{nullptr, nullptr, nullptr, nullptr, nullptr});
    EXPECT_EQ(stored(), std::vector<int16_t>(11, -1));
}

// In runs the decoder hands over the same entries in the same order, after the time; a
// run holds the samples of SAMPLE_RUN entry words at most, and a packet of fewer words
// gives one run.
std::string run_events;
std::vector<size_t> run_sizes;
TEST(DecodeStdPacket, InRunsTheSameEntries)
{
    // 300 words: sample entries of types 0 and 1, set-channel words and words of no
    // meaning; 115 samples in the first 128 words, 116 in the next 128, 39 in the last 44.
    words many;
    for (int i = 0; i < 300; i++)
        many.push_back(static_cast<uint16_t>(i % 37 == 0   ? 0x2000 | (i % 90)
                                             : i % 11 == 0 ? 0x1000 | i
                                             : i % 13 == 0 ? 0x5000
                                                           : i));
    bytes odd = frame_packet(5, words{0x2001, 0x0042});
    odd.push_back(0x99);
    struct {
        const char* name;
        bytes packet;
        std::vector<size_t> sizes;
    } cases[] = {
        {"entries of every type", frame_packet(0xFFFFFFFE, words{0x0007, 0x2064, 0x1ABC, 0x0001, 0x3FFF, 0x0002}),
         {4}},
        {"300 entry words", frame_packet(675266476, many), {115, 116, 39}},
        {"an odd last byte", odd, {1}},
        {"the time alone", frame_packet(7, words{}), {}},
        {"no whole time field", bytes{1, 2, 3}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string events;
        packet_sink sink = {
            &events,
            [](void* ctx, int32_t t) {
                *static_cast<std::string*>(ctx) += "t" + std::to_string(t) + " ";
            },
            [](void* ctx, int chan, int16_t raw) {
                *static_cast<std::string*>(ctx) += std::to_string(chan) + "=" + std::to_string(raw) + " ";
            },
            nullptr,
            nullptr,
        };
        const int16_t len = static_cast<int16_t>(c.packet.size());
        decode_std_packet(c.packet.data(), len, sink);
        const std::string one_by_one = events;
        events.clear();
        run_events.clear();
        run_sizes.clear();
        // With runs the sample callback is left alone.
        sink.samples = [](void*, std::span<const chan_sample> run) {
            run_sizes.push_back(run.size());
            for (const chan_sample& s : run)
                run_events += std::to_string(s.chan) + "=" + std::to_string(s.raw) + " ";
        };
        decode_std_packet(c.packet.data(), len, sink);
        EXPECT_EQ(events + run_events, one_by_one);
        EXPECT_EQ(run_sizes, c.sizes);
    }
}

TEST(DecodeStdPacket, ChannelStartsAtZeroForEveryPacket)
{
    define_channels();
    decode(frame_packet(1, words{0x2008, 0x0001}));
    decode(frame_packet(2, words{0x0005}));
    EXPECT_EQ(store[0], 5);
    EXPECT_EQ(store[9], 1);
}

TEST(DecodeStdPacket, ShortAndOddLengths)
{
    define_channels();
    bytes p = frame_packet(675266476, words{0x2001, 0x0042});
    for (size_t len : {0u, 3u, 4u, 5u, 7u}) {
        decode(bytes(p.begin(), p.begin() + static_cast<long>(len)));
        EXPECT_EQ(store[2], -1) << len;
    }
    bytes odd = p;
    odd.push_back(0x99);  // a last byte that belongs to no entry
    decode(odd);
    EXPECT_EQ(store[2], 0x42);
    EXPECT_EQ(store[3], -1);
}

// Archive writer fixture: a fresh data directory and writer state for each test.
class Archive : public ::testing::Test {
protected:
    temp_dir dir;
    void SetUp() override
    {
        archive_reset();
        set_data_dir("", dir.path.c_str());
        std::snprintf(test_sat().archive, sizeof test_sat().archive, "%s", "tp");
    }
    void TearDown() override
    {
        if (archive_station().file != nullptr)
            std::fclose(archive_station().file);
        archive_station().file = nullptr;
    }
    void add(uint32_t time, words entries = {0x2001, 0x0100})
    {
        bytes p = frame_packet(time, entries);
        archive_packet(test_sat(), p.data(), static_cast<int16_t>(p.size()),
                       static_cast<int32_t>(time));
    }
    // The file as the records of these packet times (entries as add() writes them).
    static std::string records(std::initializer_list<uint32_t> times)
    {
        std::string out;
        for (uint32_t t : times) {
            bytes r = frame_archive_record(frame_packet(t, words{0x2001, 0x0100}));
            out.append(r.begin(), r.end());
        }
        return out;
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Archive, FileNames)
{
    struct {
        const char* drive;
        const char* dir;
        const char* ext;
        uint32_t time;
        const char* name;
    } cases[] = {
        {"", "", "tp", 675266476, "91052614.tp"},               // 1991-05-26 14:01:16
        {"", "", ".tp", 675266476, "91052614.tp"},              // dot-led extension
        {"", "", "q5", 946684799, "99123123.q5"},               // 1999-12-31 23:59:59
        {"", "", "tp", 946684800, "100010100.tp"},              // 2000: a three-digit year
        {"", "", "tp", 1797800700, "126122021.tp"},             // 2026-12-20 21:05
        {"", "", "tp", 0, "70010100.tp"},                       // before 1980: like any other
        {"", "", "tp", 0xFFFFFFFF, "206020706.tp"},             // the top of the unsigned field
        {"", "data", "tp", 675266476, "data/91052614.tp"},
        {"", "data/", "tp", 675266476, "data/91052614.tp"},
        {"", "data\\", "tp", 675266476, "data/91052614.tp"},
        {"", "\\sat\\data", "tp", 675266476, "/sat/data/91052614.tp"},
        {"C:", "\\data", "tp", 675266476, "C:/data/91052614.tp"},
    };
    for (const auto& c : cases) {
        set_data_dir(c.drive, c.dir);
        std::snprintf(test_sat().archive, sizeof test_sat().archive, "%s", c.ext);
        char path[600];
        int n = archive_file_name(path, sizeof path, test_sat(), static_cast<int32_t>(c.time));
        EXPECT_STREQ(path, c.name);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.name)));
    }
    char tiny[8];
    EXPECT_EQ(archive_file_name(tiny, sizeof tiny, test_sat(), 675266476), -1);
}

// Two writers of their own beside the station's, records interleaved: each keeps its own
// file, folder, extension and gap rule, and the station's writer is left as it was.
TEST_F(Archive, WritersOfTheirOwnKeepTheirOwnFiles)
{
    const uint32_t t = 675266476;
    temp_dir other;
    const std::string other_folder = other.path + "/";
    const std::string folder = dir.path + "/";
    archive_writer a, b;
    a.folder = folder.c_str();
    a.ext = "q5";
    b.folder = other_folder.c_str();
    b.ext = ".tp";
    auto put = [](archive_writer& w, uint32_t time) {
        bytes p = frame_packet(time, words{0x2001, 0x0100});
        archive_write(w, p.data(), static_cast<int16_t>(p.size()), static_cast<int32_t>(time));
    };
    put(a, t);
    put(b, t + 3600);
    put(a, t + 60);
    put(b, t + 3600 + 901);  // b's gap: a new file of the same name; a's gap is a's own
    put(a, t + 120);
    archive_close(a);
    archive_close(b);
    EXPECT_EQ(files(), (std::vector<std::string>{"91052614.q5"}));
    EXPECT_EQ(read_file(dir.file("91052614.q5")), records({t, t + 60, t + 120}));
    EXPECT_EQ(read_file(other.file("91052615.tp")), records({t + 3600, t + 3600 + 901}));
    EXPECT_FALSE(a.failing || b.failing);
    EXPECT_EQ(archive_station().file, nullptr);
    EXPECT_FALSE(archive_station().started);
}

TEST_F(Archive, GapOf900KeepsTheFile901StartsANewOne)
{
    const uint32_t t = 675266476;
    add(t);
    add(t + 900);
    FILE* first = archive_station().file;
    add(t + 900 + 901);  // 14:31:17, still hour 14: appended to the same name, by a new file
    EXPECT_NE(archive_station().file, nullptr);
    add(t + 900 + 901 + 3600);  // 15:31:17
    EXPECT_EQ(files(), (std::vector<std::string>{"91052614.tp", "91052615.tp"}));
    EXPECT_EQ(read_file(dir.file("91052614.tp")), records({t, t + 900, t + 1801}));
    EXPECT_EQ(read_file(dir.file("91052615.tp")), records({t + 1801 + 3600}));
    (void)first;
}

TEST_F(Archive, APassAcrossTheHourStaysInOneFile)
{
    const uint32_t t0 = 1772373480;  // 2026-03-01 13:58:00
    for (uint32_t t = t0; t <= t0 + 11 * 60; t += 30)
        add(t);
    EXPECT_EQ(files(), std::vector<std::string>{"126030113.tp"});
}

TEST_F(Archive, ABackwardsTimeIsAppendedAndBecomesTheLastTime)
{
    const uint32_t t = 1797800700;
    add(t);
    add(t - 100000);        // far back: never a new file
    add(t - 100000 + 900);  // 900 after the new last time: same file
    add(t - 100000 + 1801); // 901 after that: a new file, named after its own hour
    EXPECT_EQ(read_file(dir.file("126122021.tp")), records({t, t - 100000, t - 99100}));
    EXPECT_EQ(files().size(), 2u);
}

TEST_F(Archive, TheFirstPacketOfARunOpensAFileWhateverItsTime)
{
    add(5);
    add(905);
    add(-1000 & 0xFFFFFFFF);  // as a signed time, before the last: appended
    EXPECT_EQ(files(), std::vector<std::string>{"70010100.tp"});
    EXPECT_EQ(read_file(dir.file("70010100.tp")), records({5, 905, static_cast<uint32_t>(-1000)}));
}

TEST_F(Archive, RecordsByteForByte)
{
    // Lengths as written: a 4-byte packet, an odd one, one carrying 0xC0 and 0xDB, the
    // longest the KISS link can deliver.
    std::vector<bytes> packets = {frame_packet(675266476, {}),
                                  {0x2C, 0x5C, 0x3F, 0x28, 0x05, 0x20, 0x01},
                                  frame_packet(675266477, words{0xC0DB, 0x00C0, 0xDB00})};
    bytes longest = frame_packet(675266478, {});
    longest.resize(256, 0xA5);
    packets.push_back(longest);
    std::string expect;
    for (const bytes& p : packets) {
        archive_packet(test_sat(), p.data(), static_cast<int16_t>(p.size()), 675266476);
        bytes r = frame_archive_record(p);
        expect.append(r.begin(), r.end());
        // Each record has reached the system as soon as it was written.
        EXPECT_EQ(read_file(dir.file("91052614.tp")), expect);
    }
    EXPECT_EQ(expect.substr(0, 6), std::string("\x04\x00\xac\xbf\x3f\x28", 6));
    EXPECT_EQ(expect.substr(expect.size() - 258, 2), std::string("\x00\x01", 2));
}

TEST_F(Archive, AnExistingFileIsAppendedNotTruncated)
{
    write_file(dir.file("91052614.tp"), "old");
    add(675266476);
    EXPECT_EQ(read_file(dir.file("91052614.tp")), "old" + records({675266476}));
}

TEST_F(Archive, AFailedOpenArchivesNothingAndTheNextPacketTriesAgain)
{
    std::string missing = dir.file("missing");
    set_data_dir("", missing.c_str());
    add(675266476);
    EXPECT_EQ(archive_station().file, nullptr);
    EXPECT_EQ(archive_write_failing(), 1);
    std::filesystem::create_directory(missing);
    add(675266477);  // one second later, but no file was opened yet
    ASSERT_NE(archive_station().file, nullptr);
    EXPECT_EQ(archive_write_failing(), 0);
    EXPECT_EQ(read_file(missing + "/91052614.tp"), records({675266477}));
}

// A file-size limit stands for a disk that fills mid-pass: a record that would cross it
// is written short and must be cut back, the writer says it fails, and once the limit is
// raised the next packet is archived again, after only whole records.
TEST_F(Archive, AFullDiskLeavesWholeRecordsAndArchivingResumes)
{
    const uint32_t t = 675266476;
    const std::string one = records({t});
    const std::string path = dir.file("91052614.tp");
    run_result r = run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {};
        getrlimit(RLIMIT_FSIZE, &lim);
        // Room for two records and half of a third.
        lim.rlim_cur = 2 * one.size() + one.size() / 2;
        setrlimit(RLIMIT_FSIZE, &lim);
        add(t);
        add(t + 1);
        std::printf("%d", archive_write_failing());
        add(t + 2);  // short: cut back
        std::printf(" %d %zu", archive_write_failing(), read_file(path).size());
        add(t + 3);  // nothing fits
        std::printf(" %d", archive_write_failing());
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_FSIZE, &lim);
        add(t + 4);
        std::printf(" %d", archive_write_failing());
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 1 " + std::to_string(2 * one.size()) + " 1 0");
    EXPECT_EQ(read_file(path), records({t, t + 1, t + 4}));
}

// The builder: one record of the archive as bytes after its 4-byte time.
struct built {
    uint16_t len;
    uint32_t time;
    bytes body;
};
std::vector<built> read_records(const std::string& data)
{
    std::vector<built> out;
    size_t i = 0;
    while (i + 6 <= data.size()) {
        auto b = [&](size_t k) { return static_cast<uint8_t>(data[k]); };
        uint16_t len = static_cast<uint16_t>(b(i) | b(i + 1) << 8);
        uint32_t t = b(i + 2) | b(i + 3) << 8 | b(i + 4) << 16 | static_cast<uint32_t>(b(i + 5)) << 24;
        out.push_back({len, t, bytes(data.begin() + static_cast<long>(i) + 6,
                                     data.begin() + static_cast<long>(i + 2 + len))});
        i += 2 + len;
    }
    return out;
}

TEST_F(Archive, BuilderPacksIncreasingChannels)
{
    auto t0 = static_cast<uint32_t>(std::time(nullptr));
    vlsi_packet_add(test_sat(), 3, 0x111);
    EXPECT_TRUE(files().empty());  // the first sample of a run archives nothing
    vlsi_packet_add(test_sat(), 4, 0x222);
    vlsi_packet_add(test_sat(), 5, 0x333);
    vlsi_packet_add(test_sat(), 9, 0x999);
    vlsi_packet_add(test_sat(), 10, 0xAAA);
    vlsi_packet_add(test_sat(), 2, 0x002);  // lower: closes the 18-byte packet
    vlsi_packet_add(test_sat(), 2, 0x003);  // equal: closes too
    vlsi_packet_add(test_sat(), 127, 0xFFF);
    vlsi_packet_add(test_sat(), 0, 0x000);
    auto t1 = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_EQ(files().size(), 1u);
    auto recs = read_records(read_file(dir.file(files()[0])));
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].len, 18);
    EXPECT_EQ(recs[0].body, (bytes{0x03, 0x20, 0x11, 0x01, 0x22, 0x02, 0x33, 0x03, 0x09, 0x20, 0x99,
                                   0x09, 0xAA, 0x0A}));
    EXPECT_EQ(recs[1].len, 8);
    EXPECT_EQ(recs[1].body, (bytes{0x02, 0x20, 0x02, 0x00}));
    EXPECT_EQ(recs[2].len, 12);
    EXPECT_EQ(recs[2].body, (bytes{0x02, 0x20, 0x03, 0x00, 0x7F, 0x20, 0xFF, 0x0F}));
    for (const built& r : recs) {
        EXPECT_GE(r.time, t0);
        EXPECT_LE(r.time, t1);
    }
}

TEST_F(Archive, BuilderIgnoresChannelsItCannotName)
{
    vlsi_packet_add(test_sat(), 128, 1);
    vlsi_packet_add(test_sat(), -1, 1);
    vlsi_packet_add(test_sat(), 1, 5);
    vlsi_packet_add(test_sat(), 1, 6);
    auto recs = read_records(read_file(dir.file(files().at(0))));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].body, (bytes{0x01, 0x20, 0x05, 0x00}));
}

}  // namespace
