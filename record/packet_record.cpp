// Decoding a packet into its record: the monitor's decode_std_packet hands each sample to
// a sink here, its calibrate and limit_test give the value and its state, so a record and
// the screen can never disagree.
#include "record/packet_record.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "monitor/core/settings.h"
#include "sat/sat_calibrate.h"

namespace {

// The blocks of the decoded packets let go, kept for the next ones: a decoded packet is
// freed by whichever output's thread holds it last, and blocks of its size freed on one
// thread and made on another otherwise cost the receive loop the allocator's shared
// lock and fresh pages each time. At most POOL_KEEP blocks are kept (some 4 MB).
constexpr size_t POOL_KEEP = 1024;
struct block_pool {
    std::mutex lock;
    std::vector<void*> free;
    size_t size = 0;  // the one block size kept
    // The packets decoded since the start (rec_decode_count): on a line of its own, away
    // from the lock that the outputs' threads take as they let packets go.
    alignas(64) std::atomic<uint64_t> decodes{0};
};
// The one pool (with the count of decodes). Never destroyed: outputs' objects of other
// files that the program's end destroys later may still let a decoded packet go.
block_pool& pool = *new block_pool;

template <typename T>
struct pool_alloc {
    using value_type = T;
    pool_alloc() = default;
    template <typename U>
    pool_alloc(const pool_alloc<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        {
            std::lock_guard<std::mutex> g(pool.lock);
            if (bytes == pool.size && !pool.free.empty()) {
                void* b = pool.free.back();
                pool.free.pop_back();
                return static_cast<T*>(b);
            }
        }
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        const size_t bytes = n * sizeof(T);
        {
            std::lock_guard<std::mutex> g(pool.lock);
            if (pool.size == 0)
                pool.size = bytes;
            if (bytes == pool.size && pool.free.size() < POOL_KEEP) {
                pool.free.push_back(p);
                return;
            }
        }
        ::operator delete(p);
    }
    template <typename U>
    bool operator==(const pool_alloc<U>&) const noexcept
    {
        return true;
    }
};

struct decode_target {
    const sat_profile* sat;
    rec_packet* packet;
    const std::array<bool, MAX_NCHANS>* only;
};

// The sink of decode_std_packet: keeps the samples of defined (and chosen) channels.
void sink_sample(void* ctx, int chan, int16_t raw)
{
    const decode_target& to = *static_cast<const decode_target*>(ctx);
    const sat_profile& sat = *to.sat;
    if (chan < 0 || chan >= MAX_NCHANS || sat.chan[chan].type == CHAN_UNDEFINED)
        return;
    if (to.only != nullptr && !(*to.only)[chan])
        return;
    rec_packet& p = *to.packet;
    rec_sample& s = p.samples[p.count++];
    s.chan = static_cast<int16_t>(chan);
    s.raw = raw;
    s.value = 0;
    s.limit = LIM_NONE;
    if (sat.chan[chan].type == CHAN_ANALOG) {
        s.value = calibrate(sat, chan, raw);
        s.limit = rec_limit_state(sat, chan, s.value);
    }
}

}  // namespace

void rec_decode_packet(const sat_profile& sat, const uint8_t* packet, int16_t len, uint32_t time,
                       rec_packet& p, const std::array<bool, MAX_NCHANS>* only)
{
    p.sat = &sat;
    pool.decodes.fetch_add(1, std::memory_order_relaxed);
    p.time = time;
    p.count = 0;
    decode_target to = {&sat, &p, only};
    const packet_sink sink = {&to, nullptr, sink_sample, nullptr, nullptr};
    decode_std_packet(packet, len, sink);
}

uint64_t rec_decode_count()
{
    return pool.decodes.load(std::memory_order_relaxed);
}

rec_decoded_ptr rec_decode_accepted(const sat_profile& prof, const uint8_t* ax25, int16_t n,
                                    const uint8_t* packet, int16_t len, int32_t time,
                                    int64_t received_ms, const rec_ident* sat)
{
    if (n <= 0 || n > FRAME_BUF_SIZE || len <= 0 || packet < ax25 || packet + len > ax25 + n)
        return nullptr;
    // Made without zeroing its buffers: the decoder writes every sample it counts.
    std::shared_ptr<rec_decoded> d = std::allocate_shared_for_overwrite<rec_decoded>(
        pool_alloc<rec_decoded>());
    rec_decode_packet(prof, packet, len, static_cast<uint32_t>(time), d->record);
    d->frame_len = n;
    d->packet_at = static_cast<int16_t>(packet - ax25);
    d->packet_len = len;
    d->received_ms = received_ms;
    d->sat = sat;
    std::memcpy(d->frame, ax25, static_cast<size_t>(n));
    return d;
}

std::string rec_satellite_name(int satnum)
{
    return (satnum >= 10 ? "HERON-" : "Quill-") + std::to_string(satnum);
}

const char* rec_limit_text(int8_t limit)
{
    switch (limit) {
    case LIM_OK: return "ok";
    case LIM_LOW: return "low";
    case LIM_HIGH: return "high";
    default: return "";
    }
}

int8_t rec_limit_state(const sat_profile& sat, int chan, double value)
{
    if (chan < 0 || chan >= MAX_NCHANS || sat.chan[chan].type != CHAN_ANALOG ||
        !sat.chan[chan].has_limits)
        return LIM_NONE;
    if (limit_test(sat, chan, value) == 0)
        return LIM_OK;
    return value > sat.chan[chan].hi_limit ? LIM_HIGH : LIM_LOW;
}

int rec_bit_state(int k, int16_t raw)
{
    return (raw >> (11 - k % 12)) & 1;
}

int rec_first_bit(const sat_profile& sat, int chan)
{
    int k = (chan - sat.status) * 12;
    return chan < sat.status || k >= MAX_SBITS ? -1 : k;
}
