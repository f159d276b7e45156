// The element cache's names (the fetch time in and out, every other name passed over),
// the oldest-first listing, and the warning of old elements.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orbit/orbit_cache.h"

namespace {

// Checks the cache's file names and folder listing against a real temporary folder, and the age
// text on elements filled in by hand. The first test pins names to times in both directions; the
// listing test then builds its files and expected paths with the same naming function. The tests
// share no state, so their order does not matter.
TEST(OrbitCache, NamesCarryTheFetchTime)
{
    EXPECT_EQ(orbit_cache_name(1799010245), "elements-20270103T210405Z.txt");
    // 2000 is a leap year although it divides by 100, so calendar code without the 400-year rule
    // fails here.
    EXPECT_EQ(orbit_cache_name(951782400), "elements-20000229T000000Z.txt");
    int64_t t = 0;
    ASSERT_TRUE(orbit_cache_time("elements-20270103T210405Z.txt", t));
    EXPECT_EQ(t, 1799010245);
    ASSERT_TRUE(orbit_cache_time("elements-20000229T000000Z.txt", t));
    EXPECT_EQ(t, 951782400);
    for (const char* other : {"elements-20270103T210405Z.txt.part", "elements-20270103T2104Z.txt",
                              "elements-2027010xT210405Z.txt", "elements-20271303T210405Z.txt",
                              "elements-20270103T250405Z.txt", "refresh.state", "quill5.tle"})
        EXPECT_FALSE(orbit_cache_time(other, t)) << other;
}

TEST(OrbitCache, ListedOldestFirstOthersPassedOver)
{
    char tmpl[] = "/tmp/orbit_cacheXXXXXX";
    std::string top = mkdtemp(tmpl), dir = top + "/elements";
    std::vector<orbit_cache_file> files;
    EXPECT_TRUE(orbit_cache_list(dir, files));  // a folder not made yet holds none
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(orbit_cache_newest(dir).path, "");
    std::filesystem::create_directories(dir);
    // Written newest, oldest, middle, so neither creation order nor its reverse passes for sorted.
    // Each stream is a temporary, closed before the next statement.
    for (int64_t t : {1798405445, 1798000000, 1798300000})
        std::ofstream(dir + "/" + orbit_cache_name(t)) << "x\n";
    std::ofstream(dir + "/refresh.state") << "url x\n";
    // Later than the other three times, so accepting it would change both the count and the newest
    // file.
    std::ofstream(dir + "/" + orbit_cache_name(1798500000) + ".part") << "half\n";
    ASSERT_TRUE(orbit_cache_list(dir, files));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].fetched, 1798000000);
    EXPECT_EQ(files[1].fetched, 1798300000);
    EXPECT_EQ(files[2].fetched, 1798405445);
    EXPECT_EQ(files[2].path, dir + "/" + orbit_cache_name(1798405445));
    EXPECT_EQ(orbit_cache_newest(dir).fetched, 1798405445);
    std::filesystem::remove_all(top);
}

TEST(OrbitCache, OldElementsWarned)
{
    orbit_mean_elements el;
    el.norad = 99505;
    el.epoch_jd = 2461407.5;  // 2027-01-02T00:00:00Z
    el.epoch_jd_frac = 0.5;   // 12:00
    // 2461407.5 - 2440587.5 is 20820 days, or 1798848000 s; the half day adds 43200.
    const double epoch = 1798891200;
    EXPECT_EQ(orbit_age_warning(el, epoch + 14 * 86400), "");
    EXPECT_EQ(orbit_age_warning(el, epoch - 14 * 86400), "");
    EXPECT_EQ(orbit_age_warning(el, epoch + 15.2 * 86400),
              "elements of 99505 are 15.2 days old (epoch 2027-01-02T12:00:00Z)");
    EXPECT_EQ(orbit_age_warning(el, epoch - 20 * 86400),
              "elements of 99505 are 20.0 days ahead (epoch 2027-01-02T12:00:00Z)");
}

}  // namespace
