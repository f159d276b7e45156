#include "base/orb_queue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::vector<int> drain(orb_queue<int>& q)
{
    std::vector<int> out;
    for (int v; q.take(v);)
        out.push_back(v);
    return out;
}

// Five items into a queue of three, under each policy: what stays, in order, and the counts.
TEST(OrbQueue, FullQueueDropsOldestOrRefuses)
{
    struct {
        oq_full policy;
        std::vector<bool> accepted;
        std::vector<int> left;
    } cases[] = {
        {oq_full::drop_oldest, {true, true, true, true, true}, {3, 4, 5}},
        {oq_full::refuse, {true, true, true, false, false}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        orb_queue<int> q(3, c.policy);
        std::vector<bool> accepted;
        for (int i = 1; i <= 5; i++)
            accepted.push_back(q.put(i));
        EXPECT_EQ(accepted, c.accepted);
        oq_counts n = q.counts();
        EXPECT_EQ(n.taken, c.policy == oq_full::refuse ? 3u : 5u);
        EXPECT_EQ(n.dropped, 2u);
        EXPECT_EQ(n.depth, 3u);
        EXPECT_EQ(drain(q), c.left);
        EXPECT_EQ(q.counts().depth, 0u);
        // Room again: a refusing queue takes the next one.
        EXPECT_TRUE(q.put(9));
        EXPECT_EQ(drain(q), std::vector<int>{9});
    }
}

// A consumer that keeps its item first while it delivers it removes it afterwards only
// when a full queue has not pushed it out meanwhile; the producer learns which one was.
TEST(OrbQueue, KeptFirstItemRemovedOnlyWhenStillFirst)
{
    orb_queue<std::shared_ptr<const int>> q(2, oq_full::drop_oldest);
    auto a = std::make_shared<const int>(1);
    q.put(a);
    std::shared_ptr<const int> seen;
    ASSERT_TRUE(q.front(seen));
    EXPECT_EQ(seen, a);
    q.put(std::make_shared<const int>(2));
    std::shared_ptr<const int> pushed;
    ASSERT_TRUE(q.put_pushing(std::make_shared<const int>(3), pushed));  // pushes a out
    EXPECT_EQ(pushed, a);
    EXPECT_FALSE(q.pop_front_if(seen));
    EXPECT_EQ(q.depth(), 2u);
    ASSERT_TRUE(q.front(seen));
    EXPECT_EQ(*seen, 2);
    size_t depth = 9;
    EXPECT_TRUE(q.pop_front_if(seen, &depth));
    EXPECT_EQ(depth, 1u);
    pushed = nullptr;
    EXPECT_FALSE(q.put_pushing(std::make_shared<const int>(4), pushed, &depth));  // room
    EXPECT_EQ(pushed, nullptr);
    EXPECT_EQ(depth, 2u);
    EXPECT_EQ(q.counts().dropped, 1u);
}

// A consumer waiting on another thread gets every item put, in order, and leaves its
// wait when told to stop through the queue's lock.
TEST(OrbQueue, WaitingConsumerGetsEveryItemAndStops)
{
    orb_queue<int> q(100000, oq_full::refuse);
    bool stop = false;
    std::vector<int> got;
    std::thread consumer([&] {
        for (;;) {
            q.wait([&] { return stop; });
            std::deque<int> batch;
            q.take_all(batch);
            got.insert(got.end(), batch.begin(), batch.end());
            bool done = false;
            q.with_lock([&] { done = stop; });
            if (done && q.depth() == 0)
                return;
        }
    });
    for (int i = 0; i < 20000; i++)
        ASSERT_TRUE(q.put(i));
    q.with_lock([&] { stop = true; });
    consumer.join();
    ASSERT_EQ(got.size(), 20000u);
    for (int i = 0; i < 20000; i++)
        ASSERT_EQ(got[static_cast<size_t>(i)], i);
}

// The one-producer form: a full queue refuses (counted) and keeps its oldest; a consumer
// that sleeps in poll() on the queue's descriptor is woken by a publish and gets, in
// order, every item the queue took, never one it refused.
TEST(OrbQueue, OneProducerRingRefusesWhenFullAndWakesItsSleeper)
{
    orb_queue<int> small(3, oq_full::drop_oldest, oq_producer::one);
    ASSERT_GE(small.wake_fd(), 0);
    std::vector<bool> accepted;
    for (int i = 1; i <= 5; i++)
        accepted.push_back(small.put(i));
    EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, false, false}));
    oq_counts n = small.counts();
    EXPECT_EQ(n.taken, 3u);
    EXPECT_EQ(n.dropped, 2u);
    EXPECT_EQ(n.depth, 3u);
    EXPECT_EQ(drain(small), (std::vector<int>{1, 2, 3}));
    EXPECT_NE(small.claim(), nullptr);  // room again

    orb_queue<int> q(64, oq_full::refuse, oq_producer::one);
    std::atomic<bool> stop{false};
    std::vector<int> got;
    std::thread consumer([&] {
        for (;;) {
            while (const int* v = q.peek()) {
                got.push_back(*v);
                q.pop();
            }
            if (stop.load() && q.depth() == 0)
                return;
            if (!q.sleep_begin())
                continue;
            pollfd fd{q.wake_fd(), POLLIN, 0};
            poll(&fd, 1, -1);
            q.sleep_end();
            q.woken();
        }
    });
    std::vector<int> taken;
    for (int i = 0; i < 200000; i++) {
        if (int* slot = q.claim()) {
            *slot = i;
            q.publish();
            taken.push_back(i);
        }
        if (i % 1000 == 0)
            std::this_thread::yield();  // now and then a consumer that went to sleep
    }
    stop.store(true);
    q.wake();
    consumer.join();
    n = q.counts();
    EXPECT_EQ(n.taken, taken.size());
    EXPECT_EQ(n.taken + n.dropped, 200000u);
    EXPECT_EQ(got, taken);
}

}  // namespace
