// The bounded queue of every hand-off from the receive loop to an output's thread: a
// fixed capacity, full either dropping its oldest item or refusing the new one (chosen
// per queue), with its counts (taken, dropped or refused) and its depth for the outputs'
// health. A put never waits for the consumer beyond the few instructions it holds the
// lock, and wakes it only when it sleeps for good: while items keep coming the consumer
// looks again every OQ_BATCH_MS instead, so that a burst costs the putting thread no
// wake-up per item. Nothing here allocates but the items' own storage. No I/O.
// Made for one producer (oq_producer::one), the queue is a lock-free ring of slots
// filled and read in place instead: the producer never takes a lock nor makes a system
// call but to wake a consumer that sleeps for good, which waits in poll() on the queue's
// event descriptor beside its own sockets.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

// How long a consumer that has just found items waits for more before it sleeps until
// woken: the most a busy queue delays an item.
constexpr int OQ_BATCH_MS = 2;

// What a full queue does with a new item.
enum class oq_full {
    drop_oldest,  // the oldest item waiting is dropped (counted), the new one taken
    refuse,       // the new item is refused (counted), those waiting stay
};

// Who puts into a queue.
enum class oq_producer {
    any,  // any thread (a lock; the consumer waits with wait or wait_until)
    one,  // one thread only: a lock-free ring that always refuses when full (the oldest
          // is the consumer's until it pops it); the consumer polls wake_fd
};

// The counts of a queue since it was made.
struct oq_counts {
    uint64_t taken;    // items put in (also those dropped later as the oldest)
    uint64_t dropped;  // items dropped as the oldest of a full queue, or refused by it
    uint64_t depth;    // items waiting now
};

// One queue of T (a value or a shared pointer), made with its capacity, its policy and
// who puts. One consumer takes (front and pop_front are for a consumer that keeps an item
// first until it is delivered). put, take, counts, depth, capacity and wake serve both
// forms; claim, publish, peek, pop, the sleep calls and wake_fd the one-producer form
// alone, the rest the locked form alone.
template <typename T>
struct orb_queue {
    orb_queue(size_t capacity, oq_full policy, oq_producer producer = oq_producer::any)
        : cap(capacity == 0 ? 1 : capacity),
          full(producer == oq_producer::one ? oq_full::refuse : policy),
          lockfree(producer == oq_producer::one),
          mask((cap & (cap - 1)) == 0 ? cap - 1 : 0)
    {
        if (lockfree) {
            slots.resize(cap);
            event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        }
    }
    ~orb_queue()
    {
        if (event_fd >= 0)
            close(event_fd);
    }
    orb_queue(const orb_queue&) = delete;
    orb_queue& operator=(const orb_queue&) = delete;

