// Fuzz harness of the KISS link: the input is the byte stream of a TNC, de-framed by
// kiss_deframe and taken by kiss_take_frame (header, packet check, decoder, pages) with
// the example configuration, archiving off. Each input runs once with a telemetry page
// shown and once with a status page shown.
#include "fuzz/fuzz_support.h"

#include "monitor/app/loops.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"
#include "monitor/links/kiss.h"
#include "monitor/packets/packets.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>

namespace {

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

// The receive loop of the link on the input (kiss_deframe and kiss_take_frame hold only
// plain locals, so nothing is skipped by the jump).
void receive(const uint8_t* data, size_t size)
{
    stream s{data, size, 0, {}};
    kiss_deframe_reset();
    if (setjmp(s.end) != 0)
        return;
    for (;;) {
        int16_t m = 0;
        kiss_deframe(stream_source, &s, m, frame_buf);
        kiss_take_frame(frame_buf, m, page_sink);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_quiet();
    fuzz_load_example();
    mon.archiving = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int16_t page : {int16_t{0}, int16_t{FIRST_STATUS_PAGE}}) {
        mon.page = page;
        receive(data, size);
    }
    return 0;
}
