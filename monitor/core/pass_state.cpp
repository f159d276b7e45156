// The passes' table, under one lock: the pass watch's thread writes, the main thread
// reads copies.
#include "monitor/core/pass_state.h"

#include <mutex>

namespace {

// The table and its lock.
struct pass_table {
    std::mutex lock;
    pst_entry table[PST_MAX];
    int count = 0;
};
pass_table pt;

}  // namespace

int pst_set(const void* key, const pst_entry& e)
{
    std::lock_guard<std::mutex> g(pt.lock);
    int i = 0;
    while (i < pt.count && pt.table[i].key != key)
        i++;
    if (i == pt.count) {
        if (pt.count >= PST_MAX)
            return -1;
        pt.count++;
    }
    pt.table[i] = e;
    pt.table[i].key = key;
    pt.table[i].name[PST_NAME_SIZE - 1] = '\0';
    return i;
}

int pst_count()
{
    std::lock_guard<std::mutex> g(pt.lock);
    return pt.count;
}

pst_entry pst_get(int i)
{
    std::lock_guard<std::mutex> g(pt.lock);
    return i >= 0 && i < pt.count ? pt.table[i] : pst_entry{};
}

void pst_reset()
{
    std::lock_guard<std::mutex> g(pt.lock);
    pt.count = 0;
}
