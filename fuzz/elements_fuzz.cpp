// Fuzz harness of the element sets: the input is an element file's text (two- or
// three-line sets, OMM in JSON or CSV), read by orbit_elements_parse; every set read is
// given to the model and propagated a day either side of its epoch.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "orbit/orbit_elements.h"
#include "orbit/orbit_sgp4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<orbit_element_set> sets;
    orb_report why;
    if (orbit_elements_parse(text, "fuzz", sets, &why) != ORBIT_ELEMENTS_OK)
        return 0;
    for (const orbit_element_set& s : sets) {
        orbit_model m;
        if (orbit_sgp4_init(s.el, m) != ORBIT_OK)
            continue;
        orbit_state st;
        for (double t = -1440.0; t <= 1440.0; t += 720.0)
            orbit_sgp4(m, t, st);
    }
    return 0;
}
