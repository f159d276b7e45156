// The outputs' table, under one lock: the outputs' threads write, the main thread and
// the web's threads read copies.
#include "monitor/core/outputs.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex lock;
out_state table[OUT_MAX];
int count = 0;
std::string device;

void copy_text(char* to, const char* from)
{
    std::snprintf(to, OUT_TEXT_SIZE, "%s", from != nullptr ? from : "");
}

bool valid(int id)
{
    return id >= 0 && id < count;
}

}  // namespace

int out_add(const char* name, const char* key, const char* target, int64_t down_since)
{
    std::lock_guard<std::mutex> g(lock);
    if (count >= OUT_MAX)
        return -1;
    out_state& o = table[count];
    o = out_state{};
    std::snprintf(o.name, sizeof o.name, "%s", name);
    std::snprintf(o.key, sizeof o.key, "%s", key);
    copy_text(o.target, target);
    o.down_since = down_since;
    return count++;
}

void out_up(int id, int64_t now)
{
    std::lock_guard<std::mutex> g(lock);
    if (!valid(id))
        return;
    out_state& o = table[id];
    o.connected = true;
    o.refused = false;
    o.down_since = 0;
    o.success_time = now;
}

void out_down(int id, const char* error, bool refused, int64_t now)
{
    std::lock_guard<std::mutex> g(lock);
    if (!valid(id))
        return;
    out_state& o = table[id];
    if (o.connected || o.down_since == 0)
        o.down_since = now;
    o.connected = false;
    o.refused = refused;
    copy_text(o.error, error);
    o.error_time = now;
}

void out_queue(int id, uint64_t queued)
{
    std::lock_guard<std::mutex> g(lock);
    if (valid(id))
        table[id].queued = queued;
}

int out_count()
{
    std::lock_guard<std::mutex> g(lock);
    return count;
}

out_state out_get(int i)
{
    std::lock_guard<std::mutex> g(lock);
    return valid(i) ? table[i] : out_state{};
}

void out_set_device(const char* d)
{
    std::lock_guard<std::mutex> g(lock);
    device = d != nullptr ? d : "";
}

std::string out_device()
{
    std::lock_guard<std::mutex> g(lock);
    return device;
}

void out_reset()
{
    std::lock_guard<std::mutex> g(lock);
    count = 0;
    device.clear();
}