    // Puts v at the back. False when a refusing queue was full (v not taken); else true,
    // the oldest dropped first when full. Wakes a consumer that sleeps. The depth after
    // it into depth when not null.
    bool put(T v, size_t* depth = nullptr)
    {
        if (lockfree) {
            T* slot = claim();
            if (slot != nullptr) {
                *slot = std::move(v);
                publish();
            }
            if (depth != nullptr)
                *depth = this->depth();
            return slot != nullptr;
        }
        T pushed_out{};
        return place(std::move(v), full == oq_full::refuse, pushed_out, depth) != REFUSED;
    }
    // As put, for a queue that drops its oldest: the item dropped to make room, if one
    // was, into pushed_out (true then). The depth after it into depth when not null.
    bool put_pushing(T v, T& pushed_out, size_t* depth = nullptr)
    {
        return place(std::move(v), false, pushed_out, depth) == PUSHED;
    }
    // Takes the oldest item into out; false when the queue is empty.
    bool take(T& out)
    {
        if (lockfree) {
            T* slot = peek();
            if (slot == nullptr)
                return false;
            out = std::move(*slot);
            pop();
            return true;
        }
        std::lock_guard<std::mutex> g(lock);
        if (items.empty())
            return false;
        out = std::move(items.front());
        items.pop_front();
        return true;
    }
    // Takes every item waiting, oldest first, appended to out; how many.
    size_t take_all(std::deque<T>& out)
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = items.size();
        for (T& v : items)
            out.push_back(std::move(v));
        items.clear();
        return n;
    }
    // A copy of the oldest item, left in the queue; false when empty.
    bool front(T& out)
    {
        std::lock_guard<std::mutex> g(lock);
        if (items.empty())
            return false;
        out = items.front();
        return true;
    }
    // Removes the oldest item if it is still v (a full queue may have dropped it since it
    // was looked at); true when removed. The depth after it into depth when not null.
    bool pop_front_if(const T& v, size_t* depth = nullptr)
    {
        std::lock_guard<std::mutex> g(lock);
        const bool first = !items.empty() && items.front() == v;
        if (first)
            items.pop_front();
        if (depth != nullptr)
            *depth = items.size();
        return first;
    }
    // Waits until an item waits or ready() holds (both looked at under the queue's lock,
    // so state that ready() reads must be changed through with_lock or be atomic and be
    // followed by wake()).
    template <typename F>
    void wait(F ready)
    {
        wait_until([&](bool empty) { return !empty || ready(); });
    }
    // Waits until ready(empty) holds, empty telling whether the queue is empty (looked
    // at under the queue's lock, like wait).
    template <typename F>
    void wait_until(F ready)
    {
        std::unique_lock<std::mutex> g(lock);
        auto done = [&] { return ready(items.empty()); };
        if (batch_wait(g, done))
            return;
        sleepers++;
        changed.wait(g, done);
        sleepers--;
        busy = true;
    }
    // As wait_until, but for at most limit.
    template <typename F>
    void wait_until(F ready, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> g(lock);
        auto done = [&] { return ready(items.empty()); };
        if (batch_wait(g, done))
            return;
        sleepers++;
        busy = changed.wait_for(g, limit, done);
        sleepers--;
    }
    // Runs f() under the queue's lock and wakes every waiter (to change what wait's
    // ready() reads).
    template <typename F>
    void with_lock(F f)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            f();
        }
        changed.notify_all();
    }
    // Wakes every waiter (of the one-producer form: its poll on wake_fd).
    void wake()
    {
        if (lockfree) {
            uint64_t one = 1;
            (void)!write(event_fd, &one, sizeof one);
            return;
        }
        changed.notify_all();
    }

    // ---- the one-producer form ----
    // The producer's: a free slot at the back to fill in place, then publish() it; nullptr
    // when the consumer is a whole ring behind, counted as refused unless count_refusal
    // is false (the caller puts the item elsewhere). Reads no line the consumer writes
    // unless the ring seems full.
    T* claim(bool count_refusal = true)
    {
        const uint64_t in = ring.in.load(std::memory_order_relaxed);
        if (in - ring.out_seen >= cap) {
            ring.out_seen = ring.out.load(std::memory_order_acquire);
            if (in - ring.out_seen >= cap) {
                if (count_refusal)
                    bump(ring.dropped);
                return nullptr;
            }
        }
        return &slots[slot_of(in)];
    }
    // The producer's: hands the slot claimed last to the consumer (counted as taken) and
    // wakes the consumer when it sleeps for good.
    void publish()
    {
        ring.in.store(ring.in.load(std::memory_order_relaxed) + 1);
        bump(ring.taken);
        wake_if_sleeping();
    }
    // The producer's, for work it handed over beside the queue: wakes the consumer when it
    // sleeps for good (its write only then).
    void wake_if_sleeping()
    {
        if (ring.sleeping.load() && ring.sleeping.exchange(false))
            wake();
    }
    // The consumer's: the oldest item in place, or nullptr when none waits; it stays the
    // consumer's until pop().
    T* peek()
    {
        const uint64_t out = ring.out.load(std::memory_order_relaxed);
        if (out == ring.in_seen) {
            ring.in_seen = ring.in.load();
            if (out == ring.in_seen)
                return nullptr;
        }
        return &slots[slot_of(out)];
    }
    // The consumer's: frees the oldest item's slot for the producer (release: its reads
    // of the slot are done before the producer may write it again).
    void pop()
    {
        ring.out.store(ring.out.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // The consumer's, before it polls wake_fd with no timeout: announces its sleep, false
    // (and not announced) when an item waits, which a put before the announcement woke
    // nobody for. After the poll, sleep_end().
    bool sleep_begin()
    {
        ring.sleeping.store(true);
        if (ring.in.load() != ring.out.load(std::memory_order_relaxed)) {
            ring.sleeping.store(false);
            return false;
        }
        return true;
    }
    void sleep_end()
    {
        ring.sleeping.store(false);
    }
    // The descriptor the consumer polls for POLLIN (-1 when it could not be made, or in
    // the locked form); woken() reads it clear.
    int wake_fd() const
    {
        return event_fd;
    }
    void woken()
    {
        uint64_t n;
        (void)!read(event_fd, &n, sizeof n);
    }
    // Drops every item waiting (not counted as dropped: the output stopped). Locked form.
    void clear()
    {
        std::lock_guard<std::mutex> g(lock);
        items.clear();
    }
    // Drops every item waiting and sets the counts to 0, as made (a start again). Locked
    // form (a one-producer queue is made again instead).
    void reset()
    {
        std::lock_guard<std::mutex> g(lock);
        items.clear();
        taken = dropped = 0;
    }
    oq_counts counts()
    {
        if (lockfree)
            return {ring.taken.load(std::memory_order_relaxed),
                    ring.dropped.load(std::memory_order_relaxed), static_cast<uint64_t>(depth())};
        std::lock_guard<std::mutex> g(lock);
        return {taken, dropped, static_cast<uint64_t>(items.size())};
    }
    size_t depth()
    {
        if (lockfree)
            return static_cast<size_t>(ring.in.load() - ring.out.load());
        std::lock_guard<std::mutex> g(lock);
        return items.size();
    }
    size_t capacity() const
    {
        return cap;
    }

private:
    enum placed { TAKEN, PUSHED, REFUSED };
    // Puts v at the back; a full queue refuses it (refuse) or drops its oldest into
    // pushed_out. Counts, gives the depth after it and wakes a consumer that sleeps.
    placed place(T v, bool refuse, T& pushed_out, size_t* depth)
    {
        placed r = TAKEN;
        bool wake;
        {
            std::lock_guard<std::mutex> g(lock);
            if (items.size() >= cap) {
                dropped++;
                if (refuse) {
                    if (depth != nullptr)
                        *depth = items.size();
                    return REFUSED;
                }
                pushed_out = std::move(items.front());
                items.pop_front();
                r = PUSHED;
            }
            items.push_back(std::move(v));
            taken++;
            if (depth != nullptr)
                *depth = items.size();
            wake = sleepers > 0;
        }
        if (wake)
            changed.notify_one();
        return r;
    }

    // The wait of a consumer that found items last time: OQ_BATCH_MS unwoken by puts (not
    // counted among the sleepers), done early only by with_lock or wake. True when done()
    // holds; false, and no longer busy, when the time passed without it.
    template <typename F>
    bool batch_wait(std::unique_lock<std::mutex>& g, F done)
    {
        if (done()) {
            busy = true;
            return true;
        }
        if (busy && changed.wait_for(g, std::chrono::milliseconds(OQ_BATCH_MS), done))
            return true;
        busy = false;
        return false;
    }

    // The slot of item i of the ring (a mask when the capacity is a power of two).
    size_t slot_of(uint64_t i) const
    {
        return static_cast<size_t>(mask != 0 ? i & mask : i % cap);
    }
    // A count only the producer writes, readable by any thread.
    static void bump(std::atomic<uint64_t>& n)
    {
        n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    const size_t cap;
    const oq_full full;
    const bool lockfree;
    const size_t mask;  // cap - 1 when cap is a power of two, else 0
    // The one-producer form: in and out count items for ever, each on a cache line of its
    // own; seq_cst on in and on sleeping, so that a publish and the consumer's last look
    // before it sleeps never miss each other; out is released by the consumer and
    // acquired by the producer.
    std::vector<T> slots;
    int event_fd = -1;
    struct {
        alignas(64) std::atomic<uint64_t> in{0};
        alignas(64) std::atomic<uint64_t> out{0};
        alignas(64) std::atomic<bool> sleeping{false};
        // The producer's own line: what it last saw of out (looked at again only when the
        // ring seems full) and its counts.
        alignas(64) uint64_t out_seen = 0;
        std::atomic<uint64_t> taken{0}, dropped{0};
        // The consumer's own: what it last saw of in.
        alignas(64) uint64_t in_seen = 0;
    } ring;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<T> items;
    uint64_t taken = 0, dropped = 0;
    size_t sleepers = 0;  // consumers waiting to be woken by a put
    bool busy = false;    // the consumer found items at its last wait
};
