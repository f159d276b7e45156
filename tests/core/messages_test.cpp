// The run's messages: the message line's turn (ten seconds each, in order, a key's
// answer at once) and the faults kept for the statistics page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/core/messages.h"

namespace {

std::string line_at(int64_t ms)
{
    const char* t = msg_line_text(ms);
    return t ? t : "(none)";
}

std::vector<std::string> kept()
{
    std::vector<std::string> out;
    for (int i = 0; i < msg_kept_count(); i++)
        out.push_back(msg_kept(i));
    return out;
}

TEST(Messages, EachShowsTenSecondsInTurn)
{
    msg_reset();
    EXPECT_FALSE(msg_line_busy());
    EXPECT_EQ(msg_line_wait_ms(0), -1);
    msg_post("first\nsecond line dropped", MSG_KEEP);
    msg_post("second", MSG_KEEP);
    EXPECT_EQ(msg_line_wait_ms(1000), 1);  // waiting, not shown yet
    EXPECT_EQ(line_at(1000), "first");     // its ten seconds start now
    EXPECT_EQ(msg_line_wait_ms(1000), 10000);
    EXPECT_EQ(line_at(10999), "first");
    EXPECT_EQ(msg_line_wait_ms(10999), 1);
    EXPECT_EQ(line_at(11000), "second");
    EXPECT_EQ(line_at(20999), "second");
    EXPECT_EQ(line_at(21000), "(none)");
    EXPECT_FALSE(msg_line_busy());
    EXPECT_EQ(kept(), (std::vector<std::string>{"first", "second"}));
}

TEST(Messages, AKeysAnswerShowsAtOnce)
{
    msg_reset();
    msg_post("start-up", MSG_KEEP);
    msg_post("later", MSG_KEEP);
    EXPECT_EQ(line_at(0), "start-up");
    msg_post("Snapshot appended to spool.tlm", MSG_NOW);  // the one shown gives way
    EXPECT_EQ(line_at(5000), "Snapshot appended to spool.tlm");
    msg_post("Channel report appended to cfgspool", MSG_NOW);
    EXPECT_EQ(line_at(6000), "Channel report appended to cfgspool");
    EXPECT_EQ(line_at(16000), "later");  // the one waiting keeps its turn
    EXPECT_EQ(kept(), (std::vector<std::string>{"start-up", "later"}));  // answers are not kept
}

TEST(Messages, BoundedQueueAndKeptList)
{
    msg_reset();
    for (int i = 0; i < MSG_QUEUE + 2; i++)
        msg_post(std::to_string(i).c_str(), MSG_KEEP);
    EXPECT_EQ(line_at(0), "2");  // the oldest went first
    std::vector<std::string> want;
    for (int i = MSG_QUEUE + 2 - MSG_KEPT; i < MSG_QUEUE + 2; i++)
        want.push_back(std::to_string(i));
    EXPECT_EQ(kept(), want);
    const std::string long_text(300, 'x');
    msg_post(long_text.c_str(), MSG_NOW);
    EXPECT_EQ(line_at(1), std::string(MSG_TEXT_SIZE - 1, 'x'));
}

TEST(Messages, FitKeepsTheStartAndTheReason)
{
    struct {
        const char* text;
        int width;
        const char* fitted;
    } cases[] = {
        {"Snapshot appended to spool.tlm", 30, "Snapshot appended to spool.tlm"},
        {"Snapshot not written: /var/sat/spool.tlm: Permission denied", 30,
         "Snapshot ... Permission denied"},  // 9, "...", 18
        {"abcdef", 5, "abcde"},  // too narrow for the dots
    };
    for (const auto& c : cases) {
        char out[MSG_TEXT_SIZE];
        msg_fit(c.text, c.width, out);
        EXPECT_STREQ(out, c.fitted) << c.text;
    }
}

}  // namespace
