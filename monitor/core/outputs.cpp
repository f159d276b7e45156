// The outputs' table, under one lock: the outputs' threads write, the main thread and
// the web's threads read copies.
#include "monitor/core/outputs.h"

#include <cstdio>
#include <mutex>

namespace {

// The lock guards every other member. Entries are only appended, so an index from out_add keeps
// its meaning until out_reset.
struct outputs_state {
    std::mutex lock;
    out_state table[OUT_MAX];
    int count = 0;
    std::string device;
};
outputs_state outs;

void copy_text(char* to, const char* from)
{
    std::snprintf(to, OUT_TEXT_SIZE, "%s", from != nullptr ? from : "");
}

// The caller must already hold outs.lock: count is read here, and the mutex is not recursive.
bool valid(int id)
{
    return id >= 0 && id < outs.count;
}

}  // namespace

int out_add(const char* name, const char* key, const char* target, int64_t down_since)
{
    std::lock_guard<std::mutex> g(outs.lock);
    if (outs.count >= OUT_MAX)
        return -1;
    out_state& o = outs.table[outs.count];
    // Clears what a slot still holds from before out_reset, which leaves the entries in place.
    o = out_state{};
    std::snprintf(o.name, sizeof o.name, "%s", name);
    std::snprintf(o.key, sizeof o.key, "%s", key);
    copy_text(o.target, target);
    o.down_since = down_since;
    return outs.count++;
}

void out_up(int id, int64_t now)
{
    std::lock_guard<std::mutex> g(outs.lock);
    if (!valid(id))
        return;
    out_state& o = outs.table[id];
    o.connected = true;
    o.refused = false;
    // The error text and its time stay, so the last failure can still be read after a recovery.
    o.down_since = 0;
    o.success_time = now;
}

void out_down(int id, const char* error, bool refused, int64_t now)
{
    std::lock_guard<std::mutex> g(outs.lock);
    if (!valid(id))
        return;
    out_state& o = outs.table[id];
    // Repeated failures keep the start of the spell: added with 0, failures at 100 and 160 leave
    // 100; after an up, a failure at 250 gives 250.
    if (o.connected || o.down_since == 0)
        o.down_since = now;
    o.connected = false;
    o.refused = refused;
    copy_text(o.error, error);
    o.error_time = now;
}

void out_queue(int id, uint64_t queued)
{
    std::lock_guard<std::mutex> g(outs.lock);
    if (valid(id))
        outs.table[id].queued = queued;
}

int out_count()
{
    std::lock_guard<std::mutex> g(outs.lock);
    return outs.count;
}

out_state out_get(int i)
{
    std::lock_guard<std::mutex> g(outs.lock);
    // The copy is made before the guard releases the lock; a bad index gives a zeroed entry.
    return valid(i) ? outs.table[i] : out_state{};
}

void out_set_device(const char* d)
{
    std::lock_guard<std::mutex> g(outs.lock);
    outs.device = d != nullptr ? d : "";
}

std::string out_device()
{
    std::lock_guard<std::mutex> g(outs.lock);
    return outs.device;
}

void out_reset()
{
    std::lock_guard<std::mutex> g(outs.lock);
    outs.count = 0;
    outs.device.clear();
}
