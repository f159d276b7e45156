// Fuzz harness of the KISS link: the input is the byte stream of a TNC, de-framed twice,
// by kiss_deframe a byte at a time and by kiss_deframe_span in spans of sizes drawn from
// the input (as bursts arrive in the receive loop); both must give the same frames and
// drop the same number for a bad escape (a FEND after FESC), or the harness aborts. Each frame is then taken, in a block of its own length (a read
// past it is caught), by kiss_take_frame (header, packet check, decoder, pages) with the
// example configuration, archiving off, once with a telemetry page shown and once with a
// status page shown.
#include "tests/support/test_sat.h"
#include "fuzz/fuzz_support.h"
#include "sat/sat_profile.h"

#include "monitor/app/loops.h"
#include "monitor/core/settings.h"
#include "monitor/core/stats.h"
#include "monitor/display/pages.h"
#include "monitor/links/kiss.h"
#include "monitor/packets/packets.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace {

using frame_list = std::vector<std::vector<uint8_t>>;

// The de-framer's byte source: the input, then a jump back to the loop, as a port that
// falls silent for good (a frame not closed by then is never taken).
struct stream {
    const uint8_t* data;
    size_t size;
    size_t pos;
    std::jmp_buf end;
};

uint8_t stream_source(void* ctx)
{
    stream* s = static_cast<stream*>(ctx);
    if (s->pos == s->size)
        std::longjmp(s->end, 1);
    return s->data[s->pos++];
}

// The frames kiss_deframe finds in the input, each copied to its stored length.
// kiss_deframe holds only plain locals and the de-framer's place, so nothing is skipped
// by the jump; frames is only appended to between jumps.
void deframe_bytes(const uint8_t* data, size_t size, frame_list& frames)
{
    stream s{data, size, 0, {}};
    kiss_deframer df;
    if (setjmp(s.end) != 0)
        return;
    for (;;) {
        int16_t m = 0;
        kiss_deframe(df, stream_source, &s, m, frame_buf);
        frames.emplace_back(frame_buf, frame_buf + m);
    }
}

// The cut sizes: a generator seeded by a hash of the whole input, so each input always
// cuts the same way and a change of any byte moves the cuts. A cut is one byte, a few,
// up to a little more than a frame's bound, or the rest of the input.
struct cutter {
    uint64_t state;
    size_t next(size_t left)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const size_t r = static_cast<size_t>(state >> 8);
        size_t n = 0;
        switch (state & 3) {
        case 0: n = 1; break;
        case 1: n = 1 + r % 8; break;
        case 2: n = 1 + r % (KISS_MAX_FRAME + 25); break;
        default: n = left; break;
        }
        return n < left ? n : left;
    }
};

uint64_t input_hash(const uint8_t* data, size_t size)
{
    uint64_t h = 14695981039346656037ULL;
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 1099511628211ULL;
    return h | 1;  // never 0: the generator would stay there
}

// The frames kiss_deframe_span finds in the input cut into spans, walked as the receive
// loop walks a burst: the rest of a span after each frame, the next span when a frame
// goes on.
void deframe_spans(const uint8_t* data, size_t size, frame_list& frames)
{
    cutter cuts{input_hash(data, size)};
    kiss_deframer df;
    size_t pos = 0;
    while (pos < size) {
        const size_t n = cuts.next(size - pos);
        std::span<const uint8_t> left(data + pos, n);
        pos += n;
        while (!left.empty()) {
            int16_t m = -1;
            left = left.subspan(kiss_deframe_span(df, left, m, frame_buf));
            if (m < 0)
                break;
            frames.emplace_back(frame_buf, frame_buf + m);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return fuzz_monitor_init(false);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    frame_list by_byte;
    frame_list by_span;
    const uint64_t at_start = stats.rejects[REJECT_ESCAPE];
    deframe_bytes(data, size, by_byte);
    const uint64_t escapes_by_byte = stats.rejects[REJECT_ESCAPE] - at_start;
    deframe_spans(data, size, by_span);
    const uint64_t escapes_by_span = stats.rejects[REJECT_ESCAPE] - at_start - escapes_by_byte;
    if (by_byte != by_span || escapes_by_byte != escapes_by_span) {
        // Descriptor 2, not the stderr stream: fuzz_quiet points that at /dev/null.
        dprintf(2,
                "kiss_fuzz: kiss_deframe found %zu frames and dropped %llu, kiss_deframe_span "
                "%zu and %llu: not the same\n",
                by_byte.size(), static_cast<unsigned long long>(escapes_by_byte), by_span.size(),
                static_cast<unsigned long long>(escapes_by_span));
        std::abort();
    }
    for (int16_t page : {int16_t{0}, int16_t{FIRST_STATUS_PAGE}}) {
        mon.page = page;
        for (const std::vector<uint8_t>& f : by_byte) {
            // Each frame in a block of its own length (one byte for an empty frame, so
            // that the pointer is a real one).
            std::unique_ptr<uint8_t[]> copy(new uint8_t[f.empty() ? 1 : f.size()]);
            std::copy(f.begin(), f.end(), copy.get());
            kiss_take_frame(ax25_filter_of(test_sat()), copy.get(), static_cast<int16_t>(f.size()), page_sink(test_sat()));
        }
    }
    return 0;
}
