// The SiDS uploader's queue folder: a frame handed over is written by the uploader
// thread before it tries a post, frames handed over while a post hangs are written all
// the same, and a stop writes what was handed over last. The server is a loopback
// listener that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "share/share_sids.h"
#include "support/ports.h"
#include "support/run.h"

namespace {

// The names in the queue folder, sorted.
std::vector<std::string> queued(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the queue folder holds exactly these names within ten seconds.
bool queue_becomes(const std::string& dir, const std::vector<std::string>& want)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (queued(dir) == want)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(SidsQueue, FramesReachTheFolderWhileAPostHangs)
{
    loopback_server silent;  // listens, never accepts, never answers
    ASSERT_NE(silent.port, 0);
    temp_dir dir;
    sids_station st{"http://127.0.0.1:" + std::to_string(silent.port) + "/post", "N0CALL", 52.1, -4.3, 43017};
    const sids_counts before = sids_figures();  // the figures count for the whole process
    orb_report report;
    if (sids_start(st, dir.path + "/", &report) != 0)
        GTEST_SKIP() << "no SiDS uploader here: " << report.message;
    const std::string queue = dir.path + "/sids-queue";
    const uint8_t frame[3] = {0x01, 0xC0, 0x02};
    sids_frame(frame, 3);
    EXPECT_TRUE(queue_becomes(queue, {"000000000001.post"}));
    // The thread now waits for the server's answer; two more frames arrive.
    sids_frame(frame, 3);
    sids_frame(frame, 2);
    EXPECT_TRUE(queue_becomes(queue, {"000000000001.post", "000000000002.post", "000000000003.post"}));
    // One handed over just before the stop is written too.
    sids_frame(frame, 1);
    sids_stop();
    EXPECT_EQ(queued(queue), (std::vector<std::string>{"000000000001.post", "000000000002.post",
                                                        "000000000003.post", "000000000004.post"}));
    const std::string body = read_file(queue + "/000000000003.post");
    EXPECT_EQ(body.substr(0, body.find("&timestamp=")), "noradID=43017&source=N0CALL");
    EXPECT_NE(body.find("&frame=01C0&"), std::string::npos) << body;
    sids_counts c = sids_figures();
    EXPECT_EQ(c.queued - before.queued, 4u);
    EXPECT_EQ(c.delivered - before.delivered, 0u);
    EXPECT_EQ(c.lost - before.lost, 0u);
}

}  // namespace
