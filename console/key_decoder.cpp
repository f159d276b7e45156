// The key decoder: terminal bytes to PC key codes, with no I/O.
#include "console/key_decoder.h"

#include <algorithm>
#include <cstring>

namespace {

void drop_pending(key_decoder& state, int n)
{
    std::memmove(state.pend.data(), state.pend.data() + n, static_cast<size_t>(state.npend - n));
    state.npend -= n;
}

}  // namespace

// A sequence that may still grow into a known key waits for its rest until
// KEY_ESC_DELAY has passed. So that keys the PC did not have never arrive as a burst
// of command letters, an unknown control sequence is dropped whole. A full pending
// buffer waits for nothing more: no byte could be added to it.
int key_decode(key_decoder& state, const key_table& table,
               std::span<const unsigned char> bytes, key_clock::time_point now,
               std::span<int> keys)
{
    if (!bytes.empty()) {
        const size_t take = std::min(bytes.size(), static_cast<size_t>(key_room(state)));
        std::memcpy(state.pend.data() + state.npend, bytes.data(), take);
        state.npend += static_cast<int>(take);
        state.pend_since = now;
    }
    const bool timed_out = now - state.pend_since >= KEY_ESC_DELAY ||
                           state.npend == KEY_PENDING_MAX;
    const unsigned char* pend = state.pend.data();
    int nkeys = 0;
    const int room = static_cast<int>(keys.size());
    while (state.npend > 0 && nkeys + 2 <= room) {
        if (pend[0] != 0x1B) {
            keys[static_cast<size_t>(nkeys++)] = pend[0];
            drop_pending(state, 1);
            continue;
        }
        bool may_grow = false;
        const key_seq* match = nullptr;
        for (int i = 0; i < table.count; ++i) {
            const key_seq& seq = table.seqs[static_cast<size_t>(i)];
            const int n = seq.len < state.npend ? seq.len : state.npend;
            if (std::memcmp(seq.bytes, pend, static_cast<size_t>(n)) != 0)
                continue;
            if (seq.len <= state.npend)
                match = &seq;
            else
                may_grow = true;
        }
        if (match != nullptr) {
            keys[static_cast<size_t>(nkeys++)] = 0;
            if (match->scan_code != KEY_NO_SCAN_CODE)
                keys[static_cast<size_t>(nkeys++)] = match->scan_code;
            drop_pending(state, match->len);
            continue;
        }
        if (state.npend == 1) {
            if (!timed_out)
                break;
            keys[static_cast<size_t>(nkeys++)] = 0x1B;
            drop_pending(state, 1);
            continue;
        }
        if (pend[1] == '[' || pend[1] == 'O') {
            int i = 2;
            while (i < state.npend && pend[i] >= 0x20 && pend[i] <= 0x3F)
                ++i;
            if (i < state.npend && pend[i] >= 0x40 && pend[i] <= 0x7E) {
                drop_pending(state, i + 1);
                continue;
            }
            if ((may_grow || i == state.npend) && !timed_out)
                break;
            drop_pending(state, i < state.npend ? i : state.npend);
            continue;
        }
        if (may_grow && !timed_out)
            break;
        keys[static_cast<size_t>(nkeys++)] = 0x1B;
        drop_pending(state, 1);
    }
    return nkeys;
}
