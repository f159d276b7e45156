// The passes' table, under one lock: the pass watch's thread writes, the main thread
// reads copies.
#include "monitor/core/pass_state.h"

#include <mutex>

namespace {

std::mutex lock;
pst_entry table[PST_MAX];
int count = 0;

}  // namespace

int pst_set(const void* key, const pst_entry& e)
{
    std::lock_guard<std::mutex> g(lock);
    int i = 0;
    while (i < count && table[i].key != key)
        i++;
    if (i == count) {
        if (count >= PST_MAX)
            return -1;
        count++;
    }
    table[i] = e;
    table[i].key = key;
    table[i].name[PST_NAME_SIZE - 1] = '\0';
    return i;
}

int pst_count()
{
    std::lock_guard<std::mutex> g(lock);
    return count;
}

pst_entry pst_get(int i)
{
    std::lock_guard<std::mutex> g(lock);
    return i >= 0 && i < count ? table[i] : pst_entry{};
}

void pst_reset()
{
    std::lock_guard<std::mutex> g(lock);
    count = 0;
}
