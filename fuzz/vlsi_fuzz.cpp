// Fuzz harness of the VLSI link: the input is the satellite's serial stream, taken byte
// by byte through vlsi_receive into the pages and, archiving on, the packet builder and
// the archive writer (files in a temporary data directory, emptied after each input).
// Each input runs twice: satellite 5 (12-bit values) with a telemetry page shown, and
// satellite 3 (BCD values) with a status page shown.
#include "tests/support/test_sat.h"
#include "fuzz/fuzz_support.h"
#include "sat/sat_profile.h"

#include "monitor/app/loops.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"
#include "monitor/links/vlsi.h"
#include "monitor/packets/packets.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_monitor_init(true);
    set_data_dir("", fuzz_temp_dir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    struct run {
        int16_t satnum;
        int16_t page;
    };
    for (run r : {run{5, 0}, run{3, FIRST_STATUS_PAGE}}) {
        test_sat().satnum = r.satnum;
        mon.page = r.page;
        vlsi_last_chan = 0;
        archive_reset();
        vlsi_receiver rx;
        for (size_t i = 0; i < size; i++)
            vlsi_receive(rx, data[i], page_sink(test_sat()));
        if (archive_station().file != nullptr && ftruncate(fileno(archive_station().file), 0) != 0)
            return 0;
    }
    return 0;
}
