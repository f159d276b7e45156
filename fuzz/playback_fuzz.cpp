// Fuzz harness of archive playback: the input is an archive file, played back by
// play_archive (record lengths, the decoder, the pages) with the example configuration.
// Standard input is ended, so no key is waited for and the playback runs to the end.
// Each input runs once with a telemetry page shown and once with a status page shown.
#include "tests/support/test_sat.h"
#include "fuzz/fuzz_support.h"
#include "sat/sat_profile.h"

#include "monitor/app/loops.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"
#include "monitor/packets/packets.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return fuzz_monitor_init(false);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;  // an empty archive ends the playback before anything is read
    for (int16_t page : {int16_t{0}, int16_t{FIRST_STATUS_PAGE}}) {
        mon.page = page;
        FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (file == nullptr)
            return 0;
        play_archive(test_sat(), file, 0);
    }
    return 0;
}
